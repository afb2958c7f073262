#include "report.h"
#include "judge.h"
#include "runner_files.h"
#include "trees.h"

static const char NAME[] = "fieldtest-report.txt";

std::string BesideTheRunner()
{
    return RunnerFolderPath() + "\\" + NAME;
}

// Only in the folder that the runner runs from: another may be anyone's,
// and the report is the runner's to vouch for.
bool ReplaceBesideTheRunner(const std::string &text, std::string &why)
{
    why = NotTheRunnersFolder();
    if (!why.empty()) {
        why = "the folder " + RunnerFolderPath() + " is not found to be the one the runner runs from: " + why;
        return false;
    }
    DWORD error = ReplaceFileIn(RunnerFolder(), NAME, text);
    if (error)
        why = "the runner's folder " + RunnerFolderPath() + " takes no file (" + ErrorText(error) + ")";
    return !error;
}

void (*ReportNameGap)(const std::string &folder, const std::string &name);

// Anyone may write to the temporary folder, and another user's file there
// is not the run's to replace; one that another program puts at the name
// once it has been looked for is replaced as a name. The report keeps the
// ending that the workflow's pattern looks for.
std::string WriteInTemporaryFolder(const std::string &text)
{
    std::string temp;
    HANDLE folder = TreesFolder(temp);
    PSECURITY_DESCRIPTOR security;
    if (!folder || RunSecurity(security))
        return "";
    for (DWORD tries = 0; tries < 10; tries++) {
        std::string name = std::to_string(GetCurrentProcessId()) + "-" + std::to_string(GetTickCount() + tries) +
                           "-" + NAME;
        if (ExistsIn(folder, name))
            continue;
        if (ReportNameGap)
            ReportNameGap(temp, name);
        return ReplaceFileIn(folder, name, text, security) ? "" : temp + name;
    }
    return "";
}
