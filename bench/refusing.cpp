// Stands in for a launcher whose target Windows would not run: the launchers
// pass the error of their child's start on as their exit code.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 4551;    // ERROR_SYSTEM_INTEGRITY_POLICY_VIOLATION, as App Control refuses
}
