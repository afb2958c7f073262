// Built with the launchers' own start-up: writes the arguments that
// WinMain receives to its standard output.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState)
{
    char text[1024];
    int n = wsprintfA(text, "instance_is_module=%d\nprevious=%d\ncommand_line=[%s]\nshow=%d\n",
                      instance == GetModuleHandleA(NULL), previous != NULL, commandLine, showState);
    DWORD written;
    WriteFile(GetStdHandle(STD_OUTPUT_HANDLE), text, n, &written, NULL);
    return 42;
}
