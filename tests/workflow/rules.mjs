// What check.mjs asks of a workflow, as functions of its text, so that the
// same rules judge the repository's files and the faults planted in copies
// of them.
import { createRequire } from "node:module";
import { parse } from "yaml";
import { readTemplate } from "./jobs.mjs";

const require = createRequire(import.meta.url);
const { validateWorkflow } = require("@action-validator/core");

// The host's standard runners, by their labels (late 2026).
export const HOSTED = new Set([
    "ubuntu-latest", "ubuntu-26.04", "ubuntu-24.04", "ubuntu-22.04",
    "ubuntu-26.04-arm", "ubuntu-24.04-arm", "ubuntu-22.04-arm", "ubuntu-slim",
    "windows-latest", "windows-2025", "windows-2022", "windows-11-arm",
    "macos-latest", "macos-26", "macos-15", "macos-26-intel", "macos-15-intel",
]);

// The schema's refusals, down to the leaves of its one-of branches, where
// the misspelt key is named.
function schemaErrors(errors, out = new Set()) {
    for (const error of errors) {
        if (error.states) {
            for (const state of error.states)
                schemaErrors(state.errors, out);
            continue;
        }
        const where = error.location ? `line ${error.location.line}` : error.path || "/";
        out.add(`${where}: ${error.detail ?? error.title}`);
    }
    return out;
}

// The labels that runs-on may take: itself, or the values of the matrix
// entry that it names.
export function labels(job) {
    const runsOn = [].concat(job["runs-on"] ?? []);
    if (runsOn.length === 0 || !runsOn.every((l) => typeof l === "string"))
        return { unreadable: JSON.stringify(job["runs-on"]) };
    const out = [];
    for (const label of runsOn) {
        const entry = /^\$\{\{\s*matrix\.([\w-]+)\s*\}\}$/.exec(label);
        if (!entry) {
            if (label.includes("${{"))
                return { unreadable: label };
            out.push(label);
            continue;
        }
        const matrix = job.strategy?.matrix;
        const values = [].concat(matrix?.[entry[1]] ?? [],
                                 [].concat(matrix?.include ?? []).map((i) => i?.[entry[1]]).filter((v) => v !== undefined));
        if (values.length === 0 || !values.every((v) => typeof v === "string"))
            return { unreadable: label };
        out.push(...values);
    }
    return { labels: out };
}

export function stepName(step, index) {
    const what = step?.name ?? step?.uses ?? String(step?.run ?? "").split("\n")[0].slice(0, 40);
    return `step ${index + 1} (${what})`;
}

function steps(job) {
    return Array.isArray(job.steps) ? job.steps : [];
}

// A checkout leaves the job's token in the clone's git config, where every
// later step, and whatever the branch's scripts do, can read it.
function checkoutsKeepNoToken(jobName, job) {
    const out = [];
    steps(job).forEach((step, i) => {
        if (typeof step?.uses !== "string" || !/^actions\/checkout@/i.test(step.uses))
            return;
        const persist = step.with?.["persist-credentials"];
        if (persist !== false && persist !== "false")
            out.push(`job ${jobName}, ${stepName(step, i)}: keeps the job's token on disk; give it persist-credentials: false`);
    });
    return out;
}

// Every string of a value, with whether it is an if, which is an
// expression even without ${{ }}.
function* strings(value, isIf = false) {
    if (typeof value === "string")
        yield { text: value, isIf };
    else if (Array.isArray(value))
        for (const item of value)
            yield* strings(item);
    else if (value && typeof value === "object")
        for (const [key, item] of Object.entries(value))
            yield* strings(item, key === "if");
}

// Whether an expression reads a stored secret. The job's own token, which
// GitHub hands every job, is none.
export function readsSecrets(text, isIf) {
    const expressions = isIf && !text.includes("${{")
        ? [text]
        : [...text.matchAll(/\$\{\{([\s\S]*?)\}\}/g)].map((m) => m[1]);
    return expressions.some((expression) => {
        const code = expression
            .replace(/\bsecrets\s*(?:\.\s*github_token\b|\[\s*'github_token'\s*\])/gi, "")
            .replace(/'(?:[^']|'')*'/g, "''");
        return /(?<![\w.-])secrets(?![\w-])/i.test(code);
    });
}

