// What the file does the same way on every system: buffering the writes and
// the names it tries. The rest is OutputFile.cpp's, or win32/OutputFile.cpp's.

#include <algorithm>

#include "OutputFile.h"

namespace scanlib {

std::string OutputFile::NameFor(const std::string& stem, int attempt)
{
    return attempt == 1 ? stem + ".pdf" : stem + "-" + std::to_string(attempt) + ".pdf";
}

void OutputFile::Write(const void* data, std::size_t size)
{
    const char* bytes = static_cast<const char*>(data);
    while (size > 0) {
        const std::size_t take = std::min(size, kBufferSize - buffer_.size());
        buffer_.insert(buffer_.end(), bytes, bytes + take);
        bytes += take;
        size -= take;
        if (buffer_.size() == kBufferSize)
            Flush();
    }
}

}  // namespace scanlib
