// The library's one export, CreatePDFFromTwain: the boundary where every
// failure becomes the returned text. Nothing is thrown past it but, under
// glibc, the unwinding of a thread that is being cancelled, which must go on.
//
// The returned text lives in the shared heap, allocated through this library's
// own shared-heap unit. It stays the library's: the library frees it at its next
// call or when it is unloaded, whichever comes first, and a host that wants the
// text longer copies it. The host calls the export from one thread at a time,
// as a press of a button does.

#include <cstring>
#include <new>
#include <optional>
#include <string>

#include "Errors.h"
#include "HostHeap.h"
#include "LocaleText.h"
#include "ScanJob.h"
#include "sharemem/ShareMem.h"

#if defined(__GLIBC__)
#include <cxxabi.h>
// glibc cancels a thread by unwinding it with an exception of its own, which
// must not be caught for good.
#define SCANLIB_LET_CANCELLATION_THROUGH                                                                               \
    catch (const abi::__forced_unwind&)                                                                                \
    {                                                                                                                  \
        throw;                                                                                                         \
    }
#else
#define SCANLIB_LET_CANCELLATION_THROUGH
#endif

// The export's linkage: an undecorated C name; on Windows the system's calling
// convention (the i686 build exports it without the @0 that it would decorate
// the name with, see CMakeLists.txt).
#if defined(_WIN32)
#define SCANLIB_EXPORT extern "C" __declspec(dllexport)
#define SCANLIB_CALL __stdcall
#else
#define SCANLIB_EXPORT extern "C" __attribute__((visibility("default")))
#define SCANLIB_CALL
#endif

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
    }
    SCANLIB_LET_CANCELLATION_THROUGH
    catch (...)
    {
        return "The scan failed for an unknown reason.";
    }
}

}  // namespace

SCANLIB_EXPORT const char* SCANLIB_CALL CreatePDFFromTwain()
{
    try {
        scanlib::PrepareHostHeap();
        const char* text = result.Publish(scanlib::ToLocaleCodeset(RunJob()));
        scanlib::ReturnFreeHeap();
        return text;
    }
    SCANLIB_LET_CANCELLATION_THROUGH
    catch (...)
    {
        return kOutOfMemory;
    }
}
