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

bool PersonCanAnswer(bool ownConsole, HANDLE input)
{
    DWORD mode;
    if (!ownConsole || !GetConsoleMode(input, &mode))
        return false;
    HWND window = GetConsoleWindow();
    if (!window || !IsWindowVisible(window))
        return false;
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), NULL) &&
           (flags.dwFlags & WSF_VISIBLE);
}
