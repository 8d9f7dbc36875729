/*
 * Drives a TWAIN data source manager from the application side so tests can exercise a source.
 * Application loads the manager, makes a message-only parent window and opens the manager with it.
 * Session picks a listed source by ProductName, opens it, and sends every operation through
 * Application::Call, which turns TWRC_FAILURE into an Outcome carrying the condition code that
 * DAT_STATUS reports. Capability answers are adopted and decoded into Described, and memory or
 * native transfers are rebuilt into one Image form that FirstDifference compares with a Pattern
 * row by row. A test's order is open, Prepare, Enable, WaitForNotification, transfer, then
 * EndTransfer; the Session destructor steps a still-open source back down.
 */
#include "TwainApplication.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "Failure.h"
#include "GlobalMemory.h"
#include "TwainIdentity.h"

using twain_source::GlobalBlock;
using twain_source::GlobalLockGuard;

namespace twain_app {

namespace {

std::size_t ItemSize(TW_UINT16 type)
{
    // A size of 0 from TwainItemSize marks a type this code cannot step through, so it throws here
    // and callers never advance a pointer by zero.
    const std::size_t size = TwainItemSize(type);
    if (size == 0)
        throw std::runtime_error("an item type of no fixed 32-bit size: " + std::to_string(type));
    return size;
}

// The item of a ONEVALUE or RANGE as it would travel in a ONEVALUE: the
// low-order bytes of its size, zero-extended.
TW_UINT32 Masked(TW_UINT16 type, TW_UINT32 raw)
{
    const std::size_t size = ItemSize(type);
    // Size 4 is returned as is because 1u << 32 is undefined. For a two-byte type the mask is (1
    // << 16) - 1 = 0xFFFF, so a raw 0xABCD1234 becomes 0x1234.
    return size == 4 ? raw : raw & ((1u << (8 * size)) - 1);
}

// Reads `count` items packed at their own size from `at`. Each item is copied into a zeroed
// TW_UINT32, so on the little-endian platform it is zero-extended like a masked ONEVALUE item.
std::vector<TW_UINT32> ReadItems(TW_UINT16 type, const TW_UINT8* at, TW_UINT32 count)
{
    std::vector<TW_UINT32> items;
    const std::size_t size = ItemSize(type);
    for (TW_UINT32 i = 0; i < count; ++i, at += size) {
        TW_UINT32 raw = 0;
        std::memcpy(&raw, at, size);
        items.push_back(raw);
    }
    return items;
}

Described Decode(const TW_CAPABILITY& capability)
{
    // The container stays locked while its fields are read. A null or unlockable container throws,
    // so no container kind is read through a null pointer.
    GlobalLockGuard lock(capability.hContainer);
    if (!lock)
        throw std::runtime_error("the source answered without a container");
    Described described;
    described.conType = capability.ConType;
    switch (capability.ConType) {
    case TWON_ONEVALUE: {
        const auto& one = *lock.As<const TW_ONEVALUE>();
        described.itemType = one.ItemType;
        // A ONEVALUE has one value, so it serves as current, default and the only item.
        described.current = described.defaultValue = Masked(one.ItemType, one.Item);
        described.items = {described.current};
        break;
    }
    case TWON_ENUMERATION: {
        const auto& list = *lock.As<const TW_ENUMERATION>();
        described.itemType = list.ItemType;
        described.items = ReadItems(list.ItemType, list.ItemList, list.NumItems);
        // Checked after reading so the indexing below stays in range. With NumItems 0, every index
        // fails this check and throws.
        if (list.CurrentIndex >= list.NumItems || list.DefaultIndex >= list.NumItems)
            throw std::runtime_error("an enumeration's index lies past its items");
        described.current = described.items[list.CurrentIndex];
        described.defaultValue = described.items[list.DefaultIndex];
        break;
    }
    case TWON_RANGE: {
        const auto& range = *lock.As<const TW_RANGE>();
        described.itemType = range.ItemType;
        // A RANGE keeps minimum, maximum and step, in that order, as its items. Each is masked
        // like a ONEVALUE item.
        described.items = {Masked(range.ItemType, range.MinValue), Masked(range.ItemType, range.MaxValue),
                           Masked(range.ItemType, range.StepSize)};
        described.current = Masked(range.ItemType, range.CurrentValue);
        described.defaultValue = Masked(range.ItemType, range.DefaultValue);
        break;
    }
    case TWON_ARRAY: {
        const auto& array = *lock.As<const TW_ARRAY>();
        described.itemType = array.ItemType;
        // An ARRAY has no current or default, so both stay 0.
        described.items = ReadItems(array.ItemType, array.ItemList, array.NumItems);
        break;
    }
    default:
        throw std::runtime_error("an unknown container type: " + std::to_string(capability.ConType));
    }
    return described;
}

// The answer of a capability query, freed once read.
std::optional<Described> Query(Session& session, TW_UINT16 capability, TW_UINT16 msg)
{
    // The container type is left DONTCARE16 and the handle null; the source fills hContainer on
    // success.
    TW_CAPABILITY request{capability, TWON_DONTCARE16, nullptr};
    if (session.Call(DG_CONTROL, DAT_CAPABILITY, msg, &request) != kSuccess)
        return std::nullopt;
    // Adopted before Decode runs, so the container is held by `container` for the whole read,
    // including when Decode throws.
    const GlobalBlock container = GlobalBlock::Adopt(request.hContainer);  // the source's, now ours
    return Decode(request);
}

std::optional<Item> OneValue(const std::optional<Described>& described)
{
    // A failed query, or an answer in any container but a ONEVALUE, yields nothing.
    if (!described || described->conType != TWON_ONEVALUE)
        return std::nullopt;
    return Item{described->itemType, described->current};
}

// An empty image of `rows` rows of the width and depth the information gives.
Image ImageFor(const TW_IMAGEINFO& info, int rows)
{
    Image image;
    image.width = info.ImageWidth;
    image.height = rows;
    // Bits are rounded up to whole bytes with no padding. A 10-pixel row is (10 + 7) / 8 = 2 bytes
    // at 1 bit, and 30 bytes at 24 bits.
    image.bytesPerRow = (static_cast<std::size_t>(info.ImageWidth) * info.BitsPerPixel + 7) / 8;
    // Samples start zeroed. FromDib's line-art path depends on this because it only sets bits.
    image.samples.assign(image.bytesPerRow * rows, 0);
    return image;
}

std::string MismatchText(int row, std::size_t byte, int got, int expected)
{
    std::ostringstream text;
    text << "row " << row << ", byte " << byte << ": " << got << " where the pattern has " << expected;
    return text.str();
}

// Bytes from one row of a DIB to the next: rows are padded to four bytes.
std::size_t DibStride(const BITMAPINFOHEADER& header)
{
    // Rounds the row's bits up to a multiple of 32. At 24 bits a 10-pixel row is (240 + 31) / 32 *
    // 4 = 32 bytes, against 30 tight bytes.
    return (static_cast<std::size_t>(header.biWidth) * header.biBitCount + 31) / 32 * 4;
}

// Converts the rows of a packed DIB, bottom-up, padded, with a palette for
// one and eight bits a pixel, into the pattern's form.
Image FromDib(const BITMAPINFOHEADER& header, const std::uint8_t* bits, const RGBQUAD* palette)
{
    // A negative biHeight (a top-down DIB) and any compression are rejected rather than converted.
    if (header.biHeight <= 0 || header.biCompression != BI_RGB)
        throw std::runtime_error("a native image that is not a bottom-up uncompressed DIB");
    const int depth = header.biBitCount;
    if (depth != 1 && depth != 8 && depth != 24)
        throw std::runtime_error("a native image of " + std::to_string(depth) + " bits a pixel");
    TW_IMAGEINFO info{};
    info.ImageWidth = header.biWidth;
    info.BitsPerPixel = static_cast<TW_INT16>(depth);
    Image image = ImageFor(info, header.biHeight);
    const std::size_t stride = DibStride(header);
    for (int y = 0; y < image.height; ++y) {
        // DIB rows are stored bottom-up, so image row y comes from stored row height - 1 - y.
        const std::uint8_t* from = bits + (image.height - 1 - y) * stride;
        std::uint8_t* to = image.samples.data() + y * image.bytesPerRow;
        for (int x = 0; x < image.width; ++x) {
            // DIB pixels are blue, green, red; they are swapped so red comes first, as the pattern
            // writes them.
            if (depth == 24) {
                to[3 * x] = from[3 * x + 2];
                to[3 * x + 1] = from[3 * x + 1];
                to[3 * x + 2] = from[3 * x];
                continue;
            }
            // One-bit pixels are taken most significant bit first. For x = 10 that is byte 1,
            // shifted right by 7 - 2 = 5.
            const int index = depth == 8 ? from[x] : (from[x / 8] >> (7 - x % 8)) & 1;
            const RGBQUAD colour = palette[index];
            // Only grey palette entries are accepted, so one channel stands for the sample.
            if (colour.rgbRed != colour.rgbGreen || colour.rgbGreen != colour.rgbBlue)
                throw std::runtime_error("a palette entry that is no grey: " + std::to_string(index));
            if (depth == 8)
                to[x] = colour.rgbRed;
            else if (colour.rgbRed == 255)
                to[x / 8] |= static_cast<std::uint8_t>(0x80 >> (x % 8));
            else if (colour.rgbRed != 0)
                throw std::runtime_error("a line-art palette entry that is neither black nor white");
        }
    }
    return image;
}

// Without a display, the first window a Wine process makes attaches it to
// the desktop and starts the desktop's process when there is none; of
// processes that start it at the same moment, some lose, and then every
// window they make fails. So the test programs make their first window one
// at a time, whichever of them run together.
class FirstWindowTurn {
public:
    // The named mutex is shared by every process in the session. If it cannot be created, the
    // window is made without waiting. Only a timeout throws, so an abandoned mutex still grants
    // the turn.
    FirstWindowTurn() : mutex_(CreateMutexW(nullptr, FALSE, L"Local\\QuilmetTwainTestsFirstWindow"))
    {
        if (mutex_ && WaitForSingleObject(mutex_, 60000) == WAIT_TIMEOUT)
            throw std::runtime_error("another test program held the first-window turn for a minute");
    }
    FirstWindowTurn(const FirstWindowTurn&) = delete;
    FirstWindowTurn& operator=(const FirstWindowTurn&) = delete;
    ~FirstWindowTurn()
    {
        if (mutex_) {
            // Released before closing, so the next waiting process gets the turn.
            ReleaseMutex(mutex_);
            CloseHandle(mutex_);
        }
    }

private:
    HANDLE mutex_;
};

}  // namespace

void PrintTo(const Outcome& outcome, std::ostream* out)
{
    *out << "{rc " << outcome.rc << ", cc " << outcome.cc << "}";
}

void PrintTo(const Item& item, std::ostream* out)
{
    *out << "{type " << item.type << ", raw 0x" << std::hex << item.raw << std::dec << "}";
}

Item UInt16(TW_UINT16 value)
{
    return Item{TWTY_UINT16, value};
}
Item Int16(TW_INT16 value)
{
    // The cast keeps the low 16 bits, so -1 becomes 0xFFFF. This matches the zero-extended value
    // Masked decodes from a ONEVALUE, so the two compare equal.
    return Item{TWTY_INT16, static_cast<TW_UINT16>(value)};
}
Item Int32(TW_INT32 value)
{
    // -1 becomes 0xFFFFFFFF, the four bytes a ONEVALUE carries.
    return Item{TWTY_INT32, static_cast<TW_UINT32>(value)};
}
Item Bool(bool value)
{
    return Item{TWTY_BOOL, value ? 1u : 0u};
}

Item Fix32(double value)
{
    // The TW_FIX32's bytes are copied whole into `raw`, so Set sends them in their own layout and
    // a decoded FIX32 compares equal.
    const TW_FIX32 fixed = ToFix32(value);
    TW_UINT32 raw = 0;
    std::memcpy(&raw, &fixed, sizeof fixed);
    return Item{TWTY_FIX32, raw};
}

std::span<const std::uint8_t> Image::Row(int y) const
{
    // Row y starts at y * bytesPerRow. There is no bounds check, so y must be below height.
    return std::span<const std::uint8_t>(samples.data() + y * bytesPerRow, bytesPerRow);
}

std::string FirstDifferenceInRows(const Image& image, const twain_source::Pattern& page)
{
    // A size mismatch is reported as text instead of a byte comparison. The image may be shorter
    // than the page but never taller.
    if (image.width != page.Width() || image.bytesPerRow != page.BytesPerRow() || image.height > page.Height())
        return "an image of " + std::to_string(image.width) + " x " + std::to_string(image.height) +
               " pixels for a page of " + std::to_string(page.Width()) + " x " + std::to_string(page.Height());
    std::vector<std::uint8_t> expected(page.BytesPerRow());
    for (int y = 0; y < image.height; ++y) {
        page.Row(y, expected);
        const auto got = image.Row(y);
        // Both ranges have bytesPerRow bytes, as the check above ensures, so `expected` is never
        // read past its end.
        const auto mismatch = std::mismatch(got.begin(), got.end(), expected.begin());
        if (mismatch.first != got.end())
            return MismatchText(y, mismatch.first - got.begin(), *mismatch.first, *mismatch.second);
    }
    // An empty string means every row matched.
    return "";
}

std::string FirstDifference(const Image& image, const twain_source::Pattern& page)
{
    // Requires the full page, and only then compares the rows.
    if (image.height != page.Height())
        return std::to_string(image.height) + " rows for a page of " + std::to_string(page.Height());
    return FirstDifferenceInRows(image, page);
}

Application::Application()
{
    // twaindsm.dll is tried first, and twain_32.dll only when it does not load.
    manager_.reset(LoadLibraryW(L"twaindsm.dll"));
    if (!manager_)
        manager_.reset(LoadLibraryW(L"twain_32.dll"));
    if (!manager_)
        throw std::runtime_error("no data source manager: error " + std::to_string(GetLastError()));
    entry_ = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(manager_.get(), "DSM_Entry")));
    if (!entry_)
        throw std::runtime_error("the manager has no DSM_Entry");
    // Message-only: Wine makes top-level windows only where there is a display.
    DWORD error = 0;
    {
        // The turn is held only while the window is made.
        const FirstWindowTurn turn;
        parent_.reset(CreateWindowExW(0, L"STATIC", L"TWAIN test application", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                      nullptr, nullptr));
        // Read inside the block, before the turn's destructor makes calls that could overwrite the
        // error.
        error = GetLastError();
    }
    if (!parent_)
        throw std::runtime_error("no parent window: error " + std::to_string(error));

    // Filled before the first manager call, because every call passes &identity_ as the origin.
    twain_identity::Describe(identity_, {"test", "Quilmet Test Works", "Tests", "TWAIN source tests"});
    HWND parent = parent_.get();
    const Outcome opened = Manager(DAT_PARENT, MSG_OPENDSM, &parent);
    if (opened != kSuccess)
        throw std::runtime_error("MSG_OPENDSM failed with condition code " + std::to_string(opened.cc));
}

