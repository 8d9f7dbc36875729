#include "Errors.h"

#include <cerrno>
#include <cstring>

namespace scanlib {

namespace {

// What follows the failing call when a write runs out of room: the two ways
// of running out are worth telling apart, and both are worth a clear word.
std::string ErrnoText(int error)
{
    switch (error) {
    case ENOSPC:
        return "the disk is full";
#ifdef EDQUOT
    case EDQUOT:
        return "the disk quota is exhausted";
#endif
    case EFBIG:
        return "the file would exceed the allowed file size";
    case EACCES:
    case EPERM:
        return "permission denied";
    case EROFS:
        return "the folder is on a read-only file system";
    case ENOENT:
        return "the folder does not exist";
    case ENOTDIR:
        return "that is not a folder";
    default:
        return std::strerror(error);
    }
}

}  // namespace

OutputError::OutputError(const std::string& what, const char* call, int error)
    : ScanError(what + ": " + ErrnoText(error) + "."), call_(call), error_(error)
{}

}  // namespace scanlib
