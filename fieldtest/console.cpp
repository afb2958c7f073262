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
    if (!ShownToAPerson(GetConsoleWindow()))
        return false;
    USEROBJECTFLAGS flags = {};
    HWINSTA station = GetProcessWindowStation();
    return station && GetUserObjectInformationW(station, UOI_FLAGS, &flags, sizeof(flags), NULL) &&
           (flags.dwFlags & WSF_VISIBLE);
}

bool ShownToAPerson(HWND consoleWindow)
{
    wchar_t name[32];
    if (!consoleWindow)
        return false;
    if (GetClassNameW(consoleWindow, name, 32) && !wcscmp(name, L"PseudoConsoleWindow"))
        return true;
    return IsWindowVisible(consoleWindow);
}