Application::~Application()
{
    HWND parent = parent_.get();
    // The result is ignored. The members are then destroyed in reverse order, so the window goes
    // before the library is freed.
    Manager(DAT_PARENT, MSG_CLOSEDSM, &parent);
}

std::vector<TW_IDENTITY> Application::Sources()
{
    std::vector<TW_IDENTITY> sources;
    TW_IDENTITY source{};
    // The same `source` is reused for each call. The loop stops at the first answer other than
    // success, such as the end of the list or a failure.
    for (TW_UINT16 msg = MSG_GETFIRST; Manager(DAT_IDENTITY, msg, &source) == kSuccess; msg = MSG_GETNEXT)
        sources.push_back(source);
    return sources;
}

Outcome Application::Manager(TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // A null destination addresses the manager itself.
    const TW_UINT16 rc = entry_(&identity_, nullptr, DG_CONTROL, dat, msg, data);
    if (rc != TWRC_FAILURE)
        return Outcome{rc};
    TW_STATUS status{};
    // The status call's own return code is ignored. If it fails, the zero-initialised condition
    // code is what Failed receives.
    entry_(&identity_, nullptr, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return Failed(status.ConditionCode);
}

Outcome Application::Call(TW_IDENTITY& source, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    const TW_UINT16 rc = entry_(&identity_, &source, group, dat, msg, data);
    if (rc != TWRC_FAILURE)
        return Outcome{rc};
    TW_STATUS status{};
    // After a failure the status is asked of the same source.
    entry_(&identity_, &source, DG_CONTROL, DAT_STATUS, MSG_GET, &status);
    return Failed(status.ConditionCode);
}

Session::Session(Application& application, const char* productName) : application_(application)
{
    // The first source whose ProductName matches is opened. With no match, opened_ keeps its
    // TWCC_NODS failure.
    for (const TW_IDENTITY& source : application_.Sources()) {
        if (std::strcmp(source.ProductName, productName) != 0)
            continue;
        source_ = source;
        // The manager finds the source by the identity in pData; pDest stays null.
        opened_ = application_.Manager(DAT_IDENTITY, MSG_OPENDS, &source_);
        return;
    }
}

Session::~Session()
{
    // Skipped when the source never opened, when Close already succeeded (which replaces opened_
    // with a failure), or when it was abandoned.
    if (opened_ != kSuccess || abandoned_)
        return;
    // Each fails harmlessly (TWCC_SEQERROR) when the source is not in its state.
    TW_PENDINGXFERS pending{};
    // Ends a pending transfer, then disables, then closes, stepping the source down in that order.
    Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    Disable();
    Close();
}

Outcome Session::Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return application_.Call(source_, group, dat, msg, data);
}

