// Starts the product's main program, which lies at PRODUCT_TARGET in the tree.
#include "launcher.h"
#include "targets.h"

static const char TARGET_PATH[] = PRODUCT_TARGET;

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return LaunchTargetAndWait(TARGET_PATH);
}
