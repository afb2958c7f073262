#include "trees.h"
#include <algorithm>
#include "runner_files.h"
#include "text.h"

static CRITICAL_SECTION &RunLock()
{
    static CRITICAL_SECTION lock;
    static bool made = (InitializeCriticalSection(&lock), true);
    (void)made;
    return lock;
}

Locked::Locked()
{
    EnterCriticalSection(&RunLock());
}

Locked::~Locked()
{
    LeaveCriticalSection(&RunLock());
}

static std::vector<std::string> &Left()
{
    static std::vector<std::string> left;
    return left;
}

static void AddLeft(const std::string &tree)
{
    Locked locked;
    Left().push_back(tree);
}

static std::vector<Tree *> &Living()
{
    static std::vector<Tree *> living;
    return living;
}

static bool cutShort = false;

void (*HoldNameGap)(const std::string &name);

// A name that no other program can foretell, and so make first.
static DWORD RandomName(std::string &name)
{
    HCRYPTPROV provider;
    DWORD random[4];
    if (!CryptAcquireContextW(&provider, NULL, NULL, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT))
        return GetLastError();
    bool made = CryptGenRandom(provider, sizeof(random), (BYTE *)random);
    DWORD error = GetLastError();
    CryptReleaseContext(provider, 0);
    if (!made)
        return error;
    char text[48];
    wsprintfA(text, "fieldtest-%08lx%08lx%08lx%08lx", random[0], random[1], random[2], random[3]);
    name = text;
    return 0;
}

// The first failure's error is kept: a later GetLastError would be another
// call's.
DWORD RunSecurity(PSECURITY_DESCRIPTOR &security)
{
    static const std::pair<PSECURITY_DESCRIPTOR, DWORD> made = [] {
        PSECURITY_DESCRIPTOR made = PrivateFolderSecurity();
        DWORD error = made ? 0 : GetLastError();
        return std::make_pair(made, made || error ? error : (DWORD)ERROR_INVALID_SECURITY_DESCR);
    }();
    security = made.first;
    return made.second;
}

// The event that holds a stand-in, which another program could set or
// reset, and so give a case a false verdict, were it open to it: it grants
// what the trees' folders grant, SYSTEM and Administrators (a stand-in
// that runs elevated, or as another administrator after their
// credentials), and the user where the runner is not elevated. An event
// that another program made first under the name is not the run's own:
// refused (ERROR_ALREADY_EXISTS).
static DWORD MakeHold(std::string &name, HANDLE &hold)
{
    PSECURITY_DESCRIPTOR security;
    if (DWORD error = RunSecurity(security))
        return error;
    if (DWORD error = RandomName(name))
        return error;
    if (HoldNameGap)
        HoldNameGap(name);
    SECURITY_ATTRIBUTES sa = {sizeof(sa), security, FALSE};
    SetLastError(0);
    hold = CreateEventW(&sa, TRUE, FALSE, Wide(name).c_str());
    DWORD error = GetLastError();
    if (hold && error == ERROR_ALREADY_EXISTS) {
        CloseHandle(hold);
        hold = NULL;
    }
    return hold ? 0 : error ? error : ERROR_INVALID_HANDLE;
}

// The temporary folder, opened once for the run: every tree is made,
// opened and removed relative to this handle, and the folders on its path
// are held, so that re-pointing a link above it changes nothing.
static struct {
    DWORD error = ERROR_NOT_READY;      // until it has been opened
    bool opened = false;
    HeldHandle folder;
    std::vector<HeldHandle> path;
    std::string given;                  // as GetTempPath gave it
    std::string final;                  // ends with a backslash, once resolved
} trees;

// Windows drops a trailing dot or space from each folder's name in a Win32
// path, by which programs are started, where a handle's final path keeps
// it: from "C:\Temp.\lt1", the launcher would start as "C:\Temp\lt1\...",
// from another folder, which another program may have filled. GetTempPath
// hands on a TMP of the form "\\?\C:\Temp.", which keeps the dot. Wine
// drops the dot from every path it gives, the final path too (FinalPath
// then finds that the path no longer leads to the folder held); the tests
// give the path through TempPathGiven.
void (*TempPathGiven)(std::string &path);

