// The facts about this Windows that change the field test's outcomes, read
// without rights; a setting that cannot be read is "unknown".
#pragma once
#include <windows.h>
#include <string>
#include <vector>

struct Facts {
    std::vector<std::string> lines;     // for the top of the report
    std::string wine;                   // Wine's version, empty on Windows
    unsigned windowsMajor = 0;          // 0 where it could not be read
    std::string elevated;               // "1", "0" or "unknown"
    std::string elevationType;          // "default", "full", "limited" or "unknown"
    bool administrator = false;         // the token holds the Administrators group, enabled or not
    std::string enableLua, consentAdmin, consentUser, installerDetection;
    std::string validateAdminCodeSignatures, promptOnSecureDesktop;
    std::string adminApprovalMode;      // TypeOfAdminApprovalMode: 2 for administrator protection
    bool markOfTheWeb = false;          // the runner came from the Internet zone, or one like it
};

// With the size, SHA-256 and signature of each of files, in the runner's
// folder, and librarySearch, where the runner's libraries load from.
Facts ReadFacts(const std::vector<std::string> &files, const std::string &librarySearch);

// What Windows will do when this runner, unelevated, has a program started
// that asks for administrator rights. Before Windows Vista nothing elevates;
// with User Account Control off, a program runs with its user's own rights.
// A setting that cannot be read is taken as Windows' default, and never
// foretells a refusal. The token outranks EnableLUA, which takes effect only
// once Windows restarts: a split one exists only while User Account Control
// runs.
enum class Elevation { NO_UAC, OWN_RIGHTS, CONSENT, CREDENTIALS, SILENT, REFUSED, PROTECTION, UNKNOWN };
Elevation Predict(const Facts &facts, std::string &why);
const char *Describe(Elevation e);

// The local time, for the report.
std::string Now();

// Whether a file's signature is valid, in the report's words: by
// WinVerifyTrust where it can be asked (asked, with its result), else by
// whether the file has a certificate table at all.
std::string SignatureText(bool table, bool asked, LONG result);
// The same, of the file that handle holds, which path names and whose bytes
// are file.
std::string Signature(const std::string &path, HANDLE handle, const std::string &file);

// A library of the system folder whose own imports, too, come from there
// alone, never from the runner's folder: by the LOAD_LIBRARY_SEARCH_SYSTEM32
// flag (searchFlags), else by its full path, from which the search for its
// imports starts (LOAD_WITH_ALTERED_SEARCH_PATH). Null where it cannot be
// loaded. Libraries that it loads later by name follow the runner's search
// (RestrictLibrarySearch).
HMODULE SystemLibrary(const wchar_t *name, bool searchFlags);
// Whether this Windows has that flag.
bool SystemSearchFlags();

// The root of a folder's drive, "D:\" for "D:" and "D:\x"; empty for a
// share.
std::string DriveRoot(const std::string &folder);
