// A launcher that launches nothing: what any program of the launchers'
// form costs before it does its work.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    // One user32 call, so that user32 is imported and set up as it is for
    // a launcher; this one asks the platform for nothing.
    return IsWindow(NULL) ? 1 : 0;
}
