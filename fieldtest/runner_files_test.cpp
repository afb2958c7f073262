// The runner's folder is the one it runs from: the file of the runner's
// name there is the running image's file, or the folder is not taken for
// the runner's. (A hard link to the running image would be the same file,
// but no program can remove it while the image runs.)
#include <gtest/gtest.h>
#include "runner_files.h"
#include "text.h"
#include "trees.h"

TEST(RunnerFolder, HoldsTheRunningImagesFile)
{
    const std::string self = "fieldtest_judge_tests.exe";
    HeldHandle beside;
    ASSERT_EQ(OpenFolder(ModuleDir(), beside), 0u);
    EXPECT_EQ(HoldsTheRunningImage(beside.Get(), self), 0u);
    EXPECT_EQ(HoldsTheRunningImage(beside.Get(), "probe.exe"), (DWORD)ERROR_FILE_INVALID);
    TempDir dir;
    ASSERT_FALSE(dir.path.empty());
    HeldHandle elsewhere;
    ASSERT_EQ(OpenFolder(dir.path, elsewhere), 0u);
    EXPECT_EQ(HoldsTheRunningImage(elsewhere.Get(), self), (DWORD)ERROR_FILE_NOT_FOUND);
    ASSERT_TRUE(CopyFileW(Wide(ModuleDir() + "\\" + self).c_str(), Wide(dir.path + "\\" + self).c_str(), TRUE));
    EXPECT_EQ(HoldsTheRunningImage(elsewhere.Get(), self), (DWORD)ERROR_FILE_INVALID);
    EXPECT_EQ(NotTheRunnersFolder(), "");
    EXPECT_EQ(Lower(RunnerFolderPath()), Lower(ModuleDir()));
}
