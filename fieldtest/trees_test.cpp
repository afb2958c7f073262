// The removal of the runner's trees and of the tests' temporary folders:
// only the folders that the run made, never anything through a link, and
// never a name that another process took meanwhile.
//
// The tests themselves look and act by path on purpose: they play the other
// program, or the person, that finds the trees by their names. Their folders
// are their own, and a path that names something else from one call to the
// next can only make a test fail; nothing here removes by path.
#include <gtest/gtest.h>
#include <functional>
#include <set>
#include "text.h"
#include "trial.h"
#include <sddl.h>

static bool Named(const std::string &entry)
{
    for (const std::string &left : TreesLeft())
        if (left == entry)
            return true;
    return false;
}

static std::string NoLongerOurs(const std::string &root)
{
    return root + " (no longer the folder this run made: left as it is)";
}

// The names in a folder, without "." and "..".
static std::set<std::string> Names(const std::string &folder)
{
    std::set<std::string> names;
    WIN32_FIND_DATAW fd;
    HANDLE find = FindFirstFileW(Wide(folder + "\\*").c_str(), &fd);
    if (find == INVALID_HANDLE_VALUE)
        return names;
    do {
        std::string name = Utf8(fd.cFileName);
        if (name != "." && name != "..")
            names.insert(name);
    } while (FindNextFileW(find, &fd));
    FindClose(find);
    return names;
}

// Every file under a folder with its bytes, by its path below the folder.
static void Snapshot(const std::string &folder, const std::string &below, std::map<std::string, std::string> &files)
{
    for (const std::string &name : Names(folder)) {
        std::string path = folder + "\\" + name;
        if (GetFileAttributesW(Wide(path).c_str()) & FILE_ATTRIBUTE_DIRECTORY)
            Snapshot(path, below + name + "\\", files);
        else
            files[below + name] = ReadFileBytes(path);
    }
}

static std::map<std::string, std::string> Snapshot(const std::string &folder)
{
    std::map<std::string, std::string> files;
    Snapshot(folder, "", files);
    return files;
}

// Whether path names, by its name and not through a link, the folder that
// id names: what another program, or a person, would find there. The tests
// look by path on purpose, as such a program does; two calls may see two
// folders, which can only make a test fail, never remove anything.
static bool IsFolder(const std::string &path, const FolderId &id)
{
    HANDLE folder = CreateFileW(Wide(path).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                NULL, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, NULL);
    if (folder == INVALID_HANDLE_VALUE)
        return false;
    FolderId found;
    bool same = !IdOf(folder, found) && found == id;
    CloseHandle(folder);
    DWORD attributes = GetFileAttributesW(Wide(path).c_str());
    return same && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT);
}

static std::string Parent(const std::string &path)
{
    return path.substr(0, path.find_last_of('\\'));
}

static std::string Leaf(const std::string &path)
{
    return path.substr(path.find_last_of('\\') + 1);
}

// The tree code's removal of the folder at path, its parent opened by path
// as the tests know it.
Removal RemoveAt(const std::string &path, const FolderId &id)
{
    HeldHandle parent;
    if (OpenFolder(Parent(path), parent))
        return Removal::LEFT;
    Budget budget(5000, 10000);
    return RemoveIn(parent.Get(), Leaf(path), id, budget);
}

// The temporary folder holds only the trees of the run; nothing else is
// ever removed, and a tree that could not be made leaves nothing.
TEST(Trees, LieInTheTemporaryFolderAndGoWithTheirObjects)
{
    std::string folder, root;
    ASSERT_EQ(FindTreesFolder(folder), 0u);
    {
        Tree tree(DELIVERABLES[0], "deeper");
        ASSERT_EQ(tree.fault, "");
        root = tree.root;
        EXPECT_EQ(Lower(root).rfind(Lower(folder), 0), 0u) << root;
        EXPECT_EQ(root.find('\\', folder.size()), std::string::npos) << root;
        EXPECT_TRUE(Exists(tree.exe));
        EXPECT_TRUE(IsFolder(root, tree.id));
    }
    EXPECT_FALSE(Exists(root));
    EXPECT_FALSE(Named(root));
    // Named, but not made by this run: a tree object that points at it
    // must leave it.
    TempDir foreign;
    ASSERT_NE(foreign.path, "");
    {
        Tree tree(DELIVERABLES[0]);
        tree.LetGo();
        EXPECT_EQ(RemoveAt(tree.root, tree.id), Removal::GONE);
        tree.name = foreign.name;
        tree.id = foreign.id;
    }
    EXPECT_TRUE(Exists(foreign.path));
}

