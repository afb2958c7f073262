// Process entry for the launchers, in place of the C run-time start-up,
// which would import msvcrt.dll.
#include <windows.h>

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int showState);

// The arguments past the program name, found as the platform's run-time
// finds them: a quoted name ends at its closing quote, any other at the
// first blank or control character.
static char *SkipProgramName(char *p)
{
    if (*p == '"') {
        while (*++p && *p != '"')
            ;
        if (*p == '"')
            p++;
    } else {
        while ((unsigned char)*p > ' ')
            p++;
    }
    while (*p && (unsigned char)*p <= ' ')
        p++;
    return p;
}

static int StartupShowState()
{
    STARTUPINFOA si;
    GetStartupInfoA(&si);
    return (si.dwFlags & STARTF_USESHOWWINDOW) ? si.wShowWindow : SW_SHOWDEFAULT;
}

extern "C" void LauncherEntry()
{
    HINSTANCE instance = GetModuleHandleA(NULL);
    int result = WinMain(instance, NULL, SkipProgramName(GetCommandLineA()), StartupShowState());
    ExitProcess(result);
}

// The compiler may emit calls to these for structure copies and zeroing.
extern "C" void *memset(void *dest, int c, size_t n)
{
    unsigned char *d = (unsigned char *)dest;
    while (n--)
        *d++ = (unsigned char)c;
    return dest;
}

extern "C" void *memcpy(void *dest, const void *src, size_t n)
{
    unsigned char *d = (unsigned char *)dest;
    const unsigned char *s = (const unsigned char *)src;
    while (n--)
        *d++ = *s++;
    return dest;
}
