// The removal of the runner's trees and of the tests' temporary folders:
// only the folders that the run made, never anything through a link, and
// never a name that another process took meanwhile.
#include <gtest/gtest.h>
#include <set>
#include "trial.h"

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
        EXPECT_TRUE(RemoveTree(tree.root, tree.id));
        tree.root = foreign.path;
    }
    EXPECT_TRUE(Exists(foreign.path));
}

// A folder that another program puts in the place of a tree's root, the
// root renamed aside, is left as it is and named with the reason; the
// folder made goes with its identity, under any name.
TEST(Trees, ARootNoLongerTheFolderMadeIsLeftAndNamed)
{
    std::string folder, root, aside;
    ASSERT_EQ(FindTreesFolder(folder), 0u);
    TempDir other;
    ASSERT_NE(other.path, "");
    FolderId id;
    {
        Tree tree(DELIVERABLES[0]);
        ASSERT_EQ(tree.fault, "");
        root = tree.root;
        id = tree.id;
        aside = root + "-aside";
        ASSERT_TRUE(MoveFileW(Wide(root).c_str(), Wide(aside).c_str()));
        ASSERT_TRUE(MoveFileW(Wide(other.path).c_str(), Wide(root).c_str()));
        other.path = root;
        ASSERT_TRUE(WriteFileBytes(root + "\\another's.txt", "kept"));
    }
    EXPECT_EQ(ReadFileBytes(root + "\\another's.txt"), "kept");
    EXPECT_TRUE(Named(NoLongerOurs(root)));
    EXPECT_FALSE(IsFolder(root, id));
    EXPECT_TRUE(IsFolder(aside, id));
    EXPECT_TRUE(RemoveTree(aside, id));
    EXPECT_FALSE(Exists(aside));
}

// The same for the tests' temporary folders.
TEST(TempDirs, ANameNoLongerTheFolderMadeIsLeft)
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
        ASSERT_TRUE(WriteFileBytes(path + "\\another's.txt", "kept"));
    }
    EXPECT_EQ(ReadFileBytes(path + "\\another's.txt"), "kept");
    EXPECT_EQ(ReadFileBytes(aside + "\\ours.txt"), "ours");
    EXPECT_TRUE(RemoveTree(aside, id));
    EXPECT_FALSE(Exists(aside));
}

// Read-only files, nested folders: all of the folder that the identity
// names goes; under any other identity nothing does.
TEST(RemoveTree, OnlyTheFolderThatItsIdentityNames)
{
    TempDir dir, other;
    ASSERT_NE(dir.path, "");
    ASSERT_NE(other.path, "");
    std::string file = dir.path + "\\a\\b\\read-only.txt";
    ASSERT_TRUE(MakeDirs(dir.path + "\\a\\b"));
    ASSERT_TRUE(WriteFileBytes(file, "x"));
    ASSERT_TRUE(SetFileAttributesW(Wide(file).c_str(), FILE_ATTRIBUTE_READONLY));
    for (const FolderId &wrong : {other.id, FolderId()}) {
        EXPECT_FALSE(RemoveTree(dir.path, wrong));
        EXPECT_EQ(ReadFileBytes(file), "x");
    }
    EXPECT_FALSE(RemoveTree("", dir.id));
    EXPECT_TRUE(RemoveTree(dir.path, dir.id));
    EXPECT_FALSE(Exists(dir.path));
    EXPECT_TRUE(RemoveTree(dir.path, dir.id)) << "nothing is left of it";
}

// Plays another process that takes the names that MakeTempFolder frees,
// by a file or a folder of its own, as many times as it is told.
static struct {
    int takes = 0;
    bool folder = false;
    std::vector<std::string> taken;
} taker;

static void Take(const std::string &name)
{
    if (taker.takes-- <= 0)
        return;
    bool made = taker.folder ? CreateDirectoryW(Wide(name).c_str(), NULL) : WriteFileBytes(name, "another's");
    if (made)
        taker.taken.push_back(name);
}

TEST(MakeTempFolder, LeavesANameThatAnotherProcessTookAndTriesAnother)
{
    std::string base;
    ASSERT_EQ(FindTreesFolder(base), 0u);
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
        std::string path;
        FolderId id;
        DWORD error = MakeTempFolder(base, path, id);
        TempNameGap = nullptr;
        EXPECT_EQ(error, c.error);
        if (c.error) {
            EXPECT_GT(taker.taken.size(), 1u) << "another name was tried";
            EXPECT_LT(taker.taken.size(), (size_t)c.takes) << "the tries are bounded";
        } else {
            EXPECT_EQ(taker.taken.size(), (size_t)c.takes);
        }
        for (const std::string &name : taker.taken) {
            EXPECT_NE(Lower(name), Lower(path));
            if (c.folder)
                EXPECT_EQ(GetFileAttributesW(Wide(name).c_str()), (DWORD)FILE_ATTRIBUTE_DIRECTORY) << name;
            else
                EXPECT_EQ(ReadFileBytes(name), "another's") << name;
        }
        if (error)
            EXPECT_EQ(path, "");
        else
            EXPECT_TRUE(IsFolder(path, id)) << path;
        if (!path.empty())
            EXPECT_TRUE(RemoveTree(path, id));
        for (const std::string &name : taker.taken)
            c.folder ? RemoveDirectoryW(Wide(name).c_str()) : DeleteFileW(Wide(name).c_str());
    }
}

// Links are planted by Unix programs that Wine runs: FIELDTEST_UNIX_TOOLS
// names their folder (Z:\bin, say), and FIELDTEST_OUTSIDE a folder with
// files outside every tree, which the links point at; fieldtest/links sets
// both. Windows names are made Unix ones by Wine's own function.
struct LinkPlanter {
    LinkPlanter();
    bool Plant(const std::string &link);
    bool Remove(const std::string &link);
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

// A Unix symbolic link to the outside folder, which Wine shows as a folder
// with the reparse-point attribute.
bool LinkPlanter::Plant(const std::string &link)
{
    return Run("ln", "-s \"" + UnixName(outside) + "\" \"" + UnixName(link) + "\"", link,
               FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT);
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

static std::string Parent(const std::string &path)
{
    return path.substr(0, path.find_last_of('\\'));
}

// A link left where Windows could not remove it without reaching its
// target (Wine 8 opens the target for every removal) is all that is left;
// then it is removed from outside, and the rest of the folder goes too.
static void ExpectOnlyTheLinkLeft(LinkPlanter &links, const std::string &link, const std::string &root, const FolderId &id)
{
    if (Exists(root)) {
        EXPECT_EQ(Names(Parent(link)), std::set<std::string>{"link"});
        EXPECT_TRUE(links.Remove(link));
    }
    EXPECT_TRUE(RemoveTree(root, id));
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
            ASSERT_TRUE(!c.forRoot || MoveFileW(Wide(root).c_str(), Wide(aside).c_str()));
            ASSERT_TRUE(links.Plant(link)) << link;
        }
        EXPECT_EQ(Snapshot(links.outside), before);
        if (c.forRoot) {
            EXPECT_TRUE(Named(NoLongerOurs(root)));
            EXPECT_TRUE(links.Remove(link));
            EXPECT_TRUE(RemoveTree(aside, id));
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
            EXPECT_TRUE(RemoveTree(aside, id));
            EXPECT_FALSE(Exists(aside));
        } else {
            ExpectOnlyTheLinkLeft(links, link, path, id);
        }
    }
}