// While a case can still start what a tree holds, no other program can
// write, rename, delete or replace it, nor any folder on its path; and
// what it holds is what the runner read beside itself.
TEST(Trees, HoldWhatTheyRun)
{
    std::string folder;
    ASSERT_EQ(FindTreesFolder(folder), 0u);
    Tree tree(DELIVERABLES[0], "deeper");
    ASSERT_TRUE(tree.PlaceTarget("probe.exe"));
    EXPECT_EQ(ReadFileBytes(tree.exe), ReadFileBytes(ModuleDir() + "\\startproduct.exe"));
    EXPECT_EQ(ReadFileBytes(tree.target), ReadFileBytes(ModuleDir() + "\\probe.exe"));
    std::string ini = tree.target.substr(0, tree.target.find_last_of('.')) + ".ini";
    std::vector<std::string> files = {tree.exe, tree.target, ini};
    for (const std::string &file : files) {
        SCOPED_TRACE(file);
        HANDLE writer = CreateFileW(Wide(file).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, 0, NULL);
        EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
        if (writer != INVALID_HANDLE_VALUE)
            CloseHandle(writer);
        // By path, as another program would try it: each call must fail.
        EXPECT_FALSE(DeleteFileW(Wide(file).c_str()));
        EXPECT_FALSE(MoveFileW(Wide(file).c_str(), Wide(file + "-aside").c_str()));
    }
    for (std::string path = Parent(tree.target); path.size() >= folder.size(); path = Parent(path)) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(MoveFileW(Wide(path).c_str(), Wide(path + "-aside").c_str()));
    }
    // A program may still read and run them, and start in their folders.
    EXPECT_EQ(StartTarget(tree), 0u);
}

// A root is made with a DACL of its own, protected from what the temporary
// folder would hand down: SYSTEM and Administrators, and the user unless the
// runner runs elevated; and with its owner named, Administrators where the
// runner runs elevated, else the user. (Wine keeps no DACL that a folder is
// made with, and shows one of the Unix owner's: what is made is read here,
// not the folder.)
TEST(Trees, HaveADaclOfTheirOwn)
{
    PSECURITY_DESCRIPTOR security = PrivateFolderSecurity();
    ASSERT_NE(security, nullptr);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = NULL;
    GetSecurityDescriptorControl(security, &control, &revision);
    EXPECT_TRUE(control & SE_DACL_PROTECTED);
    ASSERT_TRUE(GetSecurityDescriptorDacl(security, &present, &dacl, &defaulted) && present && dacl);
    std::set<std::string> granted;
    for (DWORD i = 0; i < dacl->AceCount; i++) {
        ACCESS_ALLOWED_ACE *ace;
        LPWSTR sid;
        if (GetAce(dacl, i, (void **)&ace) && ace->Header.AceType == ACCESS_ALLOWED_ACE_TYPE &&
            ConvertSidToStringSidW(&ace->SidStart, &sid)) {
            EXPECT_EQ(ace->Mask, (DWORD)FILE_ALL_ACCESS);
            EXPECT_EQ(ace->Header.AceFlags, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE);
            granted.insert(Utf8(sid));
            LocalFree(sid);
        }
    }
    PSID owner = NULL;
    LPWSTR ownerSid = NULL;
    ASSERT_TRUE(GetSecurityDescriptorOwner(security, &owner, &defaulted) && owner &&
                ConvertSidToStringSidW(owner, &ownerSid));
    std::string ownedBy = Utf8(ownerSid);
    LocalFree(ownerSid);
    LocalFree(security);
    std::set<std::string> expected = {"S-1-5-18", "S-1-5-32-544"};
    std::string expectedOwner = "S-1-5-32-544";
    if (Elevated() != "1") {
        std::string user = TokenInformation(TokenUser);
        LPWSTR sid;
        ASSERT_TRUE(ConvertSidToStringSidW(((TOKEN_USER *)&user[0])->User.Sid, &sid));
        expectedOwner = Utf8(sid);
        LocalFree(sid);
        expected.insert(expectedOwner);
    }
    EXPECT_EQ(granted, expected);
    EXPECT_EQ(ownedBy, expectedOwner);
}

