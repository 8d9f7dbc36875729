#include "ModuleMap.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

using loader::ModuleName;

constexpr char kDeletedSuffix[] = " (deleted)";

// Reads /proc/self/maps for the mapping that holds one address. The file is
// read in chunks and parsed one character at a time, so no line is ever held
// whole and a path of any length costs nothing. Lines look like
//   7f1c2a400000-7f1c2a428000 r--p 00000000 08:01 1234    /usr/lib/libc.so.6
// and the path is missing for anonymous memory. Runs inside signal handlers:
// it calls open, read and close only.
class MapsLookup {
public:
    explicit MapsLookup(std::uintptr_t address) : address_(address) {}

    bool Find(ModuleName& out)
    {
        int fd;
        do
            fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
        while (fd < 0 && errno == EINTR);
        if (fd < 0)
            return false;
        char chunk[4096];
        while (state_ != State::Done) {
            const ssize_t size = read(fd, chunk, sizeof chunk);
            if (size < 0 && errno == EINTR)
                continue;
            if (size <= 0)
                break;
            for (ssize_t i = 0; i < size && state_ != State::Done; ++i)
                Take(chunk[i]);
        }
        close(fd);
        if (!found_ || name_.empty())
            return false;
        out = name_;
        return true;
    }

private:
    enum class State { Start, End, Fields, BeforePath, Path, Pseudo, Done };

    static int HexDigit(char c)
    {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        return -1;
    }

    void Take(char c)
    {
        if (c == '\n') {
            EndLine();
            return;
        }
        switch (state_) {
        case State::Start:
            if (c == '-')
                state_ = State::End;
            else if (HexDigit(c) >= 0)
                start_ = start_ * 16 + static_cast<std::uintptr_t>(HexDigit(c));
            return;
        case State::End:
            if (c == ' ') {
                state_ = State::Fields;
                spaces_ = 1;
            } else if (HexDigit(c) >= 0) {
                end_ = end_ * 16 + static_cast<std::uintptr_t>(HexDigit(c));
            }
            return;
        case State::Fields:
            // Permissions, offset, device and inode, one space after each.
            if (c == ' ' && ++spaces_ == 5)
                state_ = State::BeforePath;
            return;
        case State::BeforePath:
            if (c == ' ')
                return;
            state_ = c == '[' ? State::Pseudo : State::Path;
            if (state_ == State::Path)
                TakePath(c);
            return;
        case State::Path:
            TakePath(c);
            return;
        case State::Pseudo:
        case State::Done:
            return;
        }
    }

    // Keeps the part after the last '/', cut to kMaxName bytes.
    void TakePath(char c)
    {
        if (c == '/') {
            length_ = 0;
        } else if (length_ < ModuleName::kMaxName) {
            name_.text[length_++] = c;
        }
        name_.text[length_] = '\0';
    }

    void EndLine()
    {
        if (start_ <= address_ && address_ < end_) {
            found_ = true;
            if (state_ != State::Path)
                name_.text[0] = '\0';
            CutDeletedSuffix();
            state_ = State::Done;
            return;
        }
        // The lines come in address order: past the address there is no more to find.
        if (start_ > address_) {
            state_ = State::Done;
            return;
        }
        state_ = State::Start;
        start_ = end_ = 0;
        length_ = 0;
        name_.text[0] = '\0';
    }

    // The kernel marks a file removed or replaced since it was mapped.
    void CutDeletedSuffix()
    {
        const std::size_t suffix = sizeof kDeletedSuffix - 1;
        if (length_ > suffix && std::memcmp(name_.text + length_ - suffix, kDeletedSuffix, suffix) == 0)
            name_.text[length_ - suffix] = '\0';
    }

    std::uintptr_t address_;
    State state_ = State::Start;
    std::uintptr_t start_ = 0;
    std::uintptr_t end_ = 0;
    int spaces_ = 0;
    std::size_t length_ = 0;
    ModuleName name_;
    bool found_ = false;
};

}  // namespace

namespace loader {

bool MappedModuleAt(std::uintptr_t address, ModuleName& out) noexcept
{
    return MapsLookup(address).Find(out);
}

}  // namespace loader
