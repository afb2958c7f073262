// Folders and files made, held, read and removed through handles. Only the
// first folder is opened by its path; every name after it is opened
// relative to a folder that is already held, so that no link on the path,
// anywhere above, can lead a later step elsewhere, however it is re-pointed.
// Names are UTF-8, single components, never paths.
#pragma once
#include <windows.h>
#include <string>
#include <vector>

// A folder or file as Windows knows it whatever its name: the volume's
// serial number and the file index.
struct FolderId {
    DWORD volume = 0, indexHigh = 0, indexLow = 0;
    bool operator==(const FolderId &o) const
    {
        return volume == o.volume && indexHigh == o.indexHigh && indexLow == o.indexLow;
    }
};

// A handle that closes itself.
class HeldHandle {
public:
    HeldHandle() = default;
    explicit HeldHandle(HANDLE handle) : handle(handle) {}
    HeldHandle(HeldHandle &&other) noexcept : handle(other.handle) { other.handle = NULL; }
    HeldHandle &operator=(HeldHandle &&other) noexcept;
    HeldHandle(const HeldHandle &) = delete;
    HeldHandle &operator=(const HeldHandle &) = delete;
    ~HeldHandle() { Close(); }
    HANDLE Get() const { return handle; }
    void Close();

private:
    HANDLE handle = NULL;
};

DWORD IdOf(HANDLE handle, FolderId &id);
// For tests alone: called with each identity that IdOf reads, which it may
// change, as FAT gives a file's: by the place of its name in its folder
// (fastfat), so that a rename to a name of another length moves it. Wine
// shows no FAT drive.
extern void (*IdRead)(HANDLE handle, FolderId &id);

// Opens a folder by its path, the one step that resolves a path: held
// without delete sharing, so that it cannot be renamed or replaced while
// held. 0, or the error.
DWORD OpenFolder(const std::string &path, HeldHandle &folder);
// Opens a file, or a stream of one ("x.exe:Zone.Identifier"), by its path
// for reading, as others may still read, write and delete it. 0, or the
// error.
DWORD OpenForReading(const std::string &path, HeldHandle &file);

// Every open waits for no other program's oplock: where one is being
// broken, the file is busy, and the open is tried this many times before
// it fails with ERROR_SHARING_VIOLATION.
const int OPLOCK_TRIES = 10;
// For tests alone: called with the status of each open, which it may
// change, as Windows would report an oplock that another program holds.
extern void (*OpenOutcome)(LONG &status);
#ifndef STATUS_OPLOCK_BREAK_IN_PROGRESS
#define STATUS_OPLOCK_BREAK_IN_PROGRESS ((LONG)0x00000108L)
#endif

// A new folder in parent (never one that is there already), held as
// OpenFolder holds it. 0, the error, or ERROR_ALREADY_EXISTS where the name
// is taken. security, where given, is the folder's own.
DWORD MakeFolderIn(HANDLE parent, const std::string &name, HeldHandle &folder,
                   PSECURITY_DESCRIPTOR security = NULL);
// For tests alone: called with the name and the security of each entry
// before it is made. Wine keeps neither the owner nor the DACL that an
// entry is made with.
extern void (*Making)(const std::string &name, PSECURITY_DESCRIPTOR security);
// The plain folder name in parent, held; a link there is refused.
DWORD OpenFolderIn(HANDLE parent, const std::string &name, HeldHandle &folder);

// A new file in parent with these bytes, held from then on: others may read
// and run it, and nobody may write, rename or delete it while it is held.
// It is made under a new name, written through the handle that made it and
// renamed to name through it; then checked through the one that holds it,
// which is the same file with the same bytes. No name is ever opened to
// write. security, where given, is the file's own. 0, the error, or
// ERROR_ALREADY_EXISTS where the name is taken.
DWORD MakeFileIn(HANDLE parent, const std::string &name, const std::string &bytes, HeldHandle &file,
                 PSECURITY_DESCRIPTOR security = NULL);
