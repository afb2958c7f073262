// The programs of the runner's folder as the build made them. The build
// compiles in each one's image digest (cmake/built-digests), which signing
// leaves as it is; the runner checks what it read beside itself against
// them before it starts a copy. The stand-ins are the instruments that
// every verdict reads, and run elevated: one that differs voids the run.
// A launcher that differs may be a distributor's own change, its icon say:
// it is tried, but only where nothing lends it elevation.
#pragma once
#include <string>

struct BuiltFile {
    const char *name;       // as it lies in the runner's folder
    const char *digest;
};
extern const BuiltFile BUILT_FILES[];
extern const unsigned BUILT_FILE_COUNT;

// The digest that the build compiled in for the file of this name; empty
// for a name that the build made none of.
std::string BuiltDigest(const std::string &name);
// The image digest of the runner's file as read (RunnerFile); empty where
// it could not be read, or is no Windows program.
std::string FolderDigest(const std::string &name);
// Whether the file as read is the one the build made.
bool IsBuilt(const std::string &name);
// Whether the name is a launcher's.
bool IsLauncher(const std::string &name);
// Whether a copy of the runner's file of this name may be started: one the
// build made, or a launcher that differs where the start lends it no
// elevation (elevates: the runner is elevated, or Windows may elevate what
// the start asks for).
bool ClearedToStart(const std::string &name, bool elevates);