Outcome Session::Set(TW_UINT16 capability, Item value)
{
    // The ONEVALUE is written under a lock that is released before the call. `raw` goes as given,
    // with no masking to the type's size.
    GlobalBlock container(sizeof(TW_ONEVALUE));
    {
        GlobalLockGuard lock(container.Get());
        *lock.As<TW_ONEVALUE>() = TW_ONEVALUE{value.type, value.raw};
    }
    TW_CAPABILITY request{capability, TWON_ONEVALUE, container.Get()};
    return Call(DG_CONTROL, DAT_CAPABILITY, MSG_SET, &request);
}

std::optional<Item> Session::Current(TW_UINT16 capability)
{
    return OneValue(Query(*this, capability, MSG_GETCURRENT));
}

std::optional<Item> Session::Reset(TW_UINT16 capability)
{
    return OneValue(Query(*this, capability, MSG_RESET));
}

std::optional<Described> Session::Get(TW_UINT16 capability)
{
    return Query(*this, capability, MSG_GET);
}

Outcome Session::Prepare(TW_UINT16 mechanism, TW_UINT16 pixelType, int dpi)
{
    // Units come before the resolutions, so the dpi values are set after inches are chosen.
    const std::pair<TW_UINT16, Item> steps[] = {
        {ICAP_XFERMECH, UInt16(mechanism)}, {ICAP_PIXELTYPE, UInt16(pixelType)}, {ICAP_UNITS, UInt16(TWUN_INCHES)},
        {ICAP_XRESOLUTION, Fix32(dpi)},     {ICAP_YRESOLUTION, Fix32(dpi)},      {CAP_XFERCOUNT, Int16(1)},
    };
    for (const auto& [capability, value] : steps) {
        const Outcome outcome = Set(capability, value);
        // Stops at the first step that does not succeed, leaving the later capabilities untouched.
        if (outcome != kSuccess)
            return outcome;
    }
    return kSuccess;
}

