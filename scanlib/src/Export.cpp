// The library's one export, CreatePDFFromTwain: the boundary where every
// failure becomes the returned text. Nothing is thrown past it but the unwinding
// of a thread that is being cancelled, which must go on.
//
// The returned text lives in the shared heap, allocated through this library's
// own shared-heap unit. It stays the library's: the library frees it at its next
// call or when it is unloaded, whichever comes first, and a host that wants the
// text longer copies it. The host calls the export from one thread at a time,
// as a press of a button does.

#include <cxxabi.h>
#include <malloc.h>

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "Errors.h"
#include "LocaleText.h"
#include "ScanJob.h"
#include "sharemem/ShareMem.h"

namespace {

// Returned when even the failure's text cannot be made.
constexpr char kOutOfMemory[] = "Not enough memory to scan.";

// The library's text for the host, and the shared-heap unit it comes from.
class ResultText {
public:
    ResultText() = default;
    ~ResultText()
    {
        sharemem::Free(block_);
        // unit_ goes after the block that came from it.
    }
    ResultText(const ResultText&) = delete;
    ResultText& operator=(const ResultText&) = delete;

    // Frees the text of the last call and returns a shared-heap copy of this
    // one. When the shared heap cannot be set up, its failure is the text.
    const char* Publish(const std::string& text)
    {
        sharemem::Free(block_);
        block_ = nullptr;
        if (!unit_) {
            try {
                unit_.emplace();
            } catch (const sharemem::SetupError& e) {
                setupFailure_ = e.what();
                return setupFailure_.c_str();
            }
        }
        block_ = static_cast<char*>(sharemem::Allocate(text.size() + 1));
        if (block_ == nullptr)
            return kOutOfMemory;
        std::memcpy(block_, text.c_str(), text.size() + 1);
        return block_;
    }

private:
    std::optional<sharemem::Unit> unit_;
    char* block_ = nullptr;
    std::string setupFailure_;
};

ResultText result;

std::string RunJob()
{
    try {
        return scanlib::ScanToPdf();
    } catch (const scanlib::ScanError& e) {
        return e.what();
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
    } catch (const std::exception& e) {
        return std::string("The scan failed: ") + e.what();
    } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being cancelled: that must go on
    } catch (...) {
        return "The scan failed for an unknown reason.";
    }
}

// glibc's malloc serves blocks from 128 kB up with mmap, but raises that
// threshold, for the whole process and for good, to the size of any such block
// freed. SANE's test backend frees a 220 kB read buffer on its reader thread at
// the end of every scan; from the second scan on, that buffer then comes from
// the reader's own malloc arena, whose top glibc keeps (malloc_trim returns the
// top of the main heap only), and the host's memory steps up by 300 to 600 kB
// at the second press. Setting the threshold to glibc's own default switches
// the raising off; it stays set in the host after the library is unloaded.
void PinMmapThreshold()
{
    constexpr int kDefaultMmapThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
}

// Gives back to the kernel the heap pages that the scan's libraries (libsane
// and its backends, zlib, libjpeg) freed, in every malloc arena, so
// that what one scan used does not stay resident in the host until the next.
void ReturnFreeHeap()
{
    ::malloc_trim(0);
}

}  // namespace

extern "C" __attribute__((visibility("default"))) const char* CreatePDFFromTwain()
{
    try {
        PinMmapThreshold();
        const char* text = result.Publish(scanlib::ToLocaleCodeset(RunJob()));
        ReturnFreeHeap();
        return text;
    } catch (const abi::__forced_unwind&) {
        throw;
    } catch (...) {
        return kOutOfMemory;
    }
}