std::string DotOrSpaceEnd(const std::string &path)
{
    for (size_t start = 0; start < path.size();) {
        size_t end = std::min(path.find('\\', start), path.size());
        std::string name = path.substr(start, end - start);
        if (name != "." && name != ".." && !name.empty() && (name.back() == '.' || name.back() == ' '))
            return name;
        start = end + 1;
    }
    return "";
}

void (*TreesDriveRead)(bool &remote, bool &keepsPermissions);

// A network drive's server, not this Windows, says what a program starts
// from, whatever the holder of a copy read. Without permissions, the
// trees' DACL keeps no program of the user out; that matters only where
// the runner lends them a right they lack: elevated.
static DWORD DriveRefusal(HANDLE folder)
{
    bool remote = Remote(folder), keepsPermissions = KeepsPermissions(folder);
    if (TreesDriveRead)
        TreesDriveRead(remote, keepsPermissions);
    if (remote)
        return ON_A_NETWORK_DRIVE;
    return !keepsPermissions && Elevated() == "1" ? WITHOUT_PERMISSIONS : 0;
}

static DWORD OpenTreesFolder()
{
    wchar_t temp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, temp);
    if (!n)
        return GetLastError();
    if (n > MAX_PATH)
        return ERROR_FILENAME_EXCED_RANGE;
    trees.given = Utf8(temp);
    if (TempPathGiven)
        TempPathGiven(trees.given);
    std::string given = trees.given;
    if (given.size() > 3 && given.back() == '\\')
        given.pop_back();
    if (!DotOrSpaceEnd(given).empty())
        return ERROR_INVALID_NAME;
    DWORD error = OpenFolder(given, trees.folder);
    if (!error)
        error = FinalPath(trees.folder.Get(), given, trees.final, trees.path);
    if (error)
        return error;
    trees.final += trees.final.back() == '\\' ? "" : "\\";
    if (!DotOrSpaceEnd(trees.final).empty())
        return ERROR_INVALID_NAME;
    return DriveRefusal(trees.folder.Get());
}

DWORD FindTreesFolder(std::string &folder)
{
    Locked locked;
    if (!trees.opened) {
        trees.opened = true;
        trees.error = OpenTreesFolder();
    }
    folder = trees.final.empty() ? trees.given : trees.final;
    return trees.error;
}

HANDLE TreesFolder(std::string &folder)
{
    DWORD error = FindTreesFolder(folder);
    return !error || error == ON_A_NETWORK_DRIVE || error == WITHOUT_PERMISSIONS ? trees.folder.Get() : NULL;
}


// The names of the trees that this run made, in Windows' letter case.
static std::vector<std::string> &Ours()
{
    static std::vector<std::string> ours;
    return ours;
}


// A folder of its own directly in the temporary folder, which only the
// user, SYSTEM and Administrators may write to, and only the latter two
// where the runner is elevated. Called under the lock.
static DWORD MakeTreeFolder(std::string &name, FolderId &id, HeldHandle &folder)
{
    if (trees.error)
        return trees.error;
    PSECURITY_DESCRIPTOR security;
    if (DWORD error = RunSecurity(security))
        return error;
    DWORD error = MakeTempFolder(trees.folder.Get(), name, id, folder, security);
    if (!error)
        Ours().push_back(Lower(name));
    return error;
}

// Only a tree that this run made is ever removed: a name that went wrong
// must not take anything else with it.
static bool IsOurs(const std::string &name)
{
    std::string lower = Lower(name);
    Locked locked;
    for (const std::string &ours : Ours())
        if (ours == lower)
            return true;
    return false;
}

// What the removal of one tree may take: its trees hold a handful of
// entries, and a program that keeps adding them must not hold the run.
static const unsigned ENTRY_LIMIT = 10000;

// A tree's root as the run made it: its name in the temporary folder, its
// path, and the identity of the folder made there.
struct Root {
    std::string name, root;
    FolderId id;
};

