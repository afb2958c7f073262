#include "companions.h"
#include <map>
#include "deliverables.h"
#include "image_digest.h"
#include "runner_files.h"
#include "text.h"
#include "trees.h"

std::string BuiltDigest(const std::string &name)
{
    for (unsigned i = 0; i < BUILT_FILE_COUNT; i++)
        if (Lower(BUILT_FILES[i].name) == Lower(name))
            return BUILT_FILES[i].digest;
    return "";
}

// Computed once: the bytes are read once for the run.
std::string FolderDigest(const std::string &name)
{
    static std::map<std::string, std::string> digests;
    const std::string *file = RunnerFile(name);
    if (!file)
        return "";
    Locked locked;
    auto found = digests.find(Lower(name));
    return found != digests.end() ? found->second : digests[Lower(name)] = ImageDigest(*file);
}

bool IsBuilt(const std::string &name)
{
    std::string built = BuiltDigest(name);
    return !built.empty() && FolderDigest(name) == built;
}

bool IsLauncher(const std::string &name)
{
    for (const Deliverable &l : DELIVERABLES)
        if (Lower(std::string(l.name) + ".exe") == Lower(name))
            return true;
    return false;
}

bool ClearedToStart(const std::string &name, bool elevates)
{
    return IsBuilt(name) || (IsLauncher(name) && !elevates);
}
