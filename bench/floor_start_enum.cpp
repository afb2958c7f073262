// The launchers' sequence (start, one pass, wait) and nothing more: the
// floor of a launch itself. What a launcher costs beyond it is ours.
#include "floor_steps.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    PROCESS_INFORMATION pi;
    if (!StartTarget(pi))
        return StartFailure();
    PassOverWindows();
    return WaitAndClose(pi);
}
