#include "facts.h"
#include <windows.h>
#include <softpub.h>
#include <wintrust.h>
#include "form.h"
#include "harness.h"
#include "sha256.h"
#include "text.h"
#include "runner_files.h"
#include "trees.h"
#include "win2000.h"

// GetVersionEx answers for the versions that a program's manifest names as
// supported; ntdll's RtlGetVersion tells the truth.
static std::string WindowsVersion(unsigned &major)
{
    auto rtlGetVersion = (LONG(WINAPI *)(OSVERSIONINFOW *))SystemFunction("ntdll.dll", "RtlGetVersion");
    OSVERSIONINFOW v = {sizeof(v)};
    if (!(rtlGetVersion ? rtlGetVersion(&v) == 0 : GetVersionExW(&v)))
        return "unknown";
    major = v.dwMajorVersion;
    std::string text = std::to_string(v.dwMajorVersion) + "." + std::to_string(v.dwMinorVersion) +
                       " build " + std::to_string(v.dwBuildNumber);
    if (v.szCSDVersion[0])
        text += " " + Utf8(v.szCSDVersion);
    return text;
}

static std::string Wine()
{
    auto wineGetVersion = (const char *(CDECL *)())SystemFunction("ntdll.dll", "wine_get_version");
    return wineGetVersion ? wineGetVersion() : "";
}

static const char *MachineName(USHORT machine)
{
    switch (machine) {
    case IMAGE_FILE_MACHINE_I386: return "x86";
    case IMAGE_FILE_MACHINE_AMD64: return "x86-64";
    case IMAGE_FILE_MACHINE_ARM64: return "ARM64";
    case IMAGE_FILE_MACHINE_ARMNT: return "ARM";
    case IMAGE_FILE_MACHINE_IA64: return "Itanium";
    }
    return "unknown";
}

static USHORT ArchitectureMachine(WORD architecture)
{
    switch (architecture) {
    case PROCESSOR_ARCHITECTURE_INTEL: return IMAGE_FILE_MACHINE_I386;
    case PROCESSOR_ARCHITECTURE_AMD64: return IMAGE_FILE_MACHINE_AMD64;
    case PROCESSOR_ARCHITECTURE_ARM64: return IMAGE_FILE_MACHINE_ARM64;
    case PROCESSOR_ARCHITECTURE_ARM: return IMAGE_FILE_MACHINE_ARMNT;
    case PROCESSOR_ARCHITECTURE_IA64: return IMAGE_FILE_MACHINE_IA64;
    }
    return IMAGE_FILE_MACHINE_UNKNOWN;
}

// IsWow64Process2 names the machine an x86 program runs on, ARM64 among
// them, from Windows 10 1709 on; before it, GetNativeSystemInfo does for
// x86-64, and a Windows that has neither is x86 throughout.
static std::string Architecture(bool &wow64)
{
#ifdef _WIN64
    const USHORT self = IMAGE_FILE_MACHINE_AMD64;
#else
    const USHORT self = IMAGE_FILE_MACHINE_I386;
#endif
    auto isWow64Process2 = (BOOL(WINAPI *)(HANDLE, USHORT *, USHORT *))SystemFunction("kernel32.dll", "IsWow64Process2");
    auto isWow64Process = (BOOL(WINAPI *)(HANDLE, BOOL *))SystemFunction("kernel32.dll", "IsWow64Process");
    auto getNativeSystemInfo = (void(WINAPI *)(SYSTEM_INFO *))SystemFunction("kernel32.dll", "GetNativeSystemInfo");
    USHORT process = 0, native = self;
    BOOL isWow64 = FALSE;
    if (isWow64Process2 && isWow64Process2(GetCurrentProcess(), &process, &native)) {
        wow64 = process != IMAGE_FILE_MACHINE_UNKNOWN;
    } else {
        SYSTEM_INFO info = {};
        if (getNativeSystemInfo) {
            getNativeSystemInfo(&info);
            native = ArchitectureMachine(info.wProcessorArchitecture);
        }
        wow64 = isWow64Process && isWow64Process(GetCurrentProcess(), &isWow64) && isWow64;
    }
    std::string text = std::string(MachineName(native)) + "; this runner is " + MachineName(self);
    return text + (wow64 ? ", under WOW64" : "");
}

static std::string ElevationType()
{
    std::string information = TokenInformation(TokenElevationType);
    if (information.size() < sizeof(TOKEN_ELEVATION_TYPE))
        return "unknown";
    auto type = *(const TOKEN_ELEVATION_TYPE *)information.data();
    return type == TokenElevationTypeFull ? "full" : type == TokenElevationTypeLimited ? "limited" : "default";
}