// Removes a tree this run made; Windows may hold a file of a process that
// has just ended for a moment longer, so it tries again within limitMs. A
// root that is no longer the folder made for the tree, a link put in its
// place say, is left at once: no retry would make it ours again.
static void Remove(const Root &tree, DWORD limitMs)
{
    if (tree.name.empty() || !IsOurs(tree.name))
        return;
    Budget budget(limitMs, ENTRY_LIMIT);
    Removal removal = RemoveIn(trees.folder.Get(), tree.name, tree.id, budget);
    while (removal == Removal::LEFT && !budget.Spent()) {
        Sleep(200);
        removal = RemoveIn(trees.folder.Get(), tree.name, tree.id, budget);
    }
    if (removal == Removal::NOT_OURS)
        AddLeft(tree.root + " (no longer the folder this run made: left as it is)");
    else if (removal == Removal::LEFT && budget.entries == 0)
        AddLeft(tree.root + " (its removal stopped after " + std::to_string(ENTRY_LIMIT) + " entries)");
    else if (removal == Removal::LEFT)
        AddLeft(tree.root);
}

// A tree whose prompt is still pending, with what tells that it no longer
// is, and what it holds: a late "Yes" would start its launcher.
struct Kept {
    Root tree;
    HANDLE pending;
    std::vector<HeldHandle> holds;
};

static std::vector<Kept> &KeptForPrompts()
{
    static std::vector<Kept> kept;
    return kept;
}

static const char KEPT[] = " (kept: a prompt of Windows' for it may still be on screen; decline it)";

// Trees whose prompt has been answered since go now; at the end, the others
// are named.
static void Settle(bool end)
{
    std::vector<Kept> done;
    {
        Locked locked;
        std::vector<Kept> still;
        for (Kept &k : KeptForPrompts()) {
            bool pending = WaitForSingleObject(k.pending, 0) == WAIT_TIMEOUT;
            if (pending && end)
                Left().push_back(k.tree.root + KEPT);
            (pending ? still : done).push_back(std::move(k));
        }
        KeptForPrompts() = end ? std::vector<Kept>() : std::move(still);
    }
    for (Kept &k : done) {
        CloseHandle(k.pending);
        k.holds.clear();
        Remove(k.tree, 5000);
    }
}

const std::vector<std::string> &TreesLeft()
{
    Settle(true);
    return Left();
}

void ReleaseAndRemoveTrees(DWORD limitMs)
{
    std::vector<Root> roots;
    {
        Locked locked;
        cutShort = true;
        for (Tree *tree : Living()) {
            if (tree->hold)
                SetEvent(tree->hold);
            bool prompt = tree->pending && WaitForSingleObject(tree->pending, 0) == WAIT_TIMEOUT;
            if (prompt)
                Left().push_back(tree->root + KEPT);
            else if (!tree->name.empty())
                roots.push_back({tree->name, tree->root, tree->id});
            if (!prompt)
                tree->LetGo();
        }
    }
    for (const Root &root : roots)
        Remove(root, limitMs / roots.size());
}

bool Tree::Made(DWORD failed, const std::string &what)
{
    if (failed && fault.empty()) {
        error = failed;
        fault = what;
    }
    return fault.empty();
}

// Every folder and file of a tree is made with the trees' owner and DACL,
// as its root is: where a policy makes an object's creator its owner, an
// elevated runner's would otherwise be the user's, whose programs could
// then change its DACL. Called under the lock.
static DWORD MakeFileInTree(HANDLE folder, const std::string &name, const std::string &bytes, HeldHandle &held)
{
    PSECURITY_DESCRIPTOR security;
    if (cutShort)
        return ERROR_OPERATION_ABORTED;
    DWORD error = RunSecurity(security);
    return error ? error : MakeFileIn(folder, name, bytes, held, security);
}

static DWORD MakeFolderInTree(HANDLE parent, const std::string &name, HeldHandle &folder)
{
    PSECURITY_DESCRIPTOR security;
    DWORD error = RunSecurity(security);
    return error ? error : MakeFolderIn(parent, name, folder, security);
}