// FAT gives a file the place of its name in its folder for its identity
// (fastfat), so that a rename to a name of another length moves it: here,
// a file's identity is its path's. A file that is not renamed, and a
// folder, keep theirs, as they do there.
static void AsFatGivesIt(HANDLE handle, FolderId &id)
{
    BY_HANDLE_FILE_INFORMATION info;
    std::vector<char> buffer(sizeof(FILE_NAME_INFO) + 32768 * sizeof(wchar_t));
    auto name = (FILE_NAME_INFO *)buffer.data();
    if (!GetFileInformationByHandle(handle, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
        !GetFileInformationByHandleEx(handle, FileNameInfo, name, (DWORD)buffer.size()))
        return;
    size_t place = std::hash<std::string>()(Lower(Utf8(std::wstring(name->FileName, name->FileNameLength / 2))));
    id.indexHigh = (DWORD)(place >> 16);
    id.indexLow = (DWORD)place;
}

// The copies of a tree, each made under a name of its own and renamed, are
// held and started where identities move with their names, as on a FAT
// drive, which Wine cannot show: IdRead plays one.
TEST(Trees, HoldTheirCopiesWhereIdentitiesMoveWithTheirNames)
{
    struct AsOnFat {
        AsOnFat() { IdRead = AsFatGivesIt; }
        ~AsOnFat() { IdRead = nullptr; }
    } fat;
    for (const Deliverable &launcher : DELIVERABLES) {
        SCOPED_TRACE(launcher.name);
        Tree tree(launcher, "deeper");
        EXPECT_TRUE(tree.PlaceTarget("probe.exe")) << tree.fault << " (" << tree.error << ")";
        EXPECT_EQ(StartTarget(tree), 0u) << tree.fault;
    }
}

static std::string Sddl(PSECURITY_DESCRIPTOR security)
{
    LPWSTR text = NULL;
    SECURITY_INFORMATION what = OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;
    if (!security || !ConvertSecurityDescriptorToStringSecurityDescriptorW(security, SDDL_REVISION_1, what, &text, NULL))
        return "(none)";
    std::string sddl = Utf8(text);
    LocalFree(text);
    return sddl;
}

// Every folder and file of a tree is made with the trees' owner and DACL,
// not its root alone: where a policy makes an object's creator its owner,
// an elevated runner's would be the user's, whose programs could change
// its DACL. (Wine keeps neither the owner nor the DACL that an entry is
// made with: what each is made with is read through Making.)
TEST(Trees, MakeEveryEntryWithTheirOwnerAndDacl)
{
    static std::vector<std::pair<std::string, std::string>> made;
    made.clear();
    Making = [](const std::string &name, PSECURITY_DESCRIPTOR security) { made.push_back({name, Sddl(security)}); };
    std::set<std::string> folders = {"deeper"};
    {
        Tree tree(DELIVERABLES[1], "deeper");
        bool placed = tree.PlaceTarget("probe.exe");
        Making = nullptr;
        ASSERT_TRUE(placed) << tree.fault;
        folders.insert(tree.name);
        std::string target = tree.launcher.target;
        for (size_t end = target.find('\\'); end != std::string::npos; end = target.find('\\', end + 1))
            folders.insert(Leaf(target.substr(0, end)));
    }
    PSECURITY_DESCRIPTOR security;
    ASSERT_EQ(RunSecurity(security), 0u);
    std::string expected = Sddl(security);
    ASSERT_NE(expected.find("O:"), std::string::npos);
    std::set<std::string> madeFolders;
    int files = 0;
    for (const auto &entry : made) {
        EXPECT_EQ(entry.second, expected) << entry.first;
        bool file = entry.first.size() > 4 && entry.first.compare(entry.first.size() - 4, 4, ".tmp") == 0;
        files += file;
        if (!file)
            madeFolders.insert(entry.first);
    }
    EXPECT_EQ(madeFolders, folders);
    EXPECT_EQ(files, 3) << "the launcher, the stand-in and its settings";
}

// A name that another program took before the file was made is left to
// it, untouched.
TEST(MakeFileIn, LeavesANameAnotherTook)
{
    TempDir dir;
    ASSERT_NE(dir.path, "");
    ASSERT_TRUE(WriteFileBytes(dir.path + "\\taken.exe", "another's"));
    HeldHandle folder, file;
    ASSERT_EQ(OpenFolder(dir.path, folder), 0u);
    EXPECT_NE(MakeFileIn(folder.Get(), "taken.exe", "ours", file), 0u);
    EXPECT_EQ(file.Get(), (HANDLE)NULL);
    EXPECT_EQ(ReadFileBytes(dir.path + "\\taken.exe"), "another's");
    EXPECT_EQ(MakeFileIn(folder.Get(), "free.exe", "ours", file), 0u);
    EXPECT_EQ(ReadFileBytes(dir.path + "\\free.exe"), "ours");
}

// An outside file, which another program links into a tree by a hard link
// of its own; its folder is removed with the object. Its attributes are
// read and set only through a handle found to be the file made: the name
// lies in the temporary folder, where another program could point it at a
// file of its choosing. No handle is held between, for one open would
// change what the tests show of the name's replacement and removal.
struct Outside {
    Outside()
    {
        file = dir.path + "\\kept.txt";
        if (!dir.path.empty() && WriteFileBytes(file, "outside"))
            made = !IdOf(Open(FILE_READ_ATTRIBUTES).Get(), id);
    }
    bool LinkAt(const std::string &link) { return CreateHardLinkW(Wide(link).c_str(), Wide(file).c_str(), NULL); }
    DWORD Attributes()
    {
        HeldHandle held = Opened(FILE_READ_ATTRIBUTES);
        BY_HANDLE_FILE_INFORMATION info;
        return held.Get() && GetFileInformationByHandle(held.Get(), &info) ? info.dwFileAttributes
                                                                           : INVALID_FILE_ATTRIBUTES;
    }
    bool SetAttributes(DWORD attributes)
    {
        HeldHandle held = Opened(FILE_READ_ATTRIBUTES | FILE_WRITE_ATTRIBUTES);
        FILE_BASIC_INFO basic = {};   // times of 0 stay as they are
        basic.FileAttributes = attributes;
        return held.Get() && SetFileInformationByHandle(held.Get(), FileBasicInfo, &basic, sizeof(basic));
    }
    TempDir dir;
    std::string file;
    FolderId id;
    bool made = false;

private:
    HeldHandle Open(DWORD access)
    {
        HANDLE handle = CreateFileW(Wide(file).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    NULL, OPEN_EXISTING, 0, NULL);
        return HeldHandle(handle == INVALID_HANDLE_VALUE ? NULL : handle);
    }
    // The file made, or none.
    HeldHandle Opened(DWORD access)
    {
        HeldHandle held = Open(access);
        FolderId found;
        return held.Get() && !IdOf(held.Get(), found) && found == id ? std::move(held) : HeldHandle();
    }
};

// Plays another program that acts on the name that MakeFileIn writes
// while no handle of its holds it: at the first chance it puts a hard link
// to the outside file there, the file made renamed aside; or first it
// opens the file made to write, so that it cannot be held, and at the next
// chance, in the pause before another try, it puts the link there.
static struct {
    Outside *outside = nullptr;
    std::string folder;
    int swapAt = 0, chances = 0;
    HANDLE writer = NULL;
} swapper;

static void Swap(HANDLE, const std::string &name)
{
    std::string path = swapper.folder + "\\" + name;
    if (++swapper.chances == swapper.swapAt - 1)
        swapper.writer = CreateFileW(Wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                     NULL, OPEN_EXISTING, 0, NULL);
    if (swapper.chances != swapper.swapAt)
        return;
    if (swapper.writer)
        CloseHandle(swapper.writer);
    swapper.writer = NULL;
    EXPECT_TRUE(MoveFileW(Wide(path).c_str(), Wide(path + "-aside").c_str()));
    EXPECT_TRUE(swapper.outside->LinkAt(path));
}

TEST(MakeFileIn, WritesNothingThroughANameThatAnotherSwapped)
{
    const struct {
        const char *what;
        int swapAt;
    } cases[] = {
        {"the name swapped before the file is held", 1},
        {"the holder's open made to fail, the name swapped in the pause", 2},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        Outside outside;
        ASSERT_TRUE(outside.made);
        HeldHandle folder, file;
        ASSERT_EQ(OpenFolder(dir.path, folder), 0u);
        swapper = {&outside, dir.path, c.swapAt, 0, NULL};
        FileNameGap = Swap;
        DWORD error = MakeFileIn(folder.Get(), "ours.exe", "ours", file);
        FileNameGap = nullptr;
        EXPECT_GT(swapper.chances, c.swapAt) << "it tried again";
        EXPECT_EQ(ReadFileBytes(outside.file), "outside");
        ASSERT_EQ(error, 0u);
        FolderId held;
        ASSERT_EQ(IdOf(file.Get(), held), 0u);
        EXPECT_FALSE(held == outside.id);
        EXPECT_EQ(ReadFileBytes(dir.path + "\\ours.exe"), "ours");
        EXPECT_EQ(Names(dir.path), (std::set<std::string>{"ours.exe", "ours.exe-aside"})) << "no new name is left";
    }
}

// A report's name, where another program put a hard link to an outside
// file, a file of its own, or a folder: the first two are replaced as
// names, the last is refused, and no new name is left either way.
TEST(ReplaceFileIn, ReplacesWhatIsAtTheNameAsAName)
{
    TempDir dir;
    Outside outside;
    ASSERT_TRUE(outside.made);
    HeldHandle folder;
    ASSERT_EQ(OpenFolder(dir.path, folder), 0u);
    std::string report = dir.path + "\\report.txt";
    ASSERT_TRUE(outside.LinkAt(report));
    EXPECT_EQ(ReplaceFileIn(folder.Get(), "report.txt", "the first report"), 0u);
    EXPECT_EQ(ReadFileBytes(outside.file), "outside");
    EXPECT_EQ(ReadFileBytes(report), "the first report");
    EXPECT_EQ(ReplaceFileIn(folder.Get(), "report.txt", "the second"), 0u);
    EXPECT_EQ(ReadFileBytes(report), "the second");
    EXPECT_EQ(Names(dir.path), std::set<std::string>{"report.txt"});
    // Another program's folder at a report's name, in the test's own folder.
    ASSERT_TRUE(CreateDirectoryW(Wide(dir.path + "\\folder").c_str(), NULL));
    EXPECT_NE(ReplaceFileIn(folder.Get(), "folder", "a report"), 0u);
    EXPECT_EQ(Names(dir.path), (std::set<std::string>{"folder", "report.txt"}));
    EXPECT_EQ(Names(dir.path + "\\folder"), std::set<std::string>{});
}

// A hard link to a read-only outside file, planted in a tree: the file's
// attributes are every link's, and it stays read-only whether the link
// goes or, where Windows cannot remove it so, is left. The tree's own
// read-only files go.
TEST(RemoveIn, LeavesAFileLinkedFromOutsideAsItWas)
{
    Outside outside;
    ASSERT_TRUE(outside.made);
    ASSERT_TRUE(outside.SetAttributes(FILE_ATTRIBUTE_READONLY));
    DWORD attributes = outside.Attributes();
    std::string path;
    FolderId id;
    Removal removal;
    {
        TempDir tree;
        path = tree.path;
        id = tree.id;
        ASSERT_TRUE(MakeDirs(path + "\\deeper"));
        // Made read-only as a new file, so that no name another program
        // put there takes the attribute.
        HeldHandle own(CreateFileW(Wide(path + "\\deeper\\own.txt").c_str(), GENERIC_WRITE, 0, NULL, CREATE_NEW,
                                   FILE_ATTRIBUTE_READONLY, NULL));
        DWORD written = 0;
        ASSERT_TRUE(own.Get() != INVALID_HANDLE_VALUE && WriteFile(own.Get(), "own", 3, &written, NULL));
        own.Close();
        ASSERT_TRUE(outside.LinkAt(path + "\\deeper\\link.txt"));
        removal = RemoveAt(path, id);
        tree.name.clear();
    }
    EXPECT_EQ(outside.Attributes(), attributes);
    EXPECT_EQ(ReadFileBytes(outside.file), "outside");
    if (removal == Removal::LEFT)
        EXPECT_EQ(Names(path + "\\deeper"), std::set<std::string>{"link.txt"});
    else
        EXPECT_EQ(removal, Removal::GONE);
    outside.SetAttributes(FILE_ATTRIBUTE_NORMAL);   // ignore errors: the folder's removal says
    EXPECT_EQ(RemoveAt(path, id), Removal::GONE);
}

// Plays another program's oplock, being broken, for the first opens.
static struct {
    int breaks = 0, opens = 0;
} oplock;

static void Oplocked(LONG &status)
{
    if (oplock.opens++ < oplock.breaks)
        status = STATUS_OPLOCK_BREAK_IN_PROGRESS;
}

// An open that finds another's oplock being broken does not wait for it:
// it tries again, a bounded number of times, and then the file is busy.
// (Wine has no oplocks: Windows reports one so to an open that asks.)
TEST(Opens, WhereAnOplockIsBrokenTryAgainABoundedNumberOfTimes)
{
    TempDir dir;
    ASSERT_NE(dir.path, "");
    ASSERT_TRUE(WriteFileBytes(dir.path + "\\file.txt", "bytes"));
    HeldHandle base;
    ASSERT_EQ(OpenFolder(dir.path, base), 0u);
    const struct {
        const char *what;
        std::function<DWORD()> open;
    } opens[] = {
        {"a folder by its path", [&] { HeldHandle folder; return OpenFolder(dir.path, folder); }},
        {"a file by its path", [&] { HeldHandle file; return OpenForReading(dir.path + "\\file.txt", file); }},
        {"a file in a held folder", [&] { std::string bytes; return ReadFileIn(base.Get(), "file.txt", bytes); }},
    };
    // More breaks than the bound stand for an oplock that is never let go.
    for (int breaks : {0, 2, OPLOCK_TRIES - 1, OPLOCK_TRIES, 3 * OPLOCK_TRIES})
        for (const auto &o : opens) {
            SCOPED_TRACE(std::string(o.what) + ", breaks: " + std::to_string(breaks));
            oplock = {breaks, 0};
            OpenOutcome = Oplocked;
            DWORD error = o.open();
            OpenOutcome = nullptr;
            EXPECT_EQ(oplock.opens, std::min(breaks + 1, OPLOCK_TRIES));
            EXPECT_EQ(error, breaks < OPLOCK_TRIES ? 0u : (DWORD)ERROR_SHARING_VIOLATION);
        }
}

// A folder that another program puts in the place of a tree's root, the
// root renamed aside once it is no longer held, is left as it is; the
// folder made goes by its identity, under any name.
TEST(RemoveIn, ANameNoLongerTheFolderMadeIsLeft)
{
    TempDir other;
    ASSERT_NE(other.path, "");
    std::string path, aside;
    FolderId id;
    {
        TempDir dir;
        ASSERT_NE(dir.path, "");
        path = dir.path;
        id = dir.id;
        aside = path + "-aside";
        ASSERT_TRUE(WriteFileBytes(path + "\\ours.txt", "ours"));
        ASSERT_TRUE(MoveFileW(Wide(path).c_str(), Wide(aside).c_str()));
        ASSERT_TRUE(MoveFileW(Wide(other.path).c_str(), Wide(path).c_str()));
        other.path = path;
        other.name = Leaf(path);
        ASSERT_TRUE(WriteFileBytes(path + "\\another's.txt", "kept"));
    }
    EXPECT_EQ(ReadFileBytes(path + "\\another's.txt"), "kept");
    EXPECT_EQ(ReadFileBytes(aside + "\\ours.txt"), "ours");
    EXPECT_EQ(RemoveAt(aside, id), Removal::GONE);
    EXPECT_FALSE(Exists(aside));
}

// Read-only files, nested folders: all of the folder that the identity
// names goes; under any other identity, or by a name that is no single
// name, nothing does. A removal stops once it has spent its entries.
TEST(RemoveIn, OnlyTheFolderThatItsIdentityNames)
{
    TempDir dir, other;
    ASSERT_NE(dir.path, "");
    ASSERT_NE(other.path, "");
    std::string file = dir.path + "\\a\\b\\read-only.txt";
    ASSERT_TRUE(MakeDirs(dir.path + "\\a\\b"));
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    for (const FolderId &wrong : {other.id, FolderId()}) {
        EXPECT_EQ(RemoveAt(dir.path, wrong), Removal::NOT_OURS);
        EXPECT_EQ(ReadFileBytes(file), "x");
    }
    for (const char *name : {"", ".", "..", "a\\b", "a/b"}) {
        Budget budget(5000, 100);
        EXPECT_NE(RemoveIn(dir.base.Get(), name, dir.id, budget), Removal::GONE) << name;
    }
    Budget small(5000, 2);
    EXPECT_EQ(RemoveIn(dir.base.Get(), dir.name, dir.id, small), Removal::LEFT);
    EXPECT_TRUE(Exists(dir.path));
    EXPECT_EQ(RemoveAt(dir.path, dir.id), Removal::GONE);
    EXPECT_FALSE(Exists(dir.path));
    EXPECT_EQ(RemoveAt(dir.path, dir.id), Removal::GONE) << "nothing is left of it";
}

// Plays another process that takes the names that MakeTempFolder is about
// to use, by a file or a folder of its own, as many times as it is told.
static struct {
    int takes = 0;
    bool folder = false;
    std::string base;
    std::vector<std::string> taken;
} taker;

static void Take(HANDLE, const std::string &name)
{
    if (taker.takes-- <= 0)
        return;
    std::string path = taker.base + "\\" + name;
    bool made = taker.folder ? CreateDirectoryW(Wide(path).c_str(), NULL) : WriteFileBytes(path, "another's");
    if (made)
        taker.taken.push_back(path);
}

TEST(MakeTempFolder, LeavesANameThatAnotherProcessTookAndTriesAnother)
{
    TempDir dir;
    ASSERT_NE(dir.path, "");
    HeldHandle base;
    ASSERT_EQ(OpenFolder(dir.path, base), 0u);
    taker.base = dir.path;
    const struct {
        const char *what;
        bool folder;
        int takes;
        DWORD error;
    } cases[] = {
        {"one name, by a file", false, 1, 0},
        {"one name, by a folder", true, 1, 0},
        {"three names in turn", false, 3, 0},
        {"every name: a bounded number of tries", false, 1000, ERROR_ALREADY_EXISTS},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        taker.takes = c.takes;
        taker.folder = c.folder;
        taker.taken.clear();
        TempNameGap = Take;
        std::string name;
        FolderId id;
        HeldHandle made;
        DWORD error = MakeTempFolder(base.Get(), name, id, made);
        TempNameGap = nullptr;
        made.Close();
        EXPECT_EQ(error, c.error);
        if (c.error) {
            EXPECT_GT(taker.taken.size(), 1u) << "another name was tried";
            EXPECT_LT(taker.taken.size(), (size_t)c.takes) << "the tries are bounded";
            EXPECT_EQ(name, "");
        } else {
            EXPECT_EQ(taker.taken.size(), (size_t)c.takes);
            EXPECT_TRUE(IsFolder(dir.path + "\\" + name, id)) << name;
        }
        for (const std::string &path : taker.taken) {
            EXPECT_NE(Lower(Leaf(path)), Lower(name));
            if (c.folder)
                EXPECT_EQ(GetFileAttributesW(Wide(path).c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY) << path;
            else
                EXPECT_EQ(ReadFileBytes(path), "another's") << path;
        }
    }
}

// Links are planted by Unix programs that Wine runs: FIELDTEST_UNIX_TOOLS
// names their folder (Z:\bin, say), and FIELDTEST_OUTSIDE a folder with
// files outside every tree, which the links point at; fieldtest/links sets
// both. Windows names are made Unix ones by Wine's own function.
struct LinkPlanter {
    LinkPlanter();
    bool Plant(const std::string &link, const std::string &target = "");
    bool Remove(const std::string &link);
    bool Move(const std::string &from, const std::string &to);
    std::string tools, outside, skip;

private:
    bool Run(const char *tool, const std::string &arguments, const std::string &path, DWORD attributes);
    std::string UnixName(const std::string &path);
    char *(CDECL *unixName)(LPCWSTR) = nullptr;
};

static std::string Variable(const char *name)
{
    wchar_t value[MAX_PATH];
    DWORD n = GetEnvironmentVariableW(Wide(name).c_str(), value, MAX_PATH);
    return n && n < MAX_PATH ? Utf8(value) : "";
}

LinkPlanter::LinkPlanter() : tools(Variable("FIELDTEST_UNIX_TOOLS")), outside(Variable("FIELDTEST_OUTSIDE"))
{
    unixName = (char *(CDECL *)(LPCWSTR))GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (tools.empty() || outside.empty())
        skip = "FIELDTEST_UNIX_TOOLS and FIELDTEST_OUTSIDE are not set: fieldtest/links sets them under Wine";
    else if (!unixName)
        skip = "links are planted by Unix programs, which only Wine runs";
}

std::string LinkPlanter::UnixName(const std::string &path)
{
    char *name = unixName(Wide(path).c_str());
    std::string s = name ? name : "";
    HeapFree(GetProcessHeap(), 0, name);
    return s;
}

// Wine starts a Unix program and gives no handle to wait on or read its
// end from: what it does is watched for instead, for a bounded time.
bool LinkPlanter::Run(const char *tool, const std::string &arguments, const std::string &path, DWORD attributes)
{
    Process p;
    std::string exe = tools + "\\" + tool;
    if (!p.Start(exe, "\"" + exe + "\" " + arguments, ModuleDir()))
        return false;
    for (DWORD waited = 0; waited < WAIT_LIMIT_MS; waited += 50) {
        if (GetFileAttributesW(Wide(path).c_str()) == attributes)
            return true;
        Sleep(50);
    }
    return false;
}

// A Unix symbolic link to a folder, the outside folder unless another is
// named, which Wine shows as a folder with the reparse-point attribute.
bool LinkPlanter::Plant(const std::string &link, const std::string &target)
{
    return Run("ln", "-s \"" + UnixName(target.empty() ? outside : target) + "\" \"" + UnixName(link) + "\"", link,
               FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
}

// As a program that Wine does not run would rename a folder: share modes
// bind Windows programs only.
bool LinkPlanter::Move(const std::string &from, const std::string &to)
{
    return Run("mv", "\"" + UnixName(from) + "\" \"" + UnixName(to) + "\"", to, FILE_ATTRIBUTE_DIRECTORY);
}

// Wine's own calls reach the link's target, never the link.
bool LinkPlanter::Remove(const std::string &link)
{
    return Run("rm", "\"" + UnixName(link) + "\"", link, INVALID_FILE_ATTRIBUTES);
}

// Where the link is planted: below the root, in the folder the tree names
// (the root or a folder of it), or in the root's place, the root renamed
// aside.
const struct LinkCase {
    const char *what;
    const char *folderName;
    bool forRoot;
} LINK_CASES[] = {
    {"a link in the root", "", false},
    {"a link in a folder of the tree", "deeper", false},
    {"a link in the root's place", "", true},
};

// A link left where Windows could not remove it without reaching its
// target (Wine 8 opens the target for every removal) is all that is left;
// then it is removed from outside, and the rest of the folder goes too.
static void ExpectOnlyTheLinkLeft(LinkPlanter &links, const std::string &link, const std::string &root, const FolderId &id)
{
    if (Exists(root)) {
        EXPECT_EQ(Names(Parent(link)), std::set<std::string>{"link"});
        EXPECT_TRUE(links.Remove(link));
    }
    EXPECT_EQ(RemoveAt(root, id), Removal::GONE);
    EXPECT_FALSE(Exists(root));
}

// The outside folder as it was before any link to it was planted.
class Links : public testing::Test {
protected:
    void SetUp() override
    {
        if (!links.skip.empty())
            GTEST_SKIP() << links.skip;
        before = Snapshot(links.outside);
        ASSERT_FALSE(before.empty()) << links.outside;
    }
    LinkPlanter links;
    std::map<std::string, std::string> before;
};

TEST_F(Links, InATreeAreNeverFollowed)
{
    for (const LinkCase &c : LINK_CASES) {
        SCOPED_TRACE(c.what);
        std::string root, link, aside;
        FolderId id;
        {
            Tree tree(DELIVERABLES[0], c.folderName);
            ASSERT_EQ(tree.fault, "");
            root = tree.root;
            id = tree.id;
            link = c.forRoot ? root : tree.top + "\\link";
            aside = root + "-aside";
            // A Windows program cannot move a root that its tree holds.
            EXPECT_FALSE(c.forRoot && MoveFileW(Wide(root).c_str(), Wide(aside).c_str()));
            ASSERT_TRUE(!c.forRoot || links.Move(root, aside));
            ASSERT_TRUE(links.Plant(link)) << link;
        }
        EXPECT_EQ(Snapshot(links.outside), before);
        if (c.forRoot) {
            EXPECT_TRUE(Named(NoLongerOurs(root)));
            EXPECT_TRUE(links.Remove(link));
            EXPECT_EQ(RemoveAt(aside, id), Removal::GONE);
            EXPECT_FALSE(Exists(aside));
        } else {
            EXPECT_EQ(Exists(root), Named(root));
            ExpectOnlyTheLinkLeft(links, link, root, id);
        }
    }
}

TEST_F(Links, InATempDirAreNeverFollowed)
{
    for (const LinkCase &c : LINK_CASES) {
        SCOPED_TRACE(c.what);
        std::string path, link, aside;
        FolderId id;
        {
            TempDir dir;
            ASSERT_NE(dir.path, "");
            path = dir.path;
            id = dir.id;
            std::string folder = *c.folderName ? path + "\\" + c.folderName : path;
            ASSERT_TRUE(MakeDirs(folder));
            ASSERT_TRUE(WriteFileBytes(folder + "\\ours.txt", "ours"));
            link = c.forRoot ? path : folder + "\\link";
            aside = path + "-aside";
            ASSERT_TRUE(!c.forRoot || MoveFileW(Wide(path).c_str(), Wide(aside).c_str()));
            ASSERT_TRUE(links.Plant(link)) << link;
        }
        EXPECT_EQ(Snapshot(links.outside), before);
        if (c.forRoot) {
            EXPECT_TRUE(links.Remove(link));
            EXPECT_EQ(ReadFileBytes(aside + "\\ours.txt"), "ours");
            EXPECT_EQ(RemoveAt(aside, id), Removal::GONE);
            EXPECT_FALSE(Exists(aside));
        } else {
            ExpectOnlyTheLinkLeft(links, link, path, id);
        }
    }
}

// A link above a tree, re-pointed once its removal has begun, at a folder
// where the tree's name leads to files of another's: those stay, since
// every entry is opened relative to a folder already held. The path
// through the link resolves, once, to the folder it led to then.
static struct {
    LinkPlanter *links = nullptr;
    std::string link, to;
    bool repointed = false;
} repoint;

static void Repoint()
{
    if (!repoint.repointed)
        repoint.repointed = repoint.links->Remove(repoint.link) && repoint.links->Plant(repoint.link, repoint.to);
}

TEST_F(Links, AboveATreeRepointedDuringItsRemovalChangeNothing)
{
    TempDir work;
    ASSERT_NE(work.path, "");
    std::string real = work.path + "\\real", victim = work.path + "\\victim", above = work.path + "\\above";
    ASSERT_TRUE(MakeDirs(real));
    ASSERT_TRUE(links.Plant(above, real));
    HeldHandle base;
    ASSERT_EQ(OpenFolder(above, base), 0u);
    std::string final;
    std::vector<HeldHandle> holds;
    EXPECT_EQ(FinalPath(base.Get(), above, final, holds), 0u);
    EXPECT_EQ(Lower(final), Lower(real));
    holds.clear();
    std::string name;
    FolderId id;
    {
        HeldHandle made;
        ASSERT_EQ(MakeTempFolder(base.Get(), name, id, made), 0u);
    }
    for (const std::string &folder : {real + "\\" + name, victim + "\\" + name}) {
        ASSERT_TRUE(MakeDirs(folder + "\\a\\b"));
        for (const char *file : {"\\1.txt", "\\2.txt", "\\a\\3.txt", "\\a\\b\\4.txt"})
            ASSERT_TRUE(WriteFileBytes(folder + file, folder));
    }
    std::map<std::string, std::string> victimBefore = Snapshot(victim);
    repoint = {&links, above, victim, false};
    RemovalStep = Repoint;
    Budget budget(20000, 1000);
    Removal removal = RemoveIn(base.Get(), name, id, budget);
    RemovalStep = nullptr;
    EXPECT_TRUE(repoint.repointed);
    EXPECT_EQ(removal, Removal::GONE);
    EXPECT_EQ(Snapshot(victim), victimBefore);
    EXPECT_FALSE(Exists(real + "\\" + name));
    EXPECT_TRUE(links.Remove(above));
}

// The runner started through a link that another program re-points as the
// runner starts (here while it is held suspended at its start) runs from
// the first folder, while its path leads to the other, whose fieldtest.exe
// is a copy: that folder is not taken for the runner's, and neither folder
// gets its report, which goes to the temporary folder, saying why. (The
// other folder lacks the stand-ins, so that the run ends at once.)
TEST_F(Links, ARunnerRepointedAsItStartsWritesNoReportThere)
{
    TempDir dir;
    ASSERT_NE(dir.path, "");
    std::string first = dir.path + "\\first", other = dir.path + "\\other", link = dir.path + "\\link",
                console = dir.path + "\\console.txt", built = ModuleDir() + "\\..\\fieldtest\\";
    ASSERT_TRUE(MakeDirs(first) && MakeDirs(other));
    // By path, as the other tests act on their own folders: a test of the
    // developer's machine, not the runner on another's.
    for (const char *file : {"fieldtest.exe", "startproduct.exe", "startsetup.exe", "probe.exe", "probe-admin.exe"})
        ASSERT_TRUE(CopyFileW(Wide(built + file).c_str(), Wide(first + "\\" + file).c_str(), TRUE)) << file;
    ASSERT_TRUE(CopyFileW(Wide(built + "fieldtest.exe").c_str(), Wide(other + "\\fieldtest.exe").c_str(), TRUE));
    ASSERT_TRUE(links.Plant(link, first));
    SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), NULL, TRUE};
    HeldHandle out(CreateFileW(Wide(console).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, &inheritable,
                               CREATE_ALWAYS, 0, NULL));
    ASSERT_NE(out.Get(), INVALID_HANDLE_VALUE);
    std::string runner = link + "\\fieldtest.exe";
    Process p;
    ASSERT_TRUE(p.Start(runner, "\"" + runner + "\"", dir.path, -1, out.Get(), false, CREATE_SUSPENDED));
    out.Close();
    bool repointed = links.Remove(link) && links.Plant(link, other);
    ResumeThread(p.pi.hThread);
    EXPECT_TRUE(repointed);
    EXPECT_TRUE(p.Wait());
    EXPECT_EQ(p.ExitCode(), 2u);
    std::string shown = ReadFileBytes(console);
    EXPECT_NE(shown.find("The report is not beside the runner: the folder "), std::string::npos) << shown;
    EXPECT_NE(shown.find(" is not found to be the one the runner runs from: its fieldtest.exe is not the file that "
                         "runs"),
              std::string::npos)
        << shown;
    EXPECT_FALSE(Exists(first + "\\fieldtest-report.txt"));
    EXPECT_FALSE(Exists(other + "\\fieldtest-report.txt"));
    size_t report = shown.rfind("Report: ");
    ASSERT_NE(report, std::string::npos) << shown;
    std::string path = shown.substr(report + 8, shown.find_first_of("\r\n", report) - report - 8);
    EXPECT_EQ(Lower(path).find(Lower(dir.path.substr(0, dir.path.find_last_of('\\')))), 0u) << path;
    // By path, as the person who finds the report would.
    DeleteFileW(Wide(path).c_str());   // ignore errors: a name of this run's own
    EXPECT_TRUE(links.Remove(link));
    // Wine lets go of a program's file a moment after it has ended.
    for (int tries = 0; tries < 50 && !DeleteFileW(Wide(first + "\\fieldtest.exe").c_str()); tries++)
        Sleep(100);
}
