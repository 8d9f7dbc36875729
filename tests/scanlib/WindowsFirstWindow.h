#pragma once
// Without a display, the first window a Wine process makes starts the
// desktop's process when there is none, and of test programs that start it
// at the same moment some lose and can make no window at all. A program that
// registers this environment makes its first window while it holds the turn
// that the TWAIN suites share, before any scan makes one.

#include <gtest/gtest.h>

#include <windows.h>

class FirstWindow : public testing::Environment {
public:
    void SetUp() override
    {
        const HANDLE turn = CreateMutexW(nullptr, FALSE, L"Local\\QuilmetTwainTestsFirstWindow");
        ASSERT_TRUE(turn);
        ASSERT_EQ(WaitForSingleObject(turn, 60000), WAIT_OBJECT_0);
        const HWND window =
            CreateWindowExW(0, L"STATIC", L"first", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
        const DWORD error = GetLastError();
        ReleaseMutex(turn);
        CloseHandle(turn);
        ASSERT_TRUE(window) << "error " << error;
        DestroyWindow(window);
    }
};
