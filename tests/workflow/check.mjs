// check.mjs DIR: every workflow in DIR passes the pinned validator, and every
// job asks for a runner that the host has. The validator's schema takes any
// string for runs-on, and a job whose label no runner has is not refused:
// it waits in the queue, unnoticed, until it is cancelled.
import { spawnSync } from "node:child_process";
import { existsSync, readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";

// The host's standard runners, by their labels (late 2026).
const HOSTED = new Set([
    "ubuntu-latest", "ubuntu-26.04", "ubuntu-24.04", "ubuntu-22.04",
    "ubuntu-26.04-arm", "ubuntu-24.04-arm", "ubuntu-22.04-arm", "ubuntu-slim",
    "windows-latest", "windows-2025", "windows-2022", "windows-11-arm",
    "macos-latest", "macos-26", "macos-15", "macos-26-intel", "macos-15-intel",
]);

const here = fileURLToPath(new URL(".", import.meta.url));
const validator = join(here, "node_modules/@action-validator/cli/cli.mjs");
if (!existsSync(validator)) {
    console.error(`workflow check: no validator in ${here}node_modules; script/setup installs it`);
    process.exit(1);
}
const { parse } = await import("yaml");

const dir = process.argv[2];
const files = readdirSync(dir).filter((f) => /\.ya?ml$/.test(f)).sort();
if (files.length === 0) {
    console.error(`workflow check: no workflow in ${dir}`);
    process.exit(1);
}

// The labels that runs-on may take: itself, or the values of the matrix
// entry that it names.
function labels(job) {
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

let failures = 0;
for (const file of files) {
    const path = join(dir, file);
    const run = spawnSync(process.execPath, [validator, path], { stdio: "inherit" });
    if (run.status !== 0) {
        console.error(`${file}: the validator refuses it`);
        failures++;
        continue;
    }
    const jobs = parse(readFileSync(path, "utf8")).jobs;
    for (const [name, job] of Object.entries(jobs)) {
        // A job that calls a reusable workflow runs where that one says.
        if (job.uses)
            continue;
        const found = labels(job);
        if (found.unreadable) {
            console.error(`${file}: job ${name}: runs-on ${found.unreadable} names no label that can be read here`);
            failures++;
            continue;
        }
        for (const label of found.labels.filter((l) => !HOSTED.has(l))) {
            console.error(`${file}: job ${name}: runs-on ${label} is not a hosted runner's label`);
            failures++;
        }
    }
}
if (failures)
    process.exit(1);
console.log(`${files.length} workflow(s) valid, each job on a hosted runner`);
