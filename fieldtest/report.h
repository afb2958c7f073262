// The run's report: beside the runner, in the folder it runs from, or
// where that folder takes no file or is not found to be it, in the
// temporary folder. Every report is written in full under a new name and
// renamed into place through a folder's held handle, so that a link that
// another program put at the report's name is replaced as a name, never
// written through.
#pragma once
#include <windows.h>
#include <string>

// The report beside the runner, in the folder held (runner_files.h),
// whatever its path leads to later.
std::string BesideTheRunner();
// Replaces the report beside the runner; false where it cannot be written
// there, and why says why not, as a line says it.
bool ReplaceBesideTheRunner(const std::string &text, std::string &why);
// In the temporary folder, under a name of this run's own that no entry
// there has, with the trees' DACL: the path, or empty.
std::string WriteInTemporaryFolder(const std::string &text);
// For tests alone: called with each name that the report in the temporary
// folder is about to take, once no entry there has it.
extern void (*ReportNameGap)(const std::string &folder, const std::string &name);
