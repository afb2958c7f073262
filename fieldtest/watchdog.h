// The watch over the run's steps. A step is what lies between two of the
// run's lines, and every wait in one is bounded; but a call that another
// program stalls waits for ever: a rename over a name whose open handle
// holds an opportunistic lock waits for that holder's acknowledgement, the
// report's first write too.
#pragma once
#include "judge.h"

// Above the longest that a step may legitimately take: the installer
// case's start through the shell waits a prompt's time (CONSENT_LIMIT_MS),
// and then its child's report a prompt's time again; five minutes more
// hold the few other bounded waits of a step, WAIT_LIMIT_MS each at most.
const DWORD STEP_LIMIT_MS = 2 * CONSENT_LIMIT_MS + 300000;
static_assert(STEP_LIMIT_MS - 2 * CONSENT_LIMIT_MS >= 10 * WAIT_LIMIT_MS, "a step's other waits fit the limit");

struct WatchLimits {
    DWORD stepMs = STEP_LIMIT_MS;
    DWORD cleanUpMs = 10000;        // the clean-up of a run cut short, before the watch ends it
    DWORD lastLineMs = 2000;        // the watch's own line, which a console may hold up
};

// Watches the steps of the calling thread, whose lines out takes, until
// concluded is 0 or more. Where no line comes within limits.stepMs: out is
// closed, cutShort runs on a thread of its own with the reason (it is to
// end the process), and the steps' stalled call is cancelled where Windows
// can, and the clean-up's own once it has had half its time. Where the
// clean-up has not ended the process within limits.cleanUpMs, the watch
// says why in a line of its own and ends it with STATUS_CONTROL_C_EXIT.
// False where the watch could not start.
bool WatchTheSteps(Output &out, const volatile LONG &concluded, void (*cutShort)(const char *why),
                   const WatchLimits &limits = {});
