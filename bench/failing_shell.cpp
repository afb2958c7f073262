// Stands in for a cmd that could not start the program it was to run, as
// Wine's does now and then: it prints "File not found." and ends with 9009.
#include <windows.h>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    return 9009;
}
