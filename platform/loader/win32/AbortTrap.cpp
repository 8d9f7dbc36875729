#include "AbortTrap.h"

#include <cstdio>
#include <cstring>

#include <atomic>

namespace loader::win32 {

namespace {

// Large enough for every report of the runtime, and for whatever a library
// writes to standard error during a call without the buffer filling up. The
// last byte stays 0.
constexpr std::size_t kTailSize = 64 * 1024;

char g_tail[kTailSize];
std::atomic_flag g_tailHeld = ATOMIC_FLAG_INIT;

// How much of the buffer holds text. The runtime writes the buffer on, and
// starts filling it again from the front, when it is full or flushed; some
// runtimes flush standard error before abort(). A flush leaves the bytes in
// place, so the text is what lies before the write position or, when the
// buffer was flushed since, before the first 0: the buffer is cleared after
// each use.
std::size_t FilledLength(const FILE& stream)
{
    const std::size_t written = static_cast<std::size_t>(stream._ptr - g_tail);
    return written > 0 ? written : std::strlen(g_tail);
}

bool BufferIsOurs(const FILE& stream)
{
    return stream._base == g_tail && stream._ptr >= g_tail && stream._ptr < g_tail + kTailSize;
}

}  // namespace

StderrTail::StderrTail() noexcept : holds_(!g_tailHeld.test_and_set())
{
    if (holds_ && std::setvbuf(stderr, g_tail, _IOFBF, kTailSize - 1) != 0) {
        g_tailHeld.clear();
        holds_ = false;
    }
}

StderrTail::~StderrTail()
{
    if (!holds_)
        return;
    const std::size_t filled = BufferIsOurs(*stderr) ? FilledLength(*stderr) : kTailSize - 1;
    std::fflush(stderr);
    // A program without a console has no standard error to write to.
    std::clearerr(stderr);
    std::setvbuf(stderr, nullptr, _IONBF, 0);
    std::memset(g_tail, 0, filled);
    g_tailHeld.clear();
}

std::string_view StderrTail::Text() const noexcept
{
    if (!holds_ || !BufferIsOurs(*stderr))
        return {};
    return std::string_view(g_tail, FilledLength(*stderr));
}

}  // namespace loader::win32
