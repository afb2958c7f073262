// The floor plus one pass over the window list, as the launchers' raising
// pass makes. Under Wine a process's first such pass sets up its desktop,
// which costs more than the pass; this shows that cost apart.
#include <windows.h>

static BOOL CALLBACK NextWindow(HWND, LPARAM)
{
    return TRUE;
}

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return EnumWindows(NextWindow, 0) ? 0 : 1;
}
