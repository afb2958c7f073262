// The facts about this Windows that change the field test's outcomes, read
// without rights; a setting that cannot be read is "unknown".
#pragma once
#include <string>
#include <vector>

struct Facts {
    std::vector<std::string> lines;     // for the top of the report
    std::string wine;                   // Wine's version, empty on Windows
    std::string elevated;               // "1", "0" or "unknown"
    std::string elevationType;          // "default", "full", "limited" or "unknown"
    bool administrator = false;         // the token holds the Administrators group, enabled or not
    std::string enableLua, consentAdmin, consentUser, installerDetection;
    std::string validateAdminCodeSignatures, promptOnSecureDesktop;
};

// With the size, SHA-256 and signature of each of files, in the runner's
// folder.
Facts ReadFacts(const std::vector<std::string> &files);

// What Windows will do when this runner, unelevated, has a program started
// that asks for administrator rights.
enum class Elevation { CONSENT, CREDENTIALS, SILENT, REFUSED, UNKNOWN };
Elevation Predict(const Facts &facts, std::string &why);
const char *Describe(Elevation e);
