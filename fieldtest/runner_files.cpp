#include "runner_files.h"
#include <map>
#include "text.h"
#include "trees.h"

const std::string *RunnerFile(const std::string &name)
{
    static std::map<std::string, std::string> files;
    Locked locked;
    auto found = files.find(Lower(name));
    if (found != files.end())
        return &found->second;
    HeldHandle file;
    std::string bytes;
    DWORD error = OpenForReading(ModuleDir() + "\\" + name, file);
    if (!error)
        error = ReadAll(file.Get(), bytes, 64 << 20);
    if (error) {
        SetLastError(error);
        return nullptr;
    }
    return &(files[Lower(name)] = bytes);
}