// Written from the bytes that the runner read and hashed, through a handle
// that made the file, and held from then on. A copy of a file from a disc
// or a download so carries neither its read-only attribute nor its mark
// of the web, for which the shell would ask before it elevates.
bool Tree::Copy(const std::string &file, HANDLE folder, const std::string &name, const std::string &path)
{
    const std::string *bytes = RunnerFile(file);
    if (!bytes)
        return Made(GetLastError(), "reading " + file + " beside the runner failed");
    Locked locked;
    HeldHandle held;
    DWORD failed = MakeFileInTree(folder, name, *bytes, held);
    if (!failed)
        failed = IdOf(held.Get(), copies[path]);
    if (!failed)
        holds.push_back(std::move(held));
    return Made(failed, "writing " + path + " failed");
}

// Windows starts a program by its Win32 path, which it may read otherwise
// than the handles that made the tree (see DotOrSpaceEnd): each copy's path
// must lead to the very file held. The open reads attributes alone, which
// breaks no opportunistic lock, and so waits for none.
void (*StartPathRead)(std::string &path);

bool Tree::Ready()
{
    for (const auto &copy : copies) {
        std::string path = copy.first;
        if (StartPathRead)
            StartPathRead(path);
        HANDLE file = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_EXISTING, 0, NULL);
        FolderId found;
        DWORD error = file == INVALID_HANDLE_VALUE ? GetLastError() : IdOf(file, found);
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!error && !(found == copy.second))
            error = ERROR_FILE_INVALID;
        if (!Made(error, "the path " + copy.first + " does not lead to the file written there"))
            return false;
    }
    return fault.empty();
}

// Each folder is made in the one above it, and held; those made before are
// taken again. None is made once the run is cut short: it would outlive it.
DWORD Tree::MakeFolders(const std::string &relative, HANDLE &last)
{
    Locked locked;
    if (cutShort)
        return ERROR_OPERATION_ABORTED;
    last = folders[""];
    for (size_t start = 0; start < relative.size();) {
        size_t end = relative.find('\\', start);
        end = end == std::string::npos ? relative.size() : end;
        std::string path = relative.substr(0, end);
        auto found = folders.find(Lower(path));
        if (found == folders.end()) {
            HeldHandle folder;
            if (DWORD failed = MakeFolderInTree(last, relative.substr(start, end - start), folder))
                return failed;
            found = folders.emplace(Lower(path), folder.Get()).first;
            holds.push_back(std::move(folder));
        }
        last = found->second;
        start = end + 1;
    }
    return 0;
}

DWORD Tree::MakeFolder(const std::string &relative)
{
    HANDLE folder;
    return MakeFolders(relative, folder);
}

Tree::Tree(const Deliverable &launcher, const std::string &folderName) : launcher(launcher)
{
    Settle(false);
    {
        Locked locked;
        if (!Made(cutShort ? ERROR_OPERATION_ABORTED : 0, "the run was cut short"))
            return;
        Living().push_back(this);
        HeldHandle folder;
        if (!Made(MakeTreeFolder(name, id, folder), "no folder could be made in the temporary folder " + trees.final))
            return;
        root = trees.final + name;
        folders[""] = folder.Get();
        holds.push_back(std::move(folder));
    }
    HANDLE topFolder;
    top = folderName.empty() ? root : root + "\\" + folderName;
    exe = top + "\\" + launcher.name + ".exe";
    report = top + "\\report.txt";
    target = top + "\\" + launcher.target;
    if (Made(MakeFolders(folderName, topFolder), "the folder " + top + " could not be made")) {
        folders[""] = topFolder;
        Copy(std::string(launcher.name) + ".exe", topFolder, std::string(launcher.name) + ".exe", exe);
    }
}

void Tree::LetGo()
{
    folders.clear();
    holds.clear();
}

bool Tree::HasReport()
{
    Locked locked;
    return !cutShort && folders.count("") && ExistsIn(folders[""], "report.txt");
}

Report Tree::ReadProbeReport()
{
    std::string bytes;
    Locked locked;
    if (!cutShort && folders.count(""))
        ReadFileIn(folders[""], "report.txt", bytes, 65536);   // ignore errors: an empty report names no process
    return ParseReport(bytes);
}

