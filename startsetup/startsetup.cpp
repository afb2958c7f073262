// Starts the distribution's setup program from the tree's files folder.
#include "launcher.h"

static const char TARGET_PATH[] = "files\\setup.exe";

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return LaunchTargetAndWait(TARGET_PATH);
}
