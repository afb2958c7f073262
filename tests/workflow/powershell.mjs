// The PowerShell scripts of a workflow, read by a PowerShell grammar
// before GitHub's runner hands them to their shell. A script that its
// shell cannot parse fails before its first line, and a step that may fail
// hides it; only a push would show it otherwise.
import { createRequire } from "node:module";
import { Language, Parser } from "web-tree-sitter";
import { LineCounter, isScalar, parseDocument } from "yaml";
import { labels, stepName } from "./rules.mjs";

const require = createRequire(import.meta.url);
await Parser.init();
const parser = new Parser();
parser.setLanguage(await Language.load(require.resolve("tree-sitter-powershell/tree-sitter-powershell.wasm")));

// The shell of a step, as the runner picks it: its own, its job's default,
// the workflow's, else the runner's, which is pwsh on Windows.
function shellOf(workflow, job, step) {
    const named = step.shell ?? job.defaults?.run?.shell ?? workflow.defaults?.run?.shell;
    if (typeof named === "string")
        return named.trim().split(/\s+/)[0];
    return (labels(job).labels ?? []).some((l) => /^windows/.test(l)) ? "pwsh" : "bash";
}

// The script with a plausible value for each ${{ }}: a matrix entry's
// first value, else a plain word.
function substituted(script, job) {
    return script.replace(/\$\{\{\s*([\s\S]*?)\s*\}\}/g, (_, expression) => {
        const entry = /^matrix\.([\w-]+)$/.exec(expression);
        const first = entry && [].concat(job.strategy?.matrix?.[entry[1]] ?? [])[0];
        return typeof first === "string" ? first : "value";
    });
}

function* nodes(node) {
    yield node;
    for (const child of node.children)
        yield* nodes(child);
}

// The first place that the grammar cannot read: an unexpected stretch, or
// something it had to make up.
function parseError(tree) {
    for (const node of nodes(tree.rootNode)) {
        if (node.type === "ERROR")
            return { row: node.startPosition.row, what: `PowerShell cannot parse ${JSON.stringify(node.text.split("\n")[0].slice(0, 80))}` };
        if (node.isMissing)
            return { row: node.startPosition.row, what: `PowerShell finds a ${node.type} missing` };
    }
    return null;
}

// Windows PowerShell 5.1, the shell powershell, reads less than
// PowerShell 7 and this grammar do. The grammar lacks 7's ?:, ?? and ?.
// too, so those fail in either shell.
function readByWindowsPowerShell(tree) {
    return [...nodes(tree.rootNode)].filter((n) => n.type === "pipeline_chain_tail").map((n) => ({
        row: n.startPosition.row,
        what: `${n.text} between pipelines came with PowerShell 7: Windows PowerShell (shell: powershell) refuses the whole script`,
    }));
}

// The runner appends `exit $LASTEXITCODE` to the script, so that one that
// ends without an exit of its own ends with whatever program ran last, a
// probe's failure among them.
function endsWithItsVerdict(tree) {
    const statements = tree.rootNode.namedChildren.find((n) => n.type === "statement_list");
    const last = statements?.namedChildren.filter((n) => n.type !== "comment").at(-1);
    if (last && last.type === "flow_control_statement" && /^(exit|throw)\b/i.test(last.text))
        return [];
    return [{ row: last?.startPosition.row ?? 0,
              what: "the script ends without an exit of its own, so the last program it ran decides the step (the runner appends exit $LASTEXITCODE)" }];
}

// The windows.yml line of each line of a step's script: a literal block's
// lines follow its header one for one; a scalar of another style is
// placed at its start.
function scriptLines(document, lineCounter, jobName, index) {
    const run = document.getIn(["jobs", jobName, "steps", index, "run"], true);
    if (!isScalar(run) || !run.range)
        return () => null;
    const start = lineCounter.linePos(run.range[0]).line;
    return run.type === "BLOCK_LITERAL" ? (row) => start + 1 + row : () => start;
}

// Every problem of the PowerShell scripts of a workflow's text.
export function checkPowerShell(text) {
    const lineCounter = new LineCounter();
    const document = parseDocument(text, { lineCounter });
    const workflow = document.toJS();
    const problems = [];
    for (const [jobName, job] of Object.entries(workflow?.jobs ?? {})) {
        (Array.isArray(job?.steps) ? job.steps : []).forEach((step, i) => {
            const shell = typeof step?.run === "string" ? shellOf(workflow, job, step) : null;
            if (shell !== "pwsh" && shell !== "powershell")
                return;
            const script = substituted(step.run, job);
            const tree = parser.parse(script);
            const error = parseError(tree);
            const found = error ? [error]
                : [...(shell === "powershell" ? readByWindowsPowerShell(tree) : []), ...endsWithItsVerdict(tree)];
            const line = scriptLines(document, lineCounter, jobName, i);
            for (const { row, what } of found)
                problems.push(`job ${jobName}, ${stepName(step, i)}, line ${line(row) ?? "?"} (shell ${shell}): ${what}`);
            tree.delete();
        });
    }
    return problems;
}
