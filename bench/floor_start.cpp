// A program of the launchers' form that starts their target and waits, with
// no pass over the window list: what the platform charges a program for
// starting another, beyond what the target costs when the bench starts it.
#include "floor_steps.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    PROCESS_INFORMATION pi;
    if (!StartTarget(pi))
        return StartFailure();
    return WaitAndClose(pi);
}
