// check.mjs DIR: every workflow in DIR passes the pinned validator,
// GitHub's own parser and the rules of rules.mjs: every job asks for a
// runner that the host has, no checkout leaves the job's token on disk,
// only a job bound to an environment reads a secret, no release is
// published without its files, every upload survives a re-run, and every
// container that runs Wine leaves its socket calls to it; and
// every PowerShell script parses in its shell and ends with its own exit
// (powershell.mjs).
// windows.yml must also run the jobs of windows.mjs for each event, each
// job finding the artifacts it downloads, and the bench after the field
// test. Then each fault of faults.mjs, planted in a copy of DIR's
// windows.yml or shown on its own, must be refused for its own reason, and
// each sound fixture taken: a rule that refuses nothing fails here.
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { register } from "node:module";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

const here = fileURLToPath(new URL(".", import.meta.url));
for (const module of ["@action-validator/core", "@actions/workflow-parser", "@actions/expressions", "web-tree-sitter", "tree-sitter-powershell"]) {
    if (!existsSync(join(here, "node_modules", module))) {
        console.error(`workflow check: no ${module} in ${here}node_modules; script/setup installs it`);
        process.exit(1);
    }
}
register("./json-hook.mjs", import.meta.url);
const { parse, stringify } = await import("yaml");
const { checkWorkflow } = await import("./rules.mjs");
const { checkWindows } = await import("./windows.mjs");
const { checkPowerShell } = await import("./powershell.mjs");
const { planted, alones } = await import("./faults.mjs");

// A workflow that the validator and the parser take has its scripts read;
// the windows workflow's problems include those of its events.
async function check(text, windows) {
    const problems = await checkWorkflow(text);
    if (problems.length)
        return problems;
    return [...checkPowerShell(text), ...(windows ? await checkWindows(text) : [])];
}

const dir = process.argv[2];
const files = readdirSync(dir).filter((f) => /\.ya?ml$/.test(f)).sort();
if (files.length === 0) {
    console.error(`workflow check: no workflow in ${dir}`);
    process.exit(1);
}

let failures = 0;
for (const file of files) {
    const problems = await check(readFileSync(join(dir, file), "utf8"), file === "windows.yml");
    for (const problem of problems)
        console.error(`${file}: ${problem}`);
    failures += problems.length;
}

const windows = join(dir, "windows.yml");
const original = existsSync(windows) ? readFileSync(windows, "utf8") : null;
const cases = [
    ...planted.map((c) => ({ ...c, windows: true, text() {
        if (original === null)
            throw new Error(`no ${windows} to plant it in`);
        const copy = parse(original);
        c.plant(copy);
        return stringify(copy, { lineWidth: 0 });
    } })),
    ...alones.map((c) => ({ ...c, text: () => stringify(c.workflow, { lineWidth: 0 }) })),
];
for (const c of cases) {
    let problems;
    try {
        problems = await check(c.text(), c.windows);
    } catch (error) {
        console.error(`${c.refused ? "planted fault" : "sound fixture"} "${c.name}": not made: ${error.message}`);
        failures++;
        continue;
    }
    const said = problems.length ? `; the check says: ${problems.join("; ")}` : "";
    if (c.refused && !problems.some((p) => c.refused.test(p))) {
        console.error(`planted fault "${c.name}": not refused as ${c.refused}${said}`);
        failures++;
    } else if (!c.refused && problems.length) {
        console.error(`sound fixture "${c.name}": refused${said}`);
        failures++;
    } else {
        console.log(`${c.refused ? "refused, as it should be" : "taken, as it should be"}: ${c.name}`);
    }
}
if (failures)
    process.exit(1);
console.log(`${files.length} workflow(s) valid, each job on a hosted runner, no token left by a checkout, secrets only in environments, no release published empty, every upload re-runnable, Wine's socket calls left to it in every container; windows.yml runs the right jobs for each event, each finding its artifacts`);
