// What the README promises of the launchers' form, and a reading of it from
// a file's bytes. The form tests and the field test's header case both
// judge the launchers by it.
#pragma once
#include <windows.h>
#include <map>
#include <set>
#include <string>
#include <vector>

struct LauncherForm {
    const char *name;
    WORD osMajor, osMinor, dllCharacteristics;
};

extern const LauncherForm LAUNCHER_FORMS[2];

using Imports = std::map<std::string, std::set<std::string>>;   // by upper-case library name

// The machine the launchers are built for alongside this program: the shipped
// files are x86, the tests' own build of them x86-64.
#ifdef _WIN64
const WORD LAUNCHER_MACHINE = IMAGE_FILE_MACHINE_AMD64;
#else
const WORD LAUNCHER_MACHINE = IMAGE_FILE_MACHINE_I386;
#endif

// Each way in which a launcher's file breaks the promise, as "what: saw X,
// expected Y"; none for a file that keeps it. The file is anyone's to have
// made: a header that cannot be read whole within its bytes is a fault
// that says why, and nothing outside them is read. The bytes need no
// terminating zero beyond them.
std::vector<std::string> FormFaults(const char *bytes, size_t size, const LauncherForm &form, WORD machine);
std::vector<std::string> FormFaults(const std::string &file, const LauncherForm &form, WORD machine);

// Whether a program carries an Authenticode signature (a certificate table),
// valid or not.
bool CarriesSignature(const std::string &file);
