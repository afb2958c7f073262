// Which jobs of a workflow run for an event, worked out as GitHub does:
// the parser's form of each if (with success() put in front where the
// expression names no status function), evaluated by GitHub's own
// expression evaluator against needs results that follow its rules.
import { parseWorkflow, convertWorkflowTemplate, NoOperationTraceWriter } from "@actions/workflow-parser";
import { Evaluator, Lexer, Parser, data } from "@actions/expressions";
import { truthy } from "@actions/expressions/result";

// The parser's reading of a workflow: its errors, or its template.
export async function readTemplate(text) {
    const parsed = parseWorkflow({ name: "the workflow", content: text }, new NoOperationTraceWriter());
    const errors = parsed.context.errors.getErrors().map((e) => e.message);
    if (errors.length || !parsed.value)
        return { errors };
    const template = await convertWorkflowTemplate(parsed.context, parsed.value);
    return { errors: (template.errors ?? []).map((e) => e.Message), template };
}

// A glob of a branch or tag filter: * stops at a slash, ** does not.
function globMatches(pattern, name) {
    const source = pattern.replace(/[.+^${}()|[\]\\]/g, "\\$&")
        .replace(/\*\*|\*|\?/g, (m) => (m === "**" ? ".*" : m === "*" ? "[^/]*" : "."));
    return new RegExp(`^${source}$`).test(name);
}

// Whether names passes a filter pair: the last pattern that matches wins,
// a "!" pattern excluding.
function passes(filter, ignore, name) {
    if (ignore)
        return !ignore.some((p) => globMatches(p, name));
    let included = false;
    for (const p of filter)
        if (p.startsWith("!") ? globMatches(p.slice(1), name) : globMatches(p, name))
            included = !p.startsWith("!");
    return included;
}

// Whether the workflow starts for the event. A push filter that names only
// branches starts nothing for a tag, and the other way round.
export function triggered(events, event) {
    const config = events[event.name];
    if (config === undefined)
        return false;
    const ref = event.github.ref;
    if (event.name === "push") {
        const tag = ref.startsWith("refs/tags/");
        const name = ref.replace(/^refs\/(heads|tags)\//, "");
        const [filter, ignore] = tag ? [config.tags, config["tags-ignore"]] : [config.branches, config["branches-ignore"]];
        const [other, otherIgnore] = tag ? [config.branches, config["branches-ignore"]] : [config.tags, config["tags-ignore"]];
        if (!filter && !ignore)
            return !other && !otherIgnore;
        return passes(filter, ignore, name);
    }
    if (event.name === "pull_request" && (config.branches || config["branches-ignore"]))
        return passes(config.branches, config["branches-ignore"], event.github.base_ref);
    return true;
}

const STATUS = ["success", "failure", "cancelled", "always"];

// An expression, with the job's status functions, against a context.
export function evaluate(expression, context, status = {}) {
    const functions = new Map(STATUS.map((name) => [name, {
        name, minArgs: 0, maxArgs: 0, call: () => new data.BooleanData(Boolean(status[name])),
    }]));
    const tokens = new Lexer(expression).lex().tokens;
    const tree = new Parser(tokens, Object.keys(context), [...functions.values()]).parse();
    const plain = JSON.parse(JSON.stringify(context), data.reviver);
    return new Evaluator(tree, plain, functions).evaluate();
}

export const isTrue = (value) => truthy(value);

// A job's ancestors, through needs, however far.
export function ancestors(jobs, id, seen = new Set()) {
    for (const need of jobs.get(id)?.needs ?? []) {
        if (!seen.has(need)) {
            seen.add(need);
            ancestors(jobs, need, seen);
        }
    }
    return seen;
}

// Each job's result for the event, in the order of needs: skipped where
// its if is false, else what fate.results says of it, success by default. A run
// cancelled (fate.cancelled) while its first jobs, those without needs,
// run ends them "cancelled", and every later job meets cancelled() true.
// At job level success() asks that every ancestor succeeded, failure()
// that one failed.
export function jobResults(template, event, fate = {}) {
    const jobs = new Map(template.jobs.map((j) => [j.id.value, {
        needs: (j.needs ?? []).map((n) => n.value), condition: j.if?.expr ?? "success()",
    }]));
    const results = new Map();
    const visit = (id) => {
        if (results.has(id))
            return results.get(id);
        const job = jobs.get(id);
        job.needs.forEach(visit);
        const before = [...ancestors(jobs, id)].map((a) => results.get(a));
        const first = job.needs.length === 0;
        const cancelled = Boolean(fate.cancelled) && !first;
        const status = {
            always: true,
            cancelled,
            failure: before.includes("failure"),
            success: !cancelled && before.every((r) => r === "success"),
        };
        const needs = Object.fromEntries(job.needs.map((n) => [n, { result: results.get(n), outputs: fate.outputs?.[n] ?? {} }]));
        const context = { github: event.github, needs, vars: event.vars ?? {}, inputs: {} };
        const runs = isTrue(evaluate(job.condition, context, status));
        const result = !runs ? "skipped" : fate.cancelled && first ? "cancelled" : fate.results?.[id] ?? "success";
        results.set(id, result);
        return result;
    };
    for (const id of jobs.keys())
        visit(id);
    return results;
}

// The jobs that ran, started or not by a cancel.
export function ran(results) {
    return [...results].filter(([, r]) => r !== "skipped").map(([id]) => id);
}
