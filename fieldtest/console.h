// Whether the runner's console was made for it alone, as a double-click
// makes one: it would close with the runner before anybody had read it.
#pragma once
#include <windows.h>

using ConsoleProcessList = DWORD(WINAPI *)(DWORD *, DWORD);

// Asked before the runner writes to output. Windows 2000 lacks
// GetConsoleProcessList (null here); a console made for this program alone
// still has its cursor at the top left then.
bool OwnConsole(ConsoleProcessList getConsoleProcessList, HANDLE output);

// Whether a person can press a key there: the console is the runner's own,
// its window is shown, on the window station a person sees, and input comes
// from it. Task Scheduler, services, remote agents and CI give no such
// console, or close or redirect input.
bool PersonCanAnswer(bool ownConsole, HANDLE input);

// Whether the console's window is one a person sees: shown, or a
// pseudo-console's, whose terminal (Windows Terminal, the default terminal
// from Windows 11 on) shows the console in a window of its own.
bool ShownToAPerson(HWND consoleWindow);