// Whether a job reads a stored secret, or hands them on.
export function jobReadsSecrets(job) {
    return job.secrets !== undefined || [...strings(job)].some((s) => readsSecrets(s.text, s.isIf));
}

function environmentOf(job) {
    const name = typeof job.environment === "string" ? job.environment : job.environment?.name;
    if (typeof name !== "string" || name.trim() === "")
        return { none: true };
    if (name.includes("${{"))
        return { expression: name };
    return { name };
}

// Repository secrets reach every branch and every pull request from the
// repository; an environment's reach only the refs that its deployment
// rule admits, and only in a job that names it.
function secretsOnlyInEnvironments(workflow) {
    const out = [];
    const { jobs, ...rest } = workflow;
    if ([...strings(rest)].some((s) => readsSecrets(s.text, s.isIf)))
        out.push("a secret is read outside any job, where no environment can hold it");
    for (const [name, job] of Object.entries(jobs ?? {})) {
        if (!jobReadsSecrets(job))
            continue;
        const environment = environmentOf(job);
        if (job.secrets !== undefined)
            out.push(`job ${name}: hands secrets to the workflow it calls, outside any environment`);
        else if (environment.none)
            out.push(`job ${name}: reads a secret, but is bound to no environment`);
        else if (environment.expression)
            out.push(`job ${name}: reads a secret, but its environment ${environment.expression} may come out empty`);
    }
    return out;
}

// gh release create's options that take a value, as the next word where
// it is not joined by "=".
const VALUE_OPTIONS = new Set([
    "-t", "--title", "-n", "--notes", "-F", "--notes-file", "--target",
    "--discussion-category", "--notes-start-tag", "-R", "--repo",
]);

// One word of a shell command at text[i], quotes and $( ) taken in whole:
// the word and where it ends.
function readWord(text, i) {
    let word = "";
    while (i < text.length && !/[\s;&|)<>]/.test(text[i])) {
        const c = text[i];
        if (c === "'") {
            const close = text.indexOf("'", i + 1);
            const stop = close < 0 ? text.length : close;
            word += text.slice(i + 1, stop);
            i = stop + 1;
        } else if (c === '"') {
            for (i++; i < text.length && text[i] !== '"'; i++) {
                if (text[i] === "\\" && i + 1 < text.length) i++;
                word += text[i];
            }
            i++;
        } else if (c === "\\" && i + 1 < text.length) {
            word += text[i + 1];
            i += 2;
        } else if (c === "$" && text[i + 1] === "(") {
            let depth = 0;
            const start = i;
            for (; i < text.length; i++) {
                if (text[i] === "(") depth++;
                else if (text[i] === ")" && --depth === 0) break;
            }
            word += text.slice(start, ++i);
        } else {
            word += c;
            i++;
        }
    }
    return { word, end: i };
}