Outcome Session::Enable(bool showUi)
{
    // The UI is shown only when asked. ModalUI is FALSE and no parent is passed.
    TW_USERINTERFACE ui{static_cast<TW_BOOL>(showUi), FALSE, nullptr};
    return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
}

Outcome Session::Disable()
{
    TW_USERINTERFACE ui{FALSE, FALSE, nullptr};
    return Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

Outcome Session::Close()
{
    const Outcome closed = application_.Manager(DAT_IDENTITY, MSG_CLOSEDS, &source_);
    // Only a successful close changes opened_. A failed close leaves the destructor to try again.
    if (closed == kSuccess)
        opened_ = Failed(TWCC_SEQERROR);  // nothing left for the destructor to close
    return closed;
}

std::optional<TW_UINT16> Session::WaitForNotification(std::chrono::milliseconds bound)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline = Clock::now() + bound;
    for (;;) {
        MSG message;
        // Each queued message goes to the source first. A message it claims (TWRC_DSEVENT) is
        // never dispatched to a window.
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            TW_EVENT event{&message, MSG_NULL};
            if (Call(DG_CONTROL, DAT_EVENT, MSG_PROCESSEVENT, &event).rc == TWRC_DSEVENT) {
                // Returns at the first notification and leaves later messages queued for the next
                // call.
                if (event.TWMessage != MSG_NULL)
                    return event.TWMessage;
                continue;
            }
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        // Rounding up means a remainder under a millisecond waits 1 ms instead of spinning. With a
        // bound of 0, the queue is drained once and nothing is returned.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        // Wakes on any new input or when the time left runs out, then drains the queue again.
        MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
}

std::optional<TW_IMAGEINFO> Session::ImageInfo()
{
    TW_IMAGEINFO info{};
    if (Call(DG_IMAGE, DAT_IMAGEINFO, MSG_GET, &info) != kSuccess)
        return std::nullopt;
    return info;
}

MemoryTransfer Session::TransferByMemory(Buffers buffers)
{
    const std::optional<TW_IMAGEINFO> info = ImageInfo();
    TW_SETUPMEMXFER setup{};
    if (!info || Call(DG_CONTROL, DAT_SETUPMEMXFER, MSG_GET, &setup) != kSuccess)
        throw std::runtime_error("no image information or buffer sizes for a memory transfer");
    // OneRow uses MinBufSize. TwoAndAHalfRows uses MinBufSize * 5 / 2, so 1000 gives 2500. The
    // others use Preferred.
    const TW_UINT32 size = buffers == Buffers::OneRow            ? setup.MinBufSize
                           : buffers == Buffers::TwoAndAHalfRows ? setup.MinBufSize * 5 / 2
                                                                 : setup.Preferred;
    const bool byHandle = buffers == Buffers::PreferredHandle;
    std::optional<GlobalBlock> handleBuffer;
    std::vector<std::uint8_t> pointerBuffer;
    if (byHandle)
        handleBuffer.emplace(size);
    else
        pointerBuffer.resize(size);

    MemoryTransfer transfer;
    // Sized for ImageLength rows and trimmed to the rows that arrive at the end.
    transfer.image = ImageFor(*info, info->ImageLength);
    int rowsArrived = 0;
    for (;;) {
        TW_IMAGEMEMXFER strip{};
        // One application-owned buffer is reused for every strip.
        strip.Memory.Flags = TWMF_APPOWNS | (byHandle ? TWMF_HANDLE : TWMF_POINTER);
        strip.Memory.Length = size;
        strip.Memory.TheMem = byHandle ? handleBuffer->Get() : static_cast<TW_MEMREF>(pointerBuffer.data());
        transfer.end = Call(DG_IMAGE, DAT_IMAGEMEMXFER, MSG_GET, &strip);
        // Any other return code, such as a cancel or failure, ends the loop. The rows copied so
        // far are kept, and `end` holds that outcome.
        if (transfer.end.rc != TWRC_SUCCESS && transfer.end.rc != TWRC_XFERDONE)
            break;
        // Each strip must continue at the next row, span the full width, be uncompressed, hold
        // whole rows that fit the buffer, and not pass the image's length. With a 2500-byte buffer
        // and 1000 bytes per row, it can hold at most 2 rows.
        if (strip.Rows == 0 || strip.YOffset != static_cast<TW_UINT32>(rowsArrived) || strip.XOffset != 0 ||
            strip.Columns != static_cast<TW_UINT32>(info->ImageWidth) || strip.Compression != TWCP_NONE ||
            strip.BytesPerRow < transfer.image.bytesPerRow || strip.BytesWritten != strip.Rows * strip.BytesPerRow ||
            strip.BytesWritten > size || rowsArrived + strip.Rows > static_cast<TW_UINT32>(info->ImageLength))
            throw std::runtime_error("strip " + std::to_string(transfer.strips) + " does not follow the one before");
        // Locked only for a handle buffer. In pointer mode the guard gets null and its result is
        // unused.
        GlobalLockGuard lock(byHandle ? handleBuffer->Get() : nullptr);
        const auto* rows = byHandle ? lock.As<const std::uint8_t>() : pointerBuffer.data();
        // Copies only the tight bytesPerRow of each row and drops the source's row padding.
        for (TW_UINT32 i = 0; i < strip.Rows; ++i)
            std::memcpy(transfer.image.samples.data() + (rowsArrived + i) * transfer.image.bytesPerRow,
                        rows + i * strip.BytesPerRow, transfer.image.bytesPerRow);
        rowsArrived += static_cast<int>(strip.Rows);
        transfer.bytesPerRow = strip.BytesPerRow;
        ++transfer.strips;
        if (transfer.end.rc == TWRC_XFERDONE)
            break;
    }
    transfer.image.height = rowsArrived;
    // Shrinks the image to the rows that arrived, so an ended-early transfer yields a shorter
    // image.
    transfer.image.samples.resize(transfer.image.bytesPerRow * rowsArrived);
    return transfer;
}

NativeTransfer Session::TransferNatively()
{
    NativeTransfer transfer;
    TW_HANDLE handle = nullptr;
    // The handle comes back through `handle`. Anything but TWRC_XFERDONE with a handle returns an
    // empty image with `end` set.
    transfer.end = Call(DG_IMAGE, DAT_IMAGENATIVEXFER, MSG_GET, &handle);
    if (transfer.end.rc != TWRC_XFERDONE || !handle)
        return transfer;
    const GlobalBlock dib = GlobalBlock::Adopt(handle);  // the source's, now ours
    GlobalLockGuard lock(handle);
    if (!lock || lock.Size() < sizeof(BITMAPINFOHEADER))
        throw std::runtime_error("a native image too small for its header");
    const BITMAPINFOHEADER& header = transfer.header = *lock.As<const BITMAPINFOHEADER>();
    const std::uint8_t* dibStart = lock.As<const std::uint8_t>();
    // A nonzero biClrUsed wins; otherwise depths up to 8 bits get 2^bits entries. At 8 bits that
    // is 256 entries, or 1024 bytes of palette.
    const std::size_t colours = header.biClrUsed         ? header.biClrUsed
                                : header.biBitCount <= 8 ? std::size_t{1} << header.biBitCount
                                                         : 0;
    // The palette follows the header's own biSize bytes, and the pixels follow the palette.
    const std::size_t bitsOffset = header.biSize + colours * sizeof(RGBQUAD);
    // Checks that the block holds every padded row before FromDib reads them.
    if (lock.Size() < bitsOffset + DibStride(header) * header.biHeight)
        throw std::runtime_error("a native image smaller than its rows");
    transfer.image = FromDib(header, dibStart + bitsOffset, reinterpret_cast<const RGBQUAD*>(dibStart + header.biSize));
    return transfer;
}

Outcome Session::EndTransfer(TW_UINT16* remaining)
{
    TW_PENDINGXFERS pending{};
    const Outcome outcome = Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    // Count is written even when the call fails, in which case it stays at its zeroed value.
    if (remaining)
        *remaining = pending.Count;
    return outcome;
}

Outcome Session::ResetTransfers()
{
    TW_PENDINGXFERS pending{};
    return Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
}

ScopedVariable::ScopedVariable(const char* name, const char* value) : name_(name)
{
    // Only the pointer is kept, so `name` must outlive this object. A null value removes the
    // variable.
    SetEnvironmentVariableA(name, value);
}

ScopedVariable::~ScopedVariable()
{
    // Removes the variable whatever value it had before this scope.
    SetEnvironmentVariableA(name_, nullptr);
}

// Names the variable through twain_source::kFailureVariable.
ScopedFailureMode::ScopedFailureMode(const char* mode) : ScopedVariable(twain_source::kFailureVariable, mode) {}

}  // namespace twain_app
