// The run's trees: each a folder of its own under the user's temporary
// folder, with a launcher at its top and the stand-in at its target, made,
// held and removed by the runner.
#pragma once
#include <string>
#include <vector>
#include "deliverables.h"
#include "harness.h"

// The trees of the run, what is left of them and the report's lines are
// shared with the thread that Windows starts when the run is cut short:
// each is touched only while one of these lives.
struct Locked {
    Locked();
    ~Locked();
};

// What the probe at a target is asked to do besides reporting and holding.
struct ProbeSettings {
    int exitCode = 0;
    bool holdInThread = false;      // its first thread ends at once; another holds
};

// The user's temporary folder, which holds every tree of the run: opened
// once, and held with every folder on its path for the rest of the run.
// folder is its path with no link on it, ending with a backslash: 0, or
// the error, and then folder as GetTempPath gave it (an answer that
// Windows neither checks nor makes), unless it was resolved. A folder on a
// network drive is refused (ON_A_NETWORK_DRIVE): the server could give a
// program's start other bytes than those the tree holds. So is one on a
// drive that keeps no permissions (WITHOUT_PERMISSIONS, FAT say) where the
// runner is elevated: there the trees' DACL would keep no other program of
// the user from what the run starts elevated.
DWORD FindTreesFolder(std::string &folder);
const DWORD ON_A_NETWORK_DRIVE = ERROR_NETWORK_ACCESS_DENIED;
const DWORD WITHOUT_PERMISSIONS = ERROR_NO_SECURITY_ON_OBJECT;
// For tests alone: called with what Windows says of that folder's drive,
// which it may change, as Windows says it of a network share or of a FAT
// drive; Wine shows neither.
extern void (*TreesDriveRead)(bool &remote, bool &keepsPermissions);

// The handle held on that folder, and its path as FindTreesFolder gives
// it; null where it could not be opened, or its path would not lead a
// program's start there. A folder refused for its drive alone still takes
// the report.
HANDLE TreesFolder(std::string &folder);

// What the run's trees, its events and its report in the temporary folder
// grant, made once for the run: 0, or why it could not be made.
DWORD RunSecurity(PSECURITY_DESCRIPTOR &security);

// The first folder's name on a path that ends in a dot or a space, which a
// Win32 path drops; empty where there is none. FindTreesFolder refuses a
// temporary folder with one (ERROR_INVALID_NAME).
std::string DotOrSpaceEnd(const std::string &path);
// For tests alone: called with the path that GetTempPath gave, which it may
// change, as Windows may give it.
extern void (*TempPathGiven)(std::string &path);
// For tests alone: called with the Win32 path of each copy before a start,
// which it may change, as Windows may read it (see Tree::Ready).
extern void (*StartPathRead)(std::string &path);

// A tree with the launcher at its top, in a folder of its own under the
// temporary folder; removed with the object. Where a step of making it
// failed, fault says which and error holds Windows' code, and nothing more
// is made. Every folder and file that it makes has the owner and DACL of
// RunSecurity, and is held from then on, until the case has ended and the
// tree goes, so that no other program can rename, replace or write what
// the case starts.
struct Tree {
    Tree(const Deliverable &launcher, const std::string &folderName = "");
    // Places a program of the runner's folder at the launcher's target, and
    // beside it the settings that make it report and hold.
    bool PlaceTarget(const char *program, const ProbeSettings &settings = {});
    // True where the tree was made whole, and each copy's path leads to the
    // file held; else fault says why.
    bool Ready();
    // A folder below the tree's top, with its parents: 0, or the error.
    DWORD MakeFolder(const std::string &relative);
    // The probe's report in the top folder, read through the folder's handle.
    bool HasReport();
    Report ReadProbeReport();
    // Closes what the tree holds, so that it can be removed; called under
    // the lock, once the run is cut short and nothing is made any more.
    void LetGo();
    const Deliverable &launcher;
    std::string name;               // the root's name in the temporary folder, empty until made
    std::string root;               // the folder made for the tree, empty until made
    FolderId id;                    // the identity of that folder, set with root
    std::string top, exe, report, target;
    std::string program;            // the runner's file at the target, once placed
    std::string fault;
    DWORD error = 0;
    HANDLE hold = NULL;             // the probe runs until it is set, for a minute at most
    // Signalled once nothing can start a program from the tree any more: a
    // prompt of Windows' outlived its time, and a late "Yes" would start
    // what it asked for. Until then the tree is kept.
    HANDLE pending = NULL;
    ~Tree();

private:
    bool Made(DWORD failed, const std::string &what);
    bool Copy(const std::string &file, HANDLE folder, const std::string &name, const std::string &path);
    DWORD MakeFolders(const std::string &relative, HANDLE &last);
    std::vector<HeldHandle> holds;        // every folder and file made, the root first
    std::map<std::string, FolderId> copies;  // the identity of each copy, by its path
    std::map<std::string, HANDLE> folders;   // by path below the top, "" for the top itself
};


// The stand-in's process id, where its report names one; 0 where not.
DWORD ProbePid(const Report &report);

// The trees that could not be removed, for the report: a root that is no
// longer the folder made for it is named with that reason, and one whose
// removal ran out of time or entries with that; first those kept for a
// prompt that is still pending are removed if it has been answered.
const std::vector<std::string> &TreesLeft();

// Where the run is cut short (its console closed, the user logging off):
// releases every stand-in, removes every tree but those a prompt still
// holds, within limitMs, and makes no tree after. TreesLeft names those
// afterwards.
void ReleaseAndRemoveTrees(DWORD limitMs);

// For tests alone: called with each name before the event that holds a
// stand-in is made by it, where another program may take the name.
extern void (*HoldNameGap)(const std::string &name);

