// What windows.yml must do, event by event: which jobs run for a push to
// main, a v* tag, a pull request from a fork and a run cut short, what a
// fork's code can reach, who may write, which runs cancel each other,
// whether each artifact downloaded is uploaded first in that run,
// whether the bench waits for the field test, and whether a run of the
// field test that could not run fails its leg.
// Only a tag shows most of this on GitHub, and only after it is pushed.
import { parse } from "yaml";
import { data } from "@actions/expressions";
import { ancestors, evaluate, isTrue, jobResults, ran, readTemplate, triggered } from "./jobs.mjs";
import { jobReadsSecrets, stepName } from "./rules.mjs";

const github = (name, ref, more = {}) => ({
    event_name: name, ref, ref_name: ref.replace(/^refs\/(heads|tags)\//, ""), workflow: "windows",
    repository: "maker/launchers", event: {}, ...more,
});

export const EVENTS = {
    main: { name: "push", github: github("push", "refs/heads/main", { ref_type: "branch" }) },
    topic: { name: "push", github: github("push", "refs/heads/topic", { ref_type: "branch" }) },
    tag: { name: "push", github: github("push", "refs/tags/v1.2.0", { ref_type: "tag" }) },
    fork: {
        name: "pull_request",
        fork: true,
        github: github("pull_request", "refs/pull/7/merge", {
            head_ref: "topic", base_ref: "main",
            event: { pull_request: { number: 7, head: { repo: { fork: true } } } },
        }),
    },
};

// Each event, what befalls its jobs, and the jobs that must run: exactly
// those, or none where the workflow must not start at all.
export const SCENARIOS = [
    { name: "a push to main", event: "main", runs: ["test", "build", "field-test"] },
    { name: "a push to a branch other than main, which its pull request runs", event: "topic", starts: false },
    { name: "a v* tag", event: "tag", runs: ["test", "build-signed", "field-test", "release"] },
    { name: "a pull request from a fork", event: "fork", runs: ["test", "build", "field-test"] },
    { name: "a v* tag cancelled while its first jobs run", event: "tag", fate: { cancelled: true },
      runs: ["test", "build-signed"] },
    { name: "a v* tag whose Windows leg fails", event: "tag", fate: { results: { "field-test": "failure" } },
      runs: ["test", "build-signed", "field-test"] },
    { name: "a v* tag built without the signing key", event: "tag", fate: { results: { "build-signed": "failure" } },
      runs: ["test", "build-signed"] },
    { name: "a v* tag whose tests fail", event: "tag", fate: { results: { test: "failure" } },
      runs: ["test", "build-signed", "field-test"] },
];

function sameJobs(scenario, results) {
    const out = [];
    const running = ran(results);
    for (const job of running.filter((j) => !scenario.runs.includes(j)))
        out.push(`${scenario.name}: job ${job} runs, but must not`);
    for (const job of scenario.runs.filter((j) => !running.includes(j)))
        out.push(`${scenario.name}: job ${job} is ${results.get(job) ?? "missing"}, but must run`);
    return out;
}

// A job's token scopes that may write: its own permissions, else the
// workflow's; neither leaves the repository's default, which may be write.
function writes(workflow, job) {
    const permissions = job.permissions ?? workflow.permissions;
    if (permissions === undefined)
        return ["(the repository's default, which may be write-all)"];
    if (permissions === "write-all")
        return ["write-all"];
    if (typeof permissions !== "object" || permissions === null)
        return [];
    return Object.entries(permissions).filter(([, v]) => v === "write").map(([k]) => `${k}: write`);
}

// Where a fork's code can reach what only the repository's own people may.
function reachable(workflow, name) {
    const job = workflow.jobs[name];
    const out = [];
    if (job.environment !== undefined)
        out.push(`names the environment ${JSON.stringify(job.environment)}`);
    if (jobReadsSecrets(job))
        out.push("reads secrets");
    out.push(...writes(workflow, job).map((w) => `has ${w}`));
    return out;
}

// The release writes the repository's contents, and nothing else may
// write: a branch's scripts run in every other job.
function onlyReleaseWrites(workflow) {
    const out = [];
    for (const [name, job] of Object.entries(workflow.jobs)) {
        const scopes = writes(workflow, job);
        if (name === "release" && !scopes.includes("contents: write"))
            out.push("job release: lacks contents: write, without which it cannot make the release");
        for (const scope of scopes.filter((s) => name !== "release" || s !== "contents: write"))
            out.push(`job ${name}: has ${scope}, but only release may write, and only contents`);
    }
    return out;
}

// The names of the artifacts that a job's steps upload or download. A
// download without a name takes whatever the run holds, and is not judged.
function artifacts(job, action) {
    const pattern = new RegExp(`^actions/${action}-artifact@`, "i");
    return (Array.isArray(job.steps) ? job.steps : [])
        .filter((s) => typeof s?.uses === "string" && pattern.test(s.uses) && typeof s.with?.name === "string")
        .map((s) => s.with.name);
}

// A job may start as soon as the jobs it needs have ended, so what it
// downloads must be uploaded by one of them, however far back, that runs
// for this event: the unsigned build uploads nothing on a tag.
function downloadsUploaded(workflow, scenario, results) {
    const jobs = new Map(Object.entries(workflow.jobs).map(([id, job]) => [id, { needs: [].concat(job.needs ?? []) }]));
    const running = ran(results);
    const uploaders = (artifact) => Object.keys(workflow.jobs).filter((j) => artifacts(workflow.jobs[j], "upload").includes(artifact));
    const out = [];
    for (const name of running) {
        const before = ancestors(jobs, name);
        for (const artifact of artifacts(workflow.jobs[name], "download")) {
            const all = uploaders(artifact);
            if (all.some((j) => before.has(j) && running.includes(j)))
                continue;
            const why = all.length === 0 ? "no job uploads it"
                : all.map((j) => `${j} ${running.includes(j) ? "uploads it, but is not needed" : `uploads it, but is ${results.get(j)}`}`).join("; ");
            out.push(`${scenario.name}: job ${name} downloads the artifact ${artifact}, which no job that it needs uploads in this run: ${why}`);
        }
    }
    return out;
}

// A missing bench, or one that fails, must not stop the field test or hide
// its verdicts: the bench's steps come after every step of the field test.
function benchAfterFieldTest(workflow) {
    const steps = workflow.jobs["field-test"]?.steps ?? [];
    const fieldTest = (s) => /fieldtest\.exe|FIELD_TASK/.test(String(s?.run ?? ""));
    const bench = (s) => s?.with?.name === "bench-x86" || /bench\.exe|bench-x86/.test(String(s?.run ?? ""));
    const last = steps.findLastIndex(fieldTest);
    const out = [];
    steps.forEach((s, i) => {
        if (bench(s) && i < last)
            out.push(`job field-test, ${stepName(s, i)}: the bench comes before ${stepName(steps[last], last)} of the field test, which it may stop`);
    });
    return out;
}

// A run of the field test that could not run fails its leg: neither the
// step that runs it nor the job may go on after a failure. Only a case that
// the field test itself finds not applicable stays a warning, which the
// step says without failing.
function fieldTestFailuresFail(workflow) {
    const job = workflow.jobs["field-test"] ?? {};
    const goesOn = (value) => value !== undefined && value !== false && value !== "false";
    const out = [];
    if (goesOn(job["continue-on-error"]))
        out.push("job field-test: continue-on-error lets the leg pass where a run of the field test could not run");
    (Array.isArray(job.steps) ? job.steps : []).forEach((s, i) => {
        if (/fieldtest\.exe/.test(String(s?.run ?? "")) && goesOn(s["continue-on-error"]))
            out.push(`job field-test, ${stepName(s, i)}: continue-on-error lets the leg pass where this run of the field test could not run`);
    });
    return out;
}

// A ${{ }} template's value for a context: the expression's own where it
// is the whole text, else the text with each expression's string.
function interpolate(value, context) {
    if (typeof value !== "string")
        return value;
    const whole = /^\s*\$\{\{([\s\S]*)\}\}\s*$/.exec(value);
    if (whole && !whole[1].includes("}}")) {
        const result = evaluate(whole[1], context);
        return result.kind === data.Kind.String ? result.coerceString() : isTrue(result);
    }
    return value.replace(/\$\{\{([\s\S]*?)\}\}/g, (_, e) => evaluate(e, context).coerceString());
}

// Every release names the repository and the commit it was built from in
// its BUILD.txt, which script/release takes from the step's environment:
// a job's clone may lack its origin, and the commit is checked there.
function releasesNameTheirSource(workflow) {
    const github = { ...EVENTS.tag.github, server_url: "https://github.com", sha: "0123456789abcdef0123456789abcdef01234567" };
    const expected = { SOURCE_REPOSITORY: `${github.server_url}/${github.repository}`, SOURCE_COMMIT: github.sha };
    const out = [];
    for (const [name, job] of Object.entries(workflow.jobs))
        (Array.isArray(job.steps) ? job.steps : []).forEach((s, i) => {
            if (!/script\/release/.test(String(s?.run ?? "")))
                return;
            for (const [key, value] of Object.entries(expected)) {
                const given = s.env?.[key] ?? job.env?.[key] ?? workflow.env?.[key];
                const got = given === undefined ? undefined : String(interpolate(given, { github, inputs: {}, vars: {} }));
                if (got !== value)
                    out.push(`job ${name}, ${stepName(s, i)}: ${key} is ${got === undefined ? "not set" : JSON.stringify(got)}, not ${value === github.sha ? "the commit built (github.sha)" : "the repository's address (github.server_url/github.repository)"}, so BUILD.txt cannot name the source`);
            }
        });
    return out;
}

// A concurrency group of each ref's own, whose superseded runs a branch or
// pull request cancels and a tag never does.
function concurrency(workflow) {
    const setting = workflow.concurrency;
    if (setting === undefined)
        return ["no concurrency group: a branch's superseded runs go on"];
    const { group, "cancel-in-progress": cancel = false } = typeof setting === "string" ? { group: setting } : setting;
    const out = [];
    const of = (event) => ({ group: String(interpolate(group, { github: event.github, inputs: {}, vars: {} })),
                             cancels: interpolate(cancel, { github: event.github, inputs: {}, vars: {} }) === true });
    const [main, topic, tag, fork] = ["main", "topic", "tag", "fork"].map((e) => of(EVENTS[e]));
    if (new Set([main.group, topic.group, tag.group, fork.group]).size < 4)
        out.push(`concurrency: the group is not one per ref: ${main.group}, ${topic.group}, ${tag.group}, ${fork.group}`);
    if (tag.cancels)
        out.push("concurrency: a v* tag's run is cancelled by a later one, halfway through its release");
    if (!main.cancels || !fork.cancels)
        out.push("concurrency: a branch's or pull request's superseded runs are not cancelled");
    return out;
}

// Every problem of windows.yml's text against the scenarios.
export async function checkWindows(text) {
    const { errors, template } = await readTemplate(text);
    if (!template)
        return errors.map((e) => `the workflow parser refuses it: ${e}`);
    const workflow = parse(text);
    const problems = [];
    for (const scenario of SCENARIOS) {
        const event = EVENTS[scenario.event];
        const starts = triggered(template.events, event);
        if (scenario.starts === false) {
            if (starts)
                problems.push(`${scenario.name}: the workflow starts, so that each commit runs twice`);
            continue;
        }
        if (!starts) {
            problems.push(`${scenario.name}: the workflow does not start`);
            continue;
        }
        const results = jobResults(template, event, scenario.fate);
        problems.push(...sameJobs(scenario, results), ...downloadsUploaded(workflow, scenario, results));
        if (event.fork)
            for (const job of ran(results))
                problems.push(...reachable(workflow, job).map((r) => `${scenario.name}: job ${job} ${r}`));
    }
    problems.push(...onlyReleaseWrites(workflow), ...concurrency(workflow), ...benchAfterFieldTest(workflow),
                  ...fieldTestFailuresFail(workflow), ...releasesNameTheirSource(workflow));
    return problems;
}
