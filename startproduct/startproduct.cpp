// Starts the product's main program from the tree's files folder.
#include "launcher.h"

static const char TARGET_PATH[] = "files\\program files\\Tervalo\\Lumivale 4\\Lumivale 4.exe";

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return LaunchTargetAndWait(TARGET_PATH);
}