// The probe's process id, where its report names one; the report is the
// probe's to write, and anyone's to rewrite.
DWORD ProbePid(const Report &report)
{
    auto pid = report.find("pid");
    unsigned long long n = 0;
    return pid != report.end() && ParseUnsigned(pid->second, 0xFFFFFFFFull, n) ? (DWORD)n : 0;
}


static void WaitForProbe(Tree &tree)
{
    DWORD pid = ProbePid(tree.ReadProbeReport());
    HANDLE probe = pid ? OpenProcess(SYNCHRONIZE, FALSE, pid) : NULL;
    if (probe) {
        WaitForSingleObject(probe, WAIT_LIMIT_MS);
        CloseHandle(probe);
    }
}

// A probe still running would keep its file, and the tree with it. A tree
// whose prompt is still pending is kept, and held, until it has been
// answered. The tree stays listed as living until it is gone, so that a
// run cut short meanwhile finishes its removal. Nothing may escape.
Tree::~Tree()
{
    try {
        if (hold) {
            SetEvent(hold);
            WaitForProbe(*this);
        }
        bool kept = false;
        {
            Locked locked;
            folders.clear();
            kept = pending && WaitForSingleObject(pending, 0) == WAIT_TIMEOUT && !name.empty();
            if (kept)
                KeptForPrompts().push_back({{name, root, id}, pending, std::move(holds)});
            holds.clear();
        }
        if (!kept) {
            if (pending)
                CloseHandle(pending);
            Remove({name, root, id}, 5000);
        }
        pending = NULL;
    } catch (...) {
        // ignore errors: a tree that could not be removed is named no worse than left
    }
    Locked locked;
    for (size_t i = 0; i < Living().size(); i++)
        if (Living()[i] == this)
            Living().erase(Living().begin() + i);
    if (hold)
        CloseHandle(hold);
}

// UTF-16 with its byte-order mark, which the profile functions read as
// such, so that a folder of any name comes through.
bool Tree::PlaceTarget(const char *program, const ProbeSettings &probe)
{
    // The launchers name their targets by paths that Windows completes to
    // MAX_PATH characters at most; Wine, and a Windows that allows long
    // paths, would make a deeper tree that the launcher cannot start from.
    if (fault.empty() && Wide(target).size() >= MAX_PATH)
        Made(ERROR_FILENAME_EXCED_RANGE, "the path " + target + " would be longer than Windows allows a program's");
    // A target may lie in the top folder itself, where it has no folder of its own.
    std::string relative = launcher.target;
    size_t slash = relative.find_last_of('\\');
    std::string folder = slash == std::string::npos ? "" : relative.substr(0, slash),
                file = relative.substr(slash + 1);
    HANDLE targetFolder;
    if (!fault.empty() ||
        !Made(MakeFolders(folder, targetFolder), "the folder " + top + "\\" + folder + " could not be made") ||
        !Copy(program, targetFolder, file, target))
        return false;
    this->program = program;
    std::string name;
    if (!Made(MakeHold(name, hold), "no event of the run's own could be made to hold the stand-in"))
        return false;
    std::wstring settings = L"\xFEFF[environment]\r\nPROBE_REPORT=" + Wide(report) + L"\r\nPROBE_HOLD=" +
                            Wide(name) + L"\r\nPROBE_EXIT=" + std::to_wstring(probe.exitCode) + L"\r\n";
    if (probe.holdInThread)
        settings += L"PROBE_HOLD_IN_THREAD=1\r\n";
    std::string ini = file.substr(0, file.find_last_of('.')) + ".ini";
    HeldHandle held;
    DWORD failed;
    {
        Locked locked;
        failed = MakeFileInTree(targetFolder, ini,
                                std::string((const char *)settings.data(), settings.size() * sizeof(wchar_t)), held);
        if (!failed)
            holds.push_back(std::move(held));
    }
    return Made(failed, "writing " + top + "\\" + folder + "\\" + ini + " failed");
}
