// The runner's own folder, and the files of it that the trees are made of:
// the launchers and the stand-ins. The folder is opened once, by the path
// that the runner was started by, and held for the run: every file of it
// is read, and the report written, relative to that handle, so that a link
// on the path that another program re-points later leads nothing
// elsewhere.
#pragma once
#include <windows.h>
#include <string>

// The folder held; null where it could not be opened, the error in
// GetLastError.
HANDLE RunnerFolder();
// Its path, resolved through the handle where Windows can, as the lines
// and the report name it.
std::string RunnerFolderPath();
// Why the folder held is not the one the runner runs from: its file of the
// runner's name is not the file of the running image (another program may
// have re-pointed a link on the path as the runner started), or its path
// could not be told. Empty where it is; then the report goes there.
std::string NotTheRunnersFolder();
// Whether the folder holds an entry of this name.
bool RunnerHas(const std::string &name);

// The bytes of a file of the runner's folder, read once for the run, so
// that what is hashed is what every tree runs; null, with the error in
// GetLastError, where it could not be read.
const std::string *RunnerFile(const std::string &name);
// The handle that read them, held for the run, so that nobody may write,
// rename or delete the file meanwhile; null where it could not be read.
HANDLE RunnerFileHandle(const std::string &name);
// For tests alone: called with the bytes of each file as read, which it
// may change, as another program may have changed the file.
extern void (*RunnerFileRead)(const std::string &name, std::string &bytes);

// Whether the plain file name in folder is the one that this process's
// image was mapped from, whatever its name: 0; ERROR_FILE_INVALID where it
// is another; or the error.
DWORD HoldsTheRunningImage(HANDLE folder, const std::string &name);
