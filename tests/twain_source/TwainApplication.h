#pragma once
// The application's side of TWAIN 1.x, as the tests drive the test source
// through Wine's data source manager: the manager (twaindsm.dll where there is
// one, else twain_32.dll) opened with a hidden window of our own as its
// parent, a source chosen by ProductName, capabilities set as ONEVALUEs, a
// bounded message loop that hands every message to the source before
// dispatching it, and both kinds of transfer, converted into one form of
// image. Every step reports TWAIN's return code with, after a failure, the
// condition code that DAT_STATUS gives, so that a test compares both with one
// expectation.
//
// A test helper, not the scanning library's backend. Throws
// std::runtime_error when the manager or the image it is given is unusable.

#include <windows.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "Pattern.h"
#include "Twain.h"

namespace twain_app {

inline constexpr const char* kTestSource = "Quilmet Test Source";

// What an operation answered.
struct Outcome {
    TW_UINT16 rc;
    TW_UINT16 cc = TWCC_SUCCESS;  // from DAT_STATUS, read after TWRC_FAILURE only
    bool operator==(const Outcome&) const = default;
};
void PrintTo(const Outcome& outcome, std::ostream* out);

inline constexpr Outcome kSuccess{TWRC_SUCCESS};
constexpr Outcome Failed(TW_UINT16 condition)
{
    return Outcome{TWRC_FAILURE, condition};
}

// A capability's value as a ONEVALUE carries it.
struct Item {
    TW_UINT16 type;
    TW_UINT32 raw;
    bool operator==(const Item&) const = default;
};
void PrintTo(const Item& item, std::ostream* out);

Item UInt16(TW_UINT16 value);
Item Int16(TW_INT16 value);
Item Int32(TW_INT32 value);
Item Bool(bool value);
Item Fix32(double value);

// What MSG_GET answered. Items are zero-extended to 32 bits; a RANGE's are
// minimum, maximum and step. Current and default as a ONEVALUE would carry them.
struct Described {
    TW_UINT16 conType = 0;
    TW_UINT16 itemType = 0;
    std::vector<TW_UINT32> items;
    TW_UINT32 current = 0;
    TW_UINT32 defaultValue = 0;
};

// An image as the pattern writes its rows (Pattern.h): top-down, tight rows,
// line art one bit a pixel with 1 for paper, RGB red first.
struct Image {
    int width = 0;
    int height = 0;
    std::size_t bytesPerRow = 0;
    std::vector<std::uint8_t> samples;

    std::span<const std::uint8_t> Row(int y) const;
};

// Where an image first differs from the pattern's page, or "" when it is the page.
std::string FirstDifference(const Image& image, const twain_source::Pattern& page);
// The same for the rows the image has, which may be fewer than the page's.
std::string FirstDifferenceInRows(const Image& image, const twain_source::Pattern& page);

enum class Buffers {
    Preferred,        // DAT_SETUPMEMXFER's preferred size, by pointer
    OneRow,           // its minimum
    TwoAndAHalfRows,  // a size that is no whole number of rows
    PreferredHandle,  // the preferred size, as a GlobalAlloc handle
};

struct MemoryTransfer {
    Outcome end;     // of the last DAT_IMAGEMEMXFER
    int strips = 0;  // that delivered rows
    TW_UINT32 bytesPerRow = 0;
    Image image;  // the rows that arrived
};

struct NativeTransfer {
    Outcome end;
    BITMAPINFOHEADER header{};  // when an image came
    Image image;
};

// The manager, open for this thread, with its parent window.
class Application {
public:
    Application();
    Application(const Application&) = delete;
    Application& operator=(const Application&) = delete;
    ~Application();

    // The sources the manager lists, in its order.
    std::vector<TW_IDENTITY> Sources();
    // An operation of the manager's own (no destination).
    Outcome Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    Outcome Call(TW_IDENTITY& source, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    struct FreeModule {
        void operator()(HMODULE module) const { FreeLibrary(module); }
    };
    struct DestroyWindowDeleter {
        void operator()(HWND window) const { DestroyWindow(window); }
    };

    std::unique_ptr<HINSTANCE__, FreeModule> manager_;
    std::unique_ptr<HWND__, DestroyWindowDeleter> parent_;
    DSMENTRYPROC entry_ = nullptr;
    TW_IDENTITY identity_{};
};

// One session with a source, from MSG_OPENDS to MSG_CLOSEDS. On every way out
// it ends the transfer, disables and closes the source, so a failing test
// leaves the next one a clean manager; Abandon leaves the source as it is.
class Session {
public:
    explicit Session(Application& application, const char* productName = kTestSource);
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    ~Session();

    // How MSG_OPENDS went; the other calls need it to have succeeded.
    Outcome Opened() const { return opened_; }
    void Abandon() { abandoned_ = true; }

    Outcome Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    Outcome Set(TW_UINT16 capability, Item value);
    // The ONEVALUE a query answered, or nothing when it failed or sent another container.
    std::optional<Item> Current(TW_UINT16 capability);
    std::optional<Item> Reset(TW_UINT16 capability);
    std::optional<Described> Get(TW_UINT16 capability);
    // Sets the transfer mechanism, pixel type, inches, the resolution both
    // ways and one page; the first failure, or success.
    Outcome Prepare(TW_UINT16 mechanism, TW_UINT16 pixelType, int dpi);

    Outcome Enable(bool showUi = false);
    Outcome Disable();
    Outcome Close();
    // Runs the message loop until the source notifies (MSG_XFERREADY,
    // MSG_CLOSEDSREQ) or, with nothing from it, until `bound` has passed; a
    // bound of 0 handles what is queued already.
    std::optional<TW_UINT16> WaitForNotification(std::chrono::milliseconds bound);

    std::optional<TW_IMAGEINFO> ImageInfo();
    MemoryTransfer TransferByMemory(Buffers buffers);
    NativeTransfer TransferNatively();
    // MSG_ENDXFER; `remaining` gets the count the source reports.
    Outcome EndTransfer(TW_UINT16* remaining = nullptr);
    Outcome ResetTransfers();

private:
    Application& application_;
    TW_IDENTITY source_{};
    Outcome opened_{TWRC_FAILURE, TWCC_NODS};
    bool abandoned_ = false;
};

// Sets a variable of this process's environment for a scope (null: unset),
// and unsets it at the end; the source reads its variables at MSG_OPENDS.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value);
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;
    ~ScopedVariable();

private:
    const char* name_;
};

// QUILMET_SOURCE_FAIL for a scope.
class ScopedFailureMode : public ScopedVariable {
public:
    explicit ScopedFailureMode(const char* mode);
};

}  // namespace twain_app