// For tests alone: called with the name wherever another process may act
// on it while MakeFileIn holds no handle to it: before its holder is
// opened, and before each new try.
extern void (*FileNameGap)(HANDLE parent, const std::string &name);
// A new file in parent with these bytes, made under a new name, written and
// checked through the handle that made it, then renamed over name: what
// is at name, a link too, is replaced as a name, never written through.
// security, where given, is the file's own. 0, or the error.
DWORD ReplaceFileIn(HANDLE parent, const std::string &name, const std::string &bytes, PSECURITY_DESCRIPTOR security = NULL);
// The bytes of the plain file name in parent, limit at most; a link, a
// folder or a larger file is refused.
DWORD ReadFileIn(HANDLE parent, const std::string &name, std::string &bytes, size_t limit = 1 << 20);
// The plain file name in parent, held for reading: others may read it, and
// nobody may write, rename or delete it while it is held. A link is
// refused.
DWORD HoldFileIn(HANDLE parent, const std::string &name, HeldHandle &file);
// The whole of a file that is open for reading, limit bytes at most.
DWORD ReadAll(HANDLE file, std::string &bytes, size_t limit);
// True where parent holds an entry of that name.
bool ExistsIn(HANDLE parent, const std::string &name);

// The path of a held folder with no link on it, for what Windows starts
// only by path: its final path where Windows says it (Vista and later),
// else the path it was opened by, each folder of which is checked. Every
// folder on it is then held in holds, opened each relative to the one
// above, so that none can be renamed or replaced while they are held. 0;
// ERROR_REPARSE_TAG_INVALID where a link is on a path that could not be
// resolved; ERROR_FILE_INVALID where the path no longer leads to the
// folder; or the error.
DWORD FinalPath(HANDLE folder, const std::string &openedAs, std::string &path, std::vector<HeldHandle> &holds);

// True where the folder lies on a network drive, where share modes, file
// identities and what a program is started from are the server's to keep.
bool Remote(HANDLE folder);
// True where the folder's volume keeps permissions (FILE_PERSISTENT_ACLS);
// FAT keeps none. False where Windows does not say.
bool KeepsPermissions(HANDLE folder);

// A new folder in base, named "lt" and hex digits, with its identity. A name
// that another process takes first is left to it, and another tried, ten
// times at most.
DWORD MakeTempFolder(HANDLE base, std::string &name, FolderId &id, HeldHandle &folder,
                     PSECURITY_DESCRIPTOR security = NULL);
// For tests alone: called with each name before the folder is made by it,
// where another process may take the name.
extern void (*TempNameGap)(HANDLE base, const std::string &name);

// A protected DACL that grants SYSTEM and Administrators, and the user
// too unless this process is elevated, inherited by all within: other
// users, and the user's unelevated programs when this one is elevated,
// cannot write there. Its owner is Administrators where this process is
// elevated, else the user. Null where it could not be made; LocalFree it.
PSECURITY_DESCRIPTOR PrivateFolderSecurity();

// What a removal may spend: entries opened, and time.
struct Budget {
    Budget(DWORD ms, unsigned entries) : start(GetTickCount()), ms(ms), entries(entries) {}
    bool Spent() const { return GetTickCount() - start >= ms || entries == 0; }
    DWORD start, ms;
    unsigned entries;
};

enum class Removal {
    GONE,           // nothing is left
    LEFT,           // something could not be removed, or the budget ran out
    NOT_OURS,       // the name no longer holds the plain folder that id names: left as it is
};
// Removes name in parent, read-only files too, where it is the plain folder
// that id names. Nothing is written to a file, and a file that has links
// elsewhere keeps its attributes: read-only, it is left where Windows
// cannot remove it so (before Windows 10 1809). Every entry is opened
// relative to its folder's handle and removed through its own; a link (a
// junction, symbolic link or mount point) is removed as itself, where
// Windows opens the link itself, and never walked.
Removal RemoveIn(HANDLE parent, const std::string &name, const FolderId &id, Budget &budget);

// For tests alone: called once an entry of a tree has been removed.
extern void (*RemovalStep)();

// A folder of the tests' own in the user's temporary folder, which is held
// while it lives and removed with it as the field test removes its trees.
struct TempDir {
    TempDir();
    ~TempDir();
    HeldHandle base;                  // the temporary folder
    std::string name;           // the folder's name in it
    std::string path;           // ends without a backslash; empty where none was made
    FolderId id;
};
