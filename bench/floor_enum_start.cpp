// The pass over the window list made before the start, so that the
// desktop connection is set up before the target starts rather than
// beside it: against floor_start_enum, what that overlap costs.
#include "floor_steps.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    PROCESS_INFORMATION pi;
    if (!PassOverWindows())
        return 1;
    if (!StartTarget(pi))
        return StartFailure();
    return WaitAndClose(pi);
}