// CheckTokenMembership sees only enabled groups; a limited token holds
// Administrators for denial only, so the groups are read instead.
static bool InAdministrators()
{
    std::string information = TokenInformation(TokenGroups);
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators;
    if (information.empty() ||
        !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                  &administrators))
        return false;
    bool found = false;
    auto groups = (const TOKEN_GROUPS *)information.data();
    for (DWORD i = 0; i < groups->GroupCount; i++)
        found = found || EqualSid(groups->Groups[i].Sid, administrators);
    FreeSid(administrators);
    return found;
}

// A 32-bit runner under WOW64 reads the 64-bit view, where Windows keeps
// these settings; elsewhere the flag is unknown to Windows 2000 and
// needless.
static std::string Setting(const wchar_t *key, const wchar_t *name, bool wow64)
{
    HKEY handle;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | (wow64 ? KEY_WOW64_64KEY : 0), &handle))
        return "unknown";
    DWORD value, type, size = sizeof(value);
    LONG status = RegQueryValueExW(handle, name, NULL, &type, (BYTE *)&value, &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS && type == REG_DWORD ? std::to_string(value) : "unknown";
}

static std::string SmartAppControl(const std::string &state)
{
    if (state == "0")
        return "0 (off)";
    if (state == "1")
        return "1 (on)";
    if (state == "2")
        return "2 (evaluation)";
    return state;
}

std::string Now()
{
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[64];
    snprintf(text, sizeof(text), "%04u-%02u-%02u %02u:%02u:%02u (local time)", t.wYear, t.wMonth, t.wDay,
             t.wHour, t.wMinute, t.wSecond);
    return text;
}

std::string DriveRoot(const std::string &folder)
{
    if (folder.size() >= 2 && folder[1] == ':')
        return folder.substr(0, 2) + "\\";
    return "";
}

// GetDriveType needs the root with its backslash: "D:" alone, the folder of
// a runner at the top of a disc, reads as no drive at all.
static const char *DriveType(const std::string &folder)
{
    if (folder.size() > 2 && folder[0] == '\\' && folder[1] == '\\')
        return "network";
    switch (GetDriveTypeW(Wide(DriveRoot(folder)).c_str())) {
    case DRIVE_FIXED: return "fixed";
    case DRIVE_REMOVABLE: return "removable";
    case DRIVE_CDROM: return "CD-ROM";
    case DRIVE_REMOTE: return "network";
    case DRIVE_RAMDISK: return "RAM disk";
    }
    return "unknown";
}

static std::string TempFolder()
{
    std::string folder;
    return FindTreesFolder(folder) == 0 ? folder : "unknown";
}

std::string SignatureText(bool table, bool asked, LONG result)
{
    if (asked && result == ERROR_SUCCESS)
        return "valid signature";
    if (!table)
        return "no signature";
    if (!asked)
        return "signature present, not verified";
    char code[16];
    snprintf(code, sizeof(code), "0x%08lX", (unsigned long)result);
    std::string message = MessageText(result);
    return "signature present, not valid (" + std::string(code) + (message.empty() ? "" : ": " + message) + ")";
}

using VerifyTrust = LONG(WINAPI *)(HWND, GUID *, void *);

