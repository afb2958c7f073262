// The raising pass, run in this process on windows of its own threads.
#include <gtest/gtest.h>
#include <algorithm>
#include <thread>
#include <vector>
#include "harness.h"
#include "launcher.h"

static HWND HiddenWindow(DWORD style = 0)
{
    return CreateWindowExA(0, "STATIC", "raise test", WS_OVERLAPPEDWINDOW | style, 0, 0, 100, 100,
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

// A window of another thread, which keeps its messages flowing until the
// object goes, so that activation changes never wait on it.
struct OtherThreadWindow {
    explicit OtherThreadWindow(bool foreground)
    {
        HANDLE ready = CreateEventA(NULL, TRUE, FALSE, NULL);
        thread = std::thread([=] {
            window = HiddenWindow();
            if (foreground) {
                ShowWindow(window, SW_SHOW);
                SetForegroundWindow(window);
            }
            threadId = GetCurrentThreadId();
            SetEvent(ready);
            while (MsgWaitForMultipleObjects(1, &done, FALSE, WAIT_LIMIT_MS, QS_ALLINPUT) == WAIT_OBJECT_0 + 1) {
                MSG msg;
                while (PeekMessageA(&msg, NULL, 0, 0, PM_REMOVE))
                    DispatchMessageA(&msg);
            }
            DestroyWindow(window);
        });
        WaitForSingleObject(ready, WAIT_LIMIT_MS);
        CloseHandle(ready);
    }
    ~OtherThreadWindow()
    {
        SetEvent(done);
        thread.join();
        CloseHandle(done);
    }
    HANDLE done = CreateEventA(NULL, TRUE, FALSE, NULL);
    HWND window = NULL;
    DWORD threadId = 0;
    std::thread thread;
};

struct RaiseTest : testing::Test {
    void TearDown() override
    {
        for (HWND w : ThreadWindows())
            DestroyWindow(w);
    }
};

// SW_SHOW shows a window as it is: a minimised or maximised one stays so.
TEST_F(RaiseTest, HiddenWindowOfTheThreadIsShownInItsStateAndBroughtToTheFront)
{
    const DWORD styles[] = {0, WS_MINIMIZE, WS_MAXIMIZE};
    for (DWORD style : styles) {
        SCOPED_TRACE(style);
        HWND window = HiddenWindow(style);
        ASSERT_FALSE(IsWindowVisible(window));
        ASSERT_EQ(IsIconic(window) != 0, style == WS_MINIMIZE);
        ASSERT_EQ(IsZoomed(window) != 0, style == WS_MAXIMIZE);
        RaiseThreadWindow(GetCurrentThreadId());
        EXPECT_TRUE(IsWindowVisible(window));
        EXPECT_EQ(GetForegroundWindow(), window);
        EXPECT_EQ(IsIconic(window) != 0, style == WS_MINIMIZE);
        EXPECT_EQ(IsZoomed(window) != 0, style == WS_MAXIMIZE);
        DestroyWindow(window);
    }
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

TEST_F(RaiseTest, VisibleWindowBehindAnotherThreadsIsBroughtToTheFront)
{
    HWND window = HiddenWindow();
    ShowWindow(window, SW_SHOWNA);
    OtherThreadWindow other(true);
    ASSERT_EQ(GetForegroundWindow(), other.window);
    RaiseThreadWindow(GetCurrentThreadId());
    EXPECT_EQ(GetForegroundWindow(), window);
}

TEST_F(RaiseTest, WindowsOfOtherThreadsAndThreadZeroAreLeftAlone)
{
    HWND own = HiddenWindow();
    OtherThreadWindow other(false);

    RaiseThreadWindow(0);
    RaiseThreadWindow(other.threadId + 1000000);
    EXPECT_FALSE(IsWindowVisible(own));
    EXPECT_FALSE(IsWindowVisible(other.window));

    RaiseThreadWindow(GetCurrentThreadId());
    EXPECT_TRUE(IsWindowVisible(own));
    EXPECT_FALSE(IsWindowVisible(other.window));
}
