// A kernel handle owned the standard way, for the end-to-end suite's Windows
// programs: CloseHandle gives it back when its owner goes. Empty (null) when
// the call that should have given it failed, as OpenProcess reports failure.

#pragma once

#include <windows.h>

#include <memory>

struct CloseHandleDeleter {
    void operator()(HANDLE handle) const { ::CloseHandle(handle); }
};

using OwnedHandle = std::unique_ptr<void, CloseHandleDeleter>;
