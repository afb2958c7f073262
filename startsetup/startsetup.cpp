// Starts the distribution's setup program, which lies at SETUP_TARGET in the tree.
#include "launcher.h"
#include "targets.h"

static const char TARGET_PATH[] = SETUP_TARGET;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return LaunchTargetAndWait(TARGET_PATH);
}
