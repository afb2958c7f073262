// The C++ run-time's threads library, linked in statically, imports
// functions of Windows XP and Vista by name, and Windows 2000 would refuse
// to load a program that imports them. These entries take the place of the
// imports: each finds its function at run time, and does without it where
// Windows lacks it. None of them is on a path that the field test needs.
#include "win2000.h"
#include "harness.h"

FARPROC SystemFunction(const char *library, const char *name)
{
    HMODULE module = GetModuleHandleA(library);
    return module ? GetProcAddress(module, name) : NULL;
}

static FARPROC Kernel(const char *name)
{
    return SystemFunction("kernel32.dll", name);
}

// GetTickCount's 32 bits wrap after 49 days: late enough for a test run.
static ULONGLONG WINAPI TickCount64()
{
    auto real = (ULONGLONG(WINAPI *)())Kernel("GetTickCount64");
    return real ? real() : GetTickCount();
}

// Only the naming of a thread for a debugger adds a handler.
static PVOID WINAPI AddHandler(ULONG first, PVECTORED_EXCEPTION_HANDLER handler)
{
    auto real = (PVOID(WINAPI *)(ULONG, PVECTORED_EXCEPTION_HANDLER))Kernel("AddVectoredExceptionHandler");
    return real ? real(first, handler) : NULL;
}

static ULONG WINAPI RemoveHandler(PVOID handle)
{
    auto real = (ULONG(WINAPI *)(PVOID))Kernel("RemoveVectoredExceptionHandler");
    return real && handle ? real(handle) : 0;
}

extern "C" {
void *getTickCount64Entry IMPORT(GetTickCount64, 0) = (void *)TickCount64;
void *addHandlerEntry IMPORT(AddVectoredExceptionHandler, 8) = (void *)AddHandler;
void *removeHandlerEntry IMPORT(RemoveVectoredExceptionHandler, 4) = (void *)RemoveHandler;
}