// The words of one shell command from the start of text, up to the first
// unquoted end of command or comment. Redirections are dropped with their
// targets.
export function commandWords(text) {
    const words = [];
    let i = 0;
    for (;;) {
        while (i < text.length && /[^\S\n]/.test(text[i])) i++;
        if (i >= text.length || /[;&|)\n#]/.test(text[i]))
            return words;
        if (text[i] === "<" || text[i] === ">") {
            while (/[<>]/.test(text[i] ?? "")) i++;
            if (text[i] === "&") {
                i++;
            } else {
                while (/[^\S\n]/.test(text[i] ?? "")) i++;
            }
            i = readWord(text, i).end;
            continue;
        }
        const { word, end } = readWord(text, i);
        i = end;
        // 2>&1 and 2> file: the number belongs to the redirection.
        if (/^\d+$/.test(word) && (text[i] === ">" || text[i] === "<"))
            continue;
        words.push(word);
    }
}

// The files that a gh release create command names, and whether it makes
// a draft, which nobody sees and which is not locked.
export function releaseCreate(words) {
    const positional = [];
    let draft = false;
    for (let i = 0; i < words.length; i++) {
        const w = words[i];
        if (w === "--") { positional.push(...words.slice(i + 1)); break; }
        if (w === "-d" || w === "--draft" || w === "--draft=true") { draft = true; continue; }
        if (w === "--draft=false") { draft = false; continue; }
        if (VALUE_OPTIONS.has(w)) { i++; continue; }
        if (w.startsWith("-")) continue;
        positional.push(w);
    }
    return { tag: positional[0], files: positional.slice(1), draft };
}

// A line ending in a backslash (sh) or a backtick (PowerShell) goes on in
// the next.
export function joinContinuations(script) {
    return script.replace(/[\\`][ \t]*\r?\n/g, " ");
}

// A release published without its files is locked empty where releases are
// immutable: nothing can be added to it, and its tag cannot be released
// again. Given its files, gh uploads them to a draft and publishes after.
function noEmptyRelease(jobName, job) {
    const out = [];
    steps(job).forEach((step, i) => {
        if (typeof step?.run !== "string")
            return;
        const script = joinContinuations(step.run);
        for (const m of script.matchAll(/\bgh\s+release\s+create\b/g)) {
            const { files, draft } = releaseCreate(commandWords(script.slice(m.index + m[0].length)));
            if (files.length === 0 && !draft)
                out.push(`job ${jobName}, ${stepName(step, i)}: gh release create names no file, so it publishes an empty release, which immutable releases lock`);
        }
    });
    return out;
}

// Artifact names are the run's, not an attempt's: a re-run's upload of a
// name that the first attempt stored fails, and with it "Re-run failed
// jobs", unless it overwrites.
function uploadsOverwrite(jobName, job) {
    const out = [];
    steps(job).forEach((step, i) => {
        if (typeof step?.uses !== "string" || !/^actions\/upload-artifact@/i.test(step.uses))
            return;
        const overwrite = step.with?.overwrite;
        if (overwrite !== true && overwrite !== "true")
            out.push(`job ${jobName}, ${stepName(step, i)}: without overwrite: true, a re-run of the job fails on the artifact's name`);
    });
    return out;
}

// A container job that builds or tests runs 32-bit Wine, whose every socket
// call goes through socketcall(2), which some runtimes' default seccomp
// profiles refuse: Wine then cannot reach its server. A profile file would
// have to lie on the runner before the checkout, so the job turns the
// filter off for its own container.
const WINE_SCRIPTS = /\bscript\/(?:test|build)\b/;
const SECCOMP_OFF = /(?:^|\s)--security-opt[\s=]+seccomp[=:]unconfined(?:\s|$)/;

function containersLetWineRun(jobName, job) {
    if (job.container === undefined || !steps(job).some((s) => WINE_SCRIPTS.test(String(s?.run ?? ""))))
        return [];
    if (SECCOMP_OFF.test(String(job.container?.options ?? "")))
        return [];
    return [`job ${jobName}: its container runs 32-bit Wine (script/test or script/build) under the runtime's seccomp profile, which may refuse socketcall(2); give it options: --security-opt seccomp=unconfined`];
}

// Every problem of one workflow's text, each a line naming where it is.
// GitHub's own parser reads what the schema validator does not: the
// expressions, and which contexts each key may use.
export async function checkWorkflow(text) {
    const result = validateWorkflow(text);
    if (result.errors.length)
        return [...schemaErrors(result.errors)].map((e) => `the validator refuses it: ${e}`);
    const { errors } = await readTemplate(text);
    if (errors.length)
        return errors.map((e) => `the workflow parser refuses it: ${e}`);
    const workflow = parse(text);
    const problems = [];
    for (const [name, job] of Object.entries(workflow.jobs ?? {})) {
        // A job that calls a reusable workflow runs where that one says.
        if (!job.uses) {
            const found = labels(job);
            if (found.unreadable)
                problems.push(`job ${name}: runs-on ${found.unreadable} names no label that can be read here`);
            else
                for (const label of found.labels.filter((l) => !HOSTED.has(l)))
                    problems.push(`job ${name}: runs-on ${label} is not a hosted runner's label`);
        }
        problems.push(...checkoutsKeepNoToken(name, job), ...noEmptyRelease(name, job), ...uploadsOverwrite(name, job),
                      ...containersLetWineRun(name, job));
    }
    problems.push(...secretsOnlyInEnvironments(workflow));
    return problems;
}
