// The raising pass, run in this process on windows of its own threads.
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "launcher.h"

static HWND HiddenWindow()
{
    return CreateWindowExA(0, "STATIC", "raise test", WS_OVERLAPPEDWINDOW, 0, 0, 100, 100,
                           NULL, NULL, NULL, NULL);
}

static BOOL CALLBACK CollectThreadWindow(HWND window, LPARAM list)
{
    if (GetWindowThreadProcessId(window, NULL) == GetCurrentThreadId())
        ((std::vector<HWND> *)list)->push_back(window);
    return TRUE;
}

// This thread's top-level windows in the order EnumWindows delivers them.
static std::vector<HWND> ThreadWindows()
{
    std::vector<HWND> windows;
    EnumWindows(CollectThreadWindow, (LPARAM)&windows);
    return windows;
}

struct RaiseTest : testing::Test {
    void TearDown() override
    {
        for (HWND w : ThreadWindows())
            DestroyWindow(w);
    }
};

TEST_F(RaiseTest, HiddenWindowOfTheThreadIsShownAndBroughtToTheFront)
{
    HWND window = HiddenWindow();
    ASSERT_FALSE(IsWindowVisible(window));
    RaiseThreadWindow(GetCurrentThreadId());
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(GetForegroundWindow(), window);
}

TEST_F(RaiseTest, OnlyTheFirstDeliveredWindowIsRaised)
{
    std::vector<HWND> ours = {HiddenWindow(), HiddenWindow(), HiddenWindow()};
    // Wine adds a hidden input-method window of its own to the thread.
    std::vector<HWND> delivered = ThreadWindows();
    ASSERT_GE(delivered.size(), 3u);
    ASSERT_NE(std::find(ours.begin(), ours.end(), delivered[0]), ours.end());
    RaiseThreadWindow(GetCurrentThreadId());
    for (HWND w : delivered)
        EXPECT_EQ(IsWindowVisible(w) != 0, w == delivered[0]);
}

TEST_F(RaiseTest, WindowsOfOtherThreadsAndThreadZeroAreLeftAlone)
{
    HWND own = HiddenWindow();
    HWND other = NULL;
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
    DWORD otherThread = 0;
    std::thread t([&] {
        other = HiddenWindow();
        otherThread = GetCurrentThreadId();
        WaitForSingleObject(done, 20000);
        DestroyWindow(other);
    });
    while (!otherThread)
        Sleep(10);

    RaiseThreadWindow(0);
    RaiseThreadWindow(otherThread + 1000000);
    EXPECT_FALSE(IsWindowVisible(own));
    EXPECT_FALSE(IsWindowVisible(other));

    RaiseThreadWindow(GetCurrentThreadId());
    EXPECT_TRUE(IsWindowVisible(own));
    EXPECT_FALSE(IsWindowVisible(other));

    SetEvent(done);
    t.join();
    CloseHandle(done);
}
