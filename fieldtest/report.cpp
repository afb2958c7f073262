#include "report.h"
#include "trees.h"

static const char NAME[] = "fieldtest-report.txt";

static HANDLE RunnerFolder()
{
    static HeldHandle folder;
    static DWORD error = OpenFolder(ModuleDir(), folder);
    return error ? NULL : folder.Get();
}

std::string BesideTheRunner()
{
    return ModuleDir() + "\\" + NAME;
}

bool ReplaceBesideTheRunner(const std::string &text)
{
    HANDLE folder = RunnerFolder();
    return folder && ReplaceFileIn(folder, NAME, text) == 0;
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
