// Faults that check.mjs must refuse, each planted in a copy of
// windows.yml or shown in a small workflow of its own, and sound workflows
// near them that it must take. A row with `refused` names the refusal it
// expects, so that a copy refused for some other reason does not pass.

function fail(message) {
    throw new Error(message);
}

function step(workflow, jobName, which, what) {
    const found = (workflow.jobs?.[jobName]?.steps ?? []).find(which);
    return found ?? fail(`job ${jobName} has no step ${what}`);
}

const checkout = (workflow, jobName) =>
    step(workflow, jobName, (s) => /^actions\/checkout@/.test(s.uses ?? ""), "that checks out");
const build = (workflow, jobName) =>
    step(workflow, jobName, (s) => /script\/build/.test(s.run ?? ""), "that runs script/build");
const release = (workflow) =>
    step(workflow, "release", (s) => /gh release create/.test(s.run ?? ""), "that makes the release");

function replaceIn(target, key, pattern, replacement) {
    const before = target[key];
    target[key] = before.replace(pattern, replacement);
    if (target[key] === before)
        fail(`${pattern} is no longer in the step`);
}

// One job on a hosted runner, with the given keys.
const alone = (job) => ({ name: "fixture", on: "push", jobs: { one: { "runs-on": "ubuntu-latest", ...job } } });
const run = (script, more = {}) => alone({ steps: [{ run: script, ...more }] });

const named = (workflow, name) => step(workflow, "field-test", (s) => s.name === name, `named ${name}`);
const unelevated = (workflow) => named(workflow, "Field test, unelevated, as a new administrator");
const refusedIn = (name, why) => new RegExp(`job field-test, step \\d+ \\(${name.replace(/[,()]/g, "\\$&")}\\)${why}`);

const upload = (workflow, jobName) =>
    step(workflow, jobName, (s) => /^actions\/upload-artifact@/.test(s.uses ?? ""), "that uploads an artifact");

// The index of a job's step that handles the artifact of that name.
function artifactStep(workflow, jobName, action, name) {
    const steps = workflow.jobs?.[jobName]?.steps ?? [];
    const i = steps.findIndex((s) => (s.uses ?? "").startsWith(`actions/${action}-artifact@`) && s.with?.name === name);
    return i >= 0 ? i : fail(`job ${jobName} has no step that ${action}s ${name}`);
}

