// startproduct as an ordinary program of the toolchain: the same launch,
// behind the C run-time's start-up, which the launchers leave out.
#include "deliverables.h"
#include "launcher.h"

static const Deliverable &PRODUCT = DELIVERABLES[0];

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return LaunchTargetAndWait(PRODUCT.target);
}
