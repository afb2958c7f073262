// The floor plus one pass over the window list, as the launchers' raising
// pass makes; this shows the pass's cost apart.
#include "floor_steps.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return PassOverWindows() ? 0 : 1;
}