HMODULE SystemLibrary(const wchar_t *name, bool searchFlags)
{
    if (searchFlags)
        return LoadLibraryExW(name, NULL, LOAD_LIBRARY_SEARCH_SYSTEM32);
    wchar_t system[MAX_PATH];
    UINT n = GetSystemDirectoryW(system, MAX_PATH);
    if (!n || n >= MAX_PATH)
        return NULL;
    return LoadLibraryExW((std::wstring(system) + L"\\" + name).c_str(), NULL, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// Microsoft's documentation of LoadLibraryEx: the LOAD_LIBRARY_SEARCH_*
// flags are there where SetDefaultDllDirectories is (Windows 8, and Vista
// and 7 with update KB2533623).
bool SystemSearchFlags()
{
    return SystemFunction("kernel32.dll", "SetDefaultDllDirectories") != NULL;
}

// Null where Windows has none.
static VerifyTrust WinVerifyTrustFunction()
{
    HMODULE wintrust = SystemLibrary(L"wintrust.dll", SystemSearchFlags());
    return wintrust ? (VerifyTrust)GetProcAddress(wintrust, "WinVerifyTrust") : NULL;
}

// Authenticode's verdict on the file, without a prompt and without the
// network: revocation is not checked, and only what Windows has cached is
// fetched. It reads the file through the handle given, which the path only
// names (Microsoft's documentation of WINTRUST_FILE_INFO: the handle, where
// given, is the file that is verified). False where it could not be asked.
static bool AskWinVerifyTrust(const std::string &path, HANDLE handle, LONG &result)
{
    static VerifyTrust verify = WinVerifyTrustFunction();
    if (!verify || !handle)
        return false;
    std::wstring wide = Wide(path);
    WINTRUST_FILE_INFO file = {sizeof(file)};
    file.pcwszFilePath = wide.c_str();
    file.hFile = handle;
    WINTRUST_DATA data = {sizeof(data)};
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    result = verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    verify((HWND)INVALID_HANDLE_VALUE, &action, &data);
    return true;
}

std::string Signature(const std::string &path, HANDLE handle, const std::string &file)
{
    LONG result = 0;
    bool asked = AskWinVerifyTrust(path, handle, result);
    return SignatureText(CarriesSignature(file), asked, result);
}

// What a support person needs to tell the copies from those of another build:
// the hash of the very bytes that every tree is written from, and the
// verdict on the file that they were read from, held since.
static std::string FileFacts(const std::string &name)
{
    const std::string *read = RunnerFile(name);
    std::string path = RunnerFolderPath() + "\\" + name, file = read ? *read : "";
    if (file.empty())
        return name + ": missing";
    return name + ": " + std::to_string(file.size()) + " bytes, SHA-256 " + Sha256Hex(file) + ", " +
           Signature(path, RunnerFileHandle(name), file);
}

// Windows marks a downloaded file with the zone it came from, in a stream
// beside it; programs from the Internet zone (3) meet SmartScreen, and a zip
// passes the mark on to what it holds. Empty where there is none. Windows
// writes a few lines there; another program may make the stream as large
// as the disc, so only its start is read.
static const DWORD MARK_LIMIT = 4096;

static std::string MarkOfTheWeb()
{
    wchar_t module[MAX_PATH];
    GetModuleFileNameW(NULL, module, MAX_PATH);
    HeldHandle stream;
    std::string mark(MARK_LIMIT, '\0');
    DWORD n = 0;
    if (OpenForReading(Utf8(module) + ":Zone.Identifier", stream) ||
        !ReadFile(stream.Get(), &mark[0], MARK_LIMIT, &n, NULL))
        return "";
    mark.resize(n);
    size_t zone = mark.find("ZoneId=");
    if (zone == std::string::npos)
        return "";
    return mark.substr(zone + 7, mark.find_first_of("\r\n", zone) - zone - 7);
}

Facts ReadFacts(const std::vector<std::string> &files, const std::string &librarySearch)
{
    Facts f;
    bool wow64 = false;
    f.lines.push_back("Date: " + Now());
    std::string folder = RunnerFolderPath();
    f.lines.push_back("Runner's folder: " + folder + " (" + DriveType(folder) + " drive)");
    if (!NotTheRunnersFolder().empty())
        f.lines.push_back("Runner's folder not found to be the one it runs from, so that the report goes to the "
                          "temporary folder: " + NotTheRunnersFolder());
    f.lines.push_back("Temporary folder: " + TempFolder());
    for (const std::string &name : files)
        f.lines.push_back(FileFacts(name));
    std::string zone = MarkOfTheWeb();
    f.markOfTheWeb = !zone.empty();
    f.lines.push_back("Runner carries the mark of the web: " + (zone.empty() ? "no" : "yes, zone " + zone));
    f.lines.push_back("Runner's libraries load from: " + librarySearch);
    f.wine = Wine();
    f.lines.push_back("Windows version: " + WindowsVersion(f.windowsMajor) +
                      (f.wine.empty() ? "" : ", under Wine " + f.wine));
    if (f.windowsMajor && f.windowsMajor < 6)
        f.lines.push_back("User Account Control: none, since Windows Vista brought it");
    f.lines.push_back("Processor architecture: " + Architecture(wow64));
    f.elevated = Elevated();
    f.elevationType = ElevationType();
    f.administrator = InAdministrators();
    f.lines.push_back("Runner elevated: " + f.elevated + " (elevation type " + f.elevationType +
                      ", in Administrators: " + (f.administrator ? "yes" : "no") + ")");
    const wchar_t *system = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
    f.enableLua = Setting(system, L"EnableLUA", wow64);
    f.consentAdmin = Setting(system, L"ConsentPromptBehaviorAdmin", wow64);
    f.consentUser = Setting(system, L"ConsentPromptBehaviorUser", wow64);
    f.installerDetection = Setting(system, L"EnableInstallerDetection", wow64);
    f.lines.push_back("EnableLUA: " + f.enableLua);
    f.lines.push_back("ConsentPromptBehaviorAdmin: " + f.consentAdmin);
    f.lines.push_back("ConsentPromptBehaviorUser: " + f.consentUser);
    f.lines.push_back("EnableInstallerDetection: " + f.installerDetection);
    f.validateAdminCodeSignatures = Setting(system, L"ValidateAdminCodeSignatures", wow64);
    f.promptOnSecureDesktop = Setting(system, L"PromptOnSecureDesktop", wow64);
    f.lines.push_back("ValidateAdminCodeSignatures: " + f.validateAdminCodeSignatures);
    f.lines.push_back("PromptOnSecureDesktop: " + f.promptOnSecureDesktop);
    f.adminApprovalMode = Setting(system, L"TypeOfAdminApprovalMode", wow64);
    f.lines.push_back("TypeOfAdminApprovalMode: " + f.adminApprovalMode +
                      (f.adminApprovalMode == "2" ? " (administrator protection)" : ""));
    f.lines.push_back("ANSI code page: " + std::to_string(GetACP()));
    f.lines.push_back("Smart App Control: " +
                      SmartAppControl(Setting(L"SYSTEM\\CurrentControlSet\\Control\\CI\\Policy",
                                              L"VerifiedAndReputablePolicyState", wow64)));
    return f;
}

// Where a setting is unknown, Windows' default for it: User Account Control
// on, consent for administrators (5), credentials for standard users (3).
static std::string Taken(const char *name, const std::string &value, const char *byDefault)
{
    if (value != "unknown")
        return std::string(name) + " " + value;
    return std::string(name) + " unknown, taken as Windows' default " + byDefault;
}

static Elevation ForAdministrator(const std::string &b)
{
    if (b == "0")
        return Elevation::SILENT;
    if (b == "1" || b == "3")
        return Elevation::CREDENTIALS;
    return b == "2" || b == "4" || b == "5" || b == "unknown" ? Elevation::CONSENT : Elevation::UNKNOWN;
}

static Elevation ForStandardUser(const std::string &b)
{
    if (b == "0")
        return Elevation::REFUSED;
    return b == "1" || b == "3" || b == "unknown" ? Elevation::CREDENTIALS : Elevation::UNKNOWN;
}

// A split token exists only while User Account Control runs, whatever
// EnableLUA now says: a change of it waits for a restart.
static bool SplitToken(const Facts &f)
{
    return f.elevationType == "limited" || f.elevationType == "full";
}

static std::string LuaNote(const Facts &f)
{
    if (f.enableLua == "0")
        return "EnableLUA 0, but User Account Control runs until Windows restarts (the runner's token is a split "
               "one): a restart is pending, ";
    return f.enableLua == "unknown" ? Taken("EnableLUA", f.enableLua, "1") + ", " : "";
}

Elevation Predict(const Facts &f, std::string &why)
{
    if (f.windowsMajor && f.windowsMajor < 6) {
        why = "Windows before Vista has no User Account Control";
        return Elevation::NO_UAC;
    }
    if (f.enableLua == "0" && !SplitToken(f)) {
        why = "User Account Control is off (EnableLUA 0): every program runs with its user's own rights";
        return Elevation::OWN_RIGHTS;
    }
    std::string lua = LuaNote(f);
    if (f.elevationType == "limited" && f.adminApprovalMode == "2") {
        why = lua + "an administrator under administrator protection (TypeOfAdminApprovalMode 2): Windows "
                    "confirms it is you (Windows Hello) and runs the program as a separate, system-managed "
                    "administrator account";
        return Elevation::PROTECTION;
    }
    if (f.elevationType == "limited") {
        why = lua + "an administrator in admin-approval mode, " +
              Taken("ConsentPromptBehaviorAdmin", f.consentAdmin, "5");
        return ForAdministrator(f.consentAdmin);
    }
    if (f.elevationType == "default" && !f.administrator) {
        why = lua + "a standard user, " + Taken("ConsentPromptBehaviorUser", f.consentUser, "3");
        return ForStandardUser(f.consentUser);
    }
    why = lua + "elevation type " + f.elevationType;
    return Elevation::UNKNOWN;
}

const char *Describe(Elevation e)
{
    switch (e) {
    case Elevation::NO_UAC: return "start it as any other program";
    case Elevation::OWN_RIGHTS: return "start it with your own rights, without asking";
    case Elevation::CONSENT: return "ask you for consent";
    case Elevation::CREDENTIALS: return "ask for an administrator's name and password";
    case Elevation::SILENT: return "elevate it without asking";
    case Elevation::REFUSED: return "refuse it without asking";
    case Elevation::PROTECTION: return "ask you to confirm with Windows Hello, your PIN or your password";
    case Elevation::UNKNOWN: break;
    }
    return "do what cannot be foretold from its settings";
}