export const planted = [
    {
        name: "a misspelt key",
        plant(w) {
            w.jobs.test["timeout-minuts"] = w.jobs.test["timeout-minutes"];
            delete w.jobs.test["timeout-minutes"];
        },
        refused: /validator refuses it: .*timeout-minuts/,
    },
    {
        name: "a label that no hosted runner has",
        plant: (w) => w.jobs["field-test"].strategy.matrix.os.push("windows-2019"),
        refused: /runs-on windows-2019 is not a hosted runner's label/,
    },
    {
        name: "a checkout without persist-credentials",
        plant: (w) => delete (checkout(w, "test").with ?? {})["persist-credentials"],
        refused: /job test, step \d+ \(actions\/checkout@\S+\): keeps the job's token on disk/,
    },
    {
        name: "a checkout with persist-credentials true",
        plant: (w) => { checkout(w, "build-signed").with["persist-credentials"] = true; },
        refused: /job build-signed, step \d+ \(actions\/checkout@\S+\): keeps the job's token on disk/,
    },
    {
        name: "the signing job bound to no environment",
        plant: (w) => delete w.jobs["build-signed"].environment,
        refused: /job build-signed: reads a secret, but is bound to no environment/,
    },
    {
        name: "the signing environment named by an expression that is empty on branches",
        plant: (w) => { w.jobs["build-signed"].environment = "${{ startsWith(github.ref, 'refs/tags/v') && 'signing' || '' }}"; },
        refused: /job build-signed: reads a secret, but its environment .* may come out empty/,
    },
    {
        name: "the signing password handed to the unsigned build",
        plant: (w) => { build(w, "build").env.LAUNCHER_SIGN_PASSWORD = "${{ secrets.LAUNCHER_SIGN_PASSWORD }}"; },
        refused: /job build: reads a secret, but is bound to no environment/,
    },
    {
        name: "every secret handed to the unsigned build as JSON",
        plant: (w) => { build(w, "build").env.ALL = "${{ toJSON(secrets) }}"; },
        refused: /job build: reads a secret, but is bound to no environment/,
    },
    {
        name: "the signing key in the workflow's env",
        plant: (w) => { w.env = { KEY: "${{ secrets.LAUNCHER_SIGN_PKCS12_BASE64 }}" }; },
        refused: /a secret is read outside any job/,
    },
    {
        name: "the release made empty, then uploaded to",
        plant(w) {
            release(w).run = 'gh release view "$TAG" > /dev/null 2>&1 || gh release create "$TAG" --verify-tag --title "$TAG" --generate-notes\n'
                + 'gh release upload "$TAG" release/launchers-*.zip release/SHA256SUMS --clobber\n';
        },
        refused: /job release, step \d+ \(.*\): gh release create names no file/,
    },
    {
        name: "the release's files left out of its create command",
        plant: (w) => replaceIn(release(w), "run", /(gh release create "\$TAG") release\/\S+ release\/\S+/, "$1"),
        refused: /job release, step \d+ \(.*\): gh release create names no file/,
    },
    // The three that only a tag showed on GitHub.
    {
        name: "field-test's condition without !cancelled(), which one skipped build always skips",
        plant: (w) => replaceIn(w.jobs["field-test"], "if", /!cancelled\(\) && /, ""),
        refused: /a push to main: job field-test is skipped, but must run/,
    },
    {
        name: "release without contents: write",
        plant: (w) => delete w.jobs.release.permissions,
        refused: /job release: lacks contents: write/,
    },
    {
        name: "build-signed without its if, so that every branch asks for the signing environment",
        plant: (w) => delete w.jobs["build-signed"].if,
        refused: /a push to main: job build-signed runs, but must not/,
    },
    {
        // success() asks of every ancestor, and the unsigned build, skipped
        // on a tag, is one through field-test.
        name: "release's condition without !cancelled(), which the skipped unsigned build always skips",
        plant: (w) => replaceIn(w.jobs.release, "if", /!cancelled\(\) && /, ""),
        refused: /a v\* tag: job release is skipped, but must run/,
    },
    {
        name: "the release run whatever came of the Windows legs",
        plant: (w) => replaceIn(w.jobs.release, "if", / && needs\.field-test\.result == 'success'/, ""),
        refused: /a v\* tag whose Windows leg fails: job release runs, but must not/,
    },
    {
        name: "the release run on a cancelled run",
        plant: (w) => { w.jobs.release.if = "always() && startsWith(github.ref, 'refs/tags/v')"; },
        refused: /a v\* tag cancelled while its first jobs run: job release runs, but must not/,
    },
    {
        name: "the release run when the tests fail",
        plant: (w) => replaceIn(w.jobs.release, "if", / && needs\.test\.result == 'success'/, ""),
        refused: /a v\* tag whose tests fail: job release runs, but must not/,
    },
    {
        name: "pushes to every branch, beside their pull requests",
        plant: (w) => { w.on.push.branches = ["**"]; },
        refused: /a push to a branch other than main, which its pull request runs: the workflow starts/,
    },
    {
        name: "no run for a tag",
        plant: (w) => delete w.on.push.tags,
        refused: /a v\* tag: the workflow does not start/,
    },
    {
        name: "a write permission for the whole workflow",
        plant: (w) => { w.permissions = { contents: "write" }; },
        refused: /a pull request from a fork: job build has contents: write/,
    },
    {
        name: "the unsigned build bound to the signing environment",
        plant: (w) => { w.jobs.build.environment = "signing"; },
        refused: /a pull request from a fork: job build names the environment "signing"/,
    },
    {
        name: "a tag's run cancelled by a later one",
        plant: (w) => { w.concurrency["cancel-in-progress"] = true; },
        refused: /concurrency: a v\* tag's run is cancelled/,
    },
    {
        name: "one concurrency group for every ref",
        plant: (w) => { w.concurrency.group = "${{ github.workflow }}"; },
        refused: /concurrency: the group is not one per ref/,
    },
    {
        name: "a failed leg's reports that a re-run cannot replace",
        plant: (w) => delete upload(w, "field-test").with.overwrite,
        refused: /job field-test, step \d+ \(actions\/upload-artifact@\S+\): without overwrite: true/,
    },
    {
        name: "the bench uploaded by the unsigned build only, which a tag skips",
        plant: (w) => w.jobs["build-signed"].steps.splice(artifactStep(w, "build-signed", "upload", "bench-x86"), 1),
        refused: /a v\* tag: job field-test downloads the artifact bench-x86, which no job that it needs uploads in this run: build uploads it, but is skipped/,
    },
    {
        name: "the bench uploaded by the tests, which the Windows legs do not wait for",
        plant(w) {
            const bench = w.jobs.build.steps.splice(artifactStep(w, "build", "upload", "bench-x86"), 1);
            w.jobs["build-signed"].steps.splice(artifactStep(w, "build-signed", "upload", "bench-x86"), 1);
            w.jobs.test.steps.push(...bench);
        },
        refused: /a push to main: job field-test downloads the artifact bench-x86, which no job that it needs uploads in this run: test uploads it, but is not needed/,
    },
    {
        // Sound: the Windows legs need the signed build, so the release
        // that waits for them finds its artifacts.
        name: "the release waiting for the signed build only through the Windows legs",
        plant(w) {
            w.jobs.release.needs = ["test", "field-test"];
            replaceIn(w.jobs.release, "if", / && needs\.build-signed\.result == 'success'/, "");
            delete step(w, "release", (s) => s.env?.SIGNED, "that reads whether the build signed").env.SIGNED;
        },
    },
    {
        name: "the bench downloaded beside the launchers, before the field test",
        plant(w) {
            const steps = w.jobs["field-test"].steps;
            const [bench] = steps.splice(artifactStep(w, "field-test", "download", "bench-x86"), 1);
            steps.splice(1, 0, bench);
        },
        refused: /job field-test, step 2 \(actions\/download-artifact@\S+\): the bench comes before step \d+ \(Remove the task/,
    },
    // Each script as its shell reads it; no run but a push would show it.
    {
        name: "an apostrophe that closes a single-quoted string early, in Windows PowerShell",
        plant: (w) => replaceIn(unelevated(w), "run", /Set-Stage 'it read the report of the run'/, "Set-Stage 'it read the run's report'"),
        refused: refusedIn("Field test, unelevated, as a new administrator", `, line \\d+ \\(shell powershell\\): PowerShell cannot parse "'it read the run's report'"`),
    },
    {
        name: "&& in a step of Windows PowerShell, which came with PowerShell 7",
        plant: (w) => replaceIn(unelevated(w), "run", /(\nStart-ScheduledTask -TaskName \$env:FIELD_TASK)\n/, "$1 && Write-Output started\n"),
        refused: refusedIn("Field test, unelevated, as a new administrator", ", line \\d+ \\(shell powershell\\): && between pipelines came with PowerShell 7"),
    },
    {
        // Sound: pwsh is PowerShell 7.
        name: "&& in a step of PowerShell 7",
        plant: (w) => replaceIn(named(w, "Check the zip and extract it"), "run", /(\nExpand-Archive [^\n]*)\n/, "$1 && Write-Output extracted\n"),
    },
    {
        name: "the bench's summary ended by whatever program ran last, a failed probe for Python among them",
        plant: (w) => replaceIn(named(w, "Bench summary, and fail when the bench failed"), "run", /\nexit 0\n$/, "\n"),
        refused: refusedIn("Bench summary, and fail when the bench failed", ", line \\d+ \\(shell pwsh\\): the script ends without an exit of its own"),
    },
    // An unelevated run that could not run, let through.
    ...[
        ["true", (w) => { unelevated(w)["continue-on-error"] = true; }],
        ["on one image", (w) => { unelevated(w)["continue-on-error"] = "${{ matrix.os == 'windows-11-arm' }}"; }],
    ].map(([how, plant]) => ({
        name: `the unelevated run's step with continue-on-error ${how}`,
        plant,
        refused: refusedIn("Field test, unelevated, as a new administrator", ": continue-on-error lets the leg pass where this run of the field test could not run"),
    })),
    {
        name: "every leg with continue-on-error",
        plant: (w) => { w.jobs["field-test"]["continue-on-error"] = true; },
        refused: /job field-test: continue-on-error lets the leg pass where a run of the field test could not run/,
    },
    // The zip's BUILD.txt left to name whatever the clone says of itself.
    ...[
        ["the signed build without its commit", (w) => delete build(w, "build-signed").env.SOURCE_COMMIT,
         /job build-signed, step \d+ \(Build\): SOURCE_COMMIT is not set, not the commit built/],
        ["the unsigned build naming the repository without its server", (w) => { build(w, "build").env.SOURCE_REPOSITORY = "${{ github.repository }}"; },
         /job build, step \d+ \(Build, unsigned\): SOURCE_REPOSITORY is "maker\/launchers", not the repository's address/],
    ].map(([name, plant, refused]) => ({ name, plant, refused })),
    // A container job that runs Wine under whatever seccomp profile the
    // runner's Docker brings.
    ...[
        ["the test job's container without its options", (w) => delete w.jobs.test.container.options, "test"],
        ["the signed build's container named by its image alone", (w) => { w.jobs["build-signed"].container = "debian:12"; }, "build-signed"],
        ["the unsigned build's container with another security option", (w) => { w.jobs.build.container.options = "--security-opt no-new-privileges"; }, "build"],
    ].map(([name, plant, job]) => ({
        name,
        plant,
        refused: new RegExp(`job ${job}: its container runs 32-bit Wine .* may refuse socketcall`),
    })),
    {
        name: "an expression that calls no such function",
        plant: (w) => { w.jobs.test.if = "${{ startsWithh(github.ref, 'refs/tags/v') }}"; },
        refused: /the workflow parser refuses it: .*startsWithh/i,
    },
];

export const alones = [
    {
        // The line in the workflow, not in the script: the script's third
        // line, under a header on line 7.
        name: "a script's fault, placed on its line of the workflow",
        workflow: run("Write-Output 'one'\n\nWrite-Output 'it's three'\nexit 0\n", { name: "lines", shell: "pwsh" }),
        refused: /job one, step 1 \(lines\), line 10 \(shell pwsh\): PowerShell cannot parse/,
    },
    {
        name: "&& in a job whose scripts are Windows PowerShell's by default",
        workflow: alone({ defaults: { run: { shell: "powershell" } }, steps: [{ name: "chain", run: "Write-Output a && Write-Output b\nexit 0\n" }] }),
        refused: /job one, step 1 \(chain\), line 12 \(shell powershell\): && between pipelines/,
    },
    {
        name: "&& on a Windows runner, whose shell is pwsh by default",
        workflow: alone({ "runs-on": "windows-2022", steps: [{ name: "chain", run: "Write-Output a && Write-Output b\nexit 0\n" }] }),
    },
    {
        name: "a release whose options go on over continued lines, without files",
        workflow: run('gh release create "$TAG" \\\n  --title "$TAG" \\\n  --generate-notes\n'),
        refused: /gh release create names no file/,
    },
    {
        name: "a release whose files follow a continued line",
        workflow: run('gh release create "$TAG" --title "$TAG" \\\n  dist/*.zip dist/SHA256SUMS\n'),
    },
    {
        name: "a release whose only other word is the notes' file",
        workflow: run('gh release create "$TAG" --notes-file notes.md 2>&1 | tee log\n'),
        refused: /gh release create names no file/,
    },
    {
        name: "a release made in PowerShell, continued by a backtick, without files",
        workflow: run("gh release create $env:TAG `\n  --generate-notes\n", { shell: "pwsh" }),
        refused: /gh release create names no file/,
    },
    {
        name: "the second of two releases on one line, without files",
        workflow: run("gh release create v1 a.zip; gh release create v2 --generate-notes\n"),
        refused: /gh release create names no file/,
    },
    {
        name: "a draft without files, which nobody sees and nothing locks",
        workflow: run('gh release create "$TAG" --draft --generate-notes\n'),
    },
    {
        name: "a release that is said not to be a draft, without files",
        workflow: run('gh release create "$TAG" --draft=false --generate-notes\n'),
        refused: /gh release create names no file/,
    },
    {
        name: "a container job that runs neither script/test nor script/build, under the runtime's profile",
        workflow: alone({ container: "debian:12", steps: [{ run: "script/release" }] }),
    },
    {
        name: "a container job that runs script/test, with the filter off as one option word",
        workflow: alone({ container: { image: "debian:12", options: "--cpus 2 --security-opt=seccomp=unconfined" }, steps: [{ run: "script/test" }] }),
    },
    {
        name: "the job's own token, outside any environment",
        workflow: run("gh release list\n", { env: { GH_TOKEN: "${{ secrets.GITHUB_TOKEN }}" } }),
    },
    {
        name: "a secret in a job bound to an environment by its name's key",
        workflow: alone({ environment: { name: "signing" }, steps: [{ run: "true", env: { KEY: "${{ secrets.KEY }}" } }] }),
    },
    {
        name: "the word secrets in a string of an if",
        workflow: alone({ steps: [{ if: "contains(github.event.head_commit.message, 'secrets')", run: "true" }] }),
    },
    {
        name: "a secret as an action's input, outside any environment",
        workflow: alone({ steps: [{ uses: "actions/upload-artifact@v7", with: { name: "${{ secrets.NAME }}", path: "a" } }] }),
        refused: /job one: reads a secret, but is bound to no environment/,
    },
    {
        name: "every secret inherited by a called workflow",
        workflow: { name: "fixture", on: "push", jobs: { one: { uses: "./.github/workflows/other.yml", secrets: "inherit" } } },
        refused: /job one: hands secrets to the workflow it calls/,
    },
];
