#include "console.h"

bool OwnConsole(ConsoleProcessList getConsoleProcessList, HANDLE output)
{
    DWORD ids[2];
    if (getConsoleProcessList)
        return getConsoleProcessList(ids, 2) == 1;
    CONSOLE_SCREEN_BUFFER_INFO info;
    return GetConsoleScreenBufferInfo(output, &info) && info.dwCursorPosition.X == 0 &&
           info.dwCursorPosition.Y == 0;
}
