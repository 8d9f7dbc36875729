/*
 * Runs the source's DS_Entry state machine. Entry routes each triplet through Dispatch to one
 * handler per data type, and every handler reads and advances the single Session in session_.
 * Handlers report failure through Fail, which records the condition code that the next DAT_STATUS
 * returns. Open reads the failure mode and startup settings from the environment; Enable fixes the
 * page and posts the signal; Event turns that signal into MSG_XFERREADY; the transfers then draw
 * rows from the page; and PendingTransfers returns the source to state 5. Resetting session_ to a
 * fresh Session drops everything a session set up.
 */
#include "Source.h"

#include <windows.h>

#include <new>
#include <span>
#include <string>

#include "Containers.h"
#include "GlobalMemory.h"
#include "Transfers.h"
#include "TwainIdentity.h"

namespace twain_source {

namespace {

// This is the preferred strip height. With a padded row of 2480 bytes, the preferred buffer is 64
// × 2480 = 158720 bytes.
constexpr TW_UINT32 kPreferredStripRows = 64;

// Fills in every field but the Id the manager gave: the manager reuses one
// buffer for all the sources it lists.
void DescribeIdentity(TW_IDENTITY& identity)
{
    twain_identity::Describe(
        identity, {"1.0, test pattern", "Quilmet Test Works", "Quilmet Pattern Scanners", "Quilmet Test Source"});
}

// A variable of the environment as it is now, "" when unset; nothing when it
// is longer than any value the source knows.
std::optional<std::string> EnvironmentValue(const char* name)
{
    char value[64];
    const DWORD length = GetEnvironmentVariableA(name, value, sizeof value);
    // A 64-byte buffer holds values of up to 63 characters. GetEnvironmentVariableA returns the
    // length without the terminator when the value fits, and the size it needs, terminator
    // included, when it does not. Any result of 64 or more therefore means the value did not fit.
    // An unset variable returns 0 and becomes an empty string.
    if (length >= sizeof value)
        return std::nullopt;
    return std::string(value, length);
}

// The failure mode the environment names now, or nothing for an unknown one.
std::optional<Failure> FailureFromEnvironment()
{
    const std::optional<std::string> name = EnvironmentValue(kFailureVariable);
    // A value too long to read counts as unknown, so Open fails instead of falling back to a
    // default.
    return name ? ParseFailure(*name) : std::nullopt;
}

// What the device was left at (Capabilities.h), or nothing for unknown values.
std::optional<Startup> StartupFromEnvironment()
{
    const std::optional<std::string> mode = EnvironmentValue(kModeVariable);
    const std::optional<std::string> dpi = EnvironmentValue(kResolutionVariable);
    const std::optional<std::string> formNames = EnvironmentValue(kFormVariable);
    std::optional<Startup> startup = mode && dpi ? ParseStartup(*mode, *dpi) : std::nullopt;
    const std::optional<SampleForm> form = formNames ? ParseSampleForm(*formNames) : std::nullopt;
    // Mode and resolution are parsed only when both could be read. All three parts must parse, and
    // only then is the form copied into the startup.
    if (!startup || !form)
        return std::nullopt;
    startup->form = *form;
    return startup;
}

TW_FIX32 ToFixed(TW_INT32 value)
{
    // Treats value as 16.16 fixed point: the high half becomes Whole and the low half becomes
    // Frac. For example, 0x00018000 gives Whole 1 and Frac 0x8000, which is 1.5.
    return TW_FIX32{static_cast<TW_INT16>(value >> 16), static_cast<TW_UINT16>(value & 0xffff)};
}

// The condition a transfer stops with half way down the page.
TW_UINT16 MidPageCondition(Failure failure)
{
    // Every failure mode except Jams reports a general operation error here.
    return failure == Failure::Jams ? TWCC_PAPERJAM : TWCC_OPERATIONERROR;
}

}  // namespace

TW_UINT16 Source::Entry(TW_IDENTITY*, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    // Nothing may leave DS_Entry but a return code: the caller is C.
    try {
        // The null check comes before DAT_STATUS. A status request without data therefore
        // overwrites the stored condition with TWCC_BADVALUE.
        if (!data)
            return Fail(TWCC_BADVALUE);  // every operation here has data
        // DAT_STATUS is routed before condition_ is reset, so it reports the previous operation's
        // condition and not its own success.
        if (group == DG_CONTROL && dat == DAT_STATUS)
            return Status(msg, *static_cast<TW_STATUS*>(data));
        // condition_ is cleared first, so an operation that succeeds without calling Fail leaves
        // TWCC_SUCCESS for the next DAT_STATUS.
        condition_ = TWCC_SUCCESS;
        return Dispatch(group, dat, msg, data);
    } catch (const std::bad_alloc&) {
        return Fail(TWCC_LOWMEMORY);
    } catch (...) {
        // Any other exception becomes TWCC_BUMMER; this includes the std::system_error that
        // SignalWindow throws.
        return Fail(TWCC_BUMMER);
    }
}

TW_UINT16 Source::Dispatch(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    if (group == DG_CONTROL) {
        switch (dat) {
        case DAT_IDENTITY:
            return Identity(msg, *static_cast<TW_IDENTITY*>(data));
        case DAT_CAPABILITY:
            return Capability(msg, *static_cast<TW_CAPABILITY*>(data));
        case DAT_USERINTERFACE:
            return UserInterface(msg, *static_cast<TW_USERINTERFACE*>(data));
        case DAT_EVENT:
            return Event(msg, *static_cast<TW_EVENT*>(data));
        case DAT_PENDINGXFERS:
            return PendingTransfers(msg, *static_cast<TW_PENDINGXFERS*>(data));
        case DAT_SETUPMEMXFER:
            return SetupMemoryTransfer(msg, *static_cast<TW_SETUPMEMXFER*>(data));
        case DAT_XFERGROUP:
            return TransferGroup(msg, *static_cast<TW_UINT32*>(data));
        }
    } else if (group == DG_IMAGE) {
        switch (dat) {
        case DAT_IMAGEINFO:
            return ImageInfo(msg, *static_cast<TW_IMAGEINFO*>(data));
        case DAT_IMAGELAYOUT:
            return ImageLayout(msg, *static_cast<TW_IMAGELAYOUT*>(data));
        case DAT_IMAGENATIVEXFER:
            return NativeTransfer(msg, *static_cast<TW_HANDLE*>(data));
        case DAT_IMAGEMEMXFER:
            return MemoryTransfer(msg, *static_cast<TW_IMAGEMEMXFER*>(data));
        }
    }
    // Any group and data-type pair without a case in the switches above ends here.
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::Identity(TW_UINT16 msg, TW_IDENTITY& identity)
{
    switch (msg) {
    case MSG_GET:
        // MSG_GET answers in every state, even before any open.
        DescribeIdentity(identity);
        return TWRC_SUCCESS;
    case MSG_OPENDS:
        return Open(identity);
    case MSG_CLOSEDS:
        return Close();
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::Open(TW_IDENTITY& identity)
{
    // The session is cleared before anything is checked. An open in any state therefore discards
    // the earlier signal window and page, and an open that fails leaves the source closed in state
    // 3.
    session_ = Session{};
    const std::optional<Failure> failure = FailureFromEnvironment();
    if (!failure) {
        OutputDebugStringA("Quilmet Test Source: unknown QUILMET_SOURCE_FAIL mode\n");
        return Fail(TWCC_BADVALUE);
    }
    const std::optional<Startup> startup = StartupFromEnvironment();
    if (!startup) {
        OutputDebugStringA(
            "Quilmet Test Source: unknown QUILMET_SOURCE_MODE, QUILMET_SOURCE_DPI or QUILMET_SOURCE_FORM\n");
        return Fail(TWCC_BADVALUE);
    }
    // The environment is checked before RefusesOpen, so unknown settings report TWCC_BADVALUE even
    // in that mode.
    if (*failure == Failure::RefusesOpen)
        return Fail(TWCC_MAXCONNECTIONS);
    session_.failure = *failure;
    session_.settings = Settings::Initial(*failure, *startup);
    session_.state = State::Open;
    // The identity is filled in only on success; a failed open leaves the caller's structure as it
    // was.
    DescribeIdentity(identity);
    return TWRC_SUCCESS;
}

TW_UINT16 Source::Close()
{
    // Close works only from state 4, so an enabled source must be disabled first.
    if (session_.state != State::Open)
        return Fail(TWCC_SEQERROR);
    session_ = Session{};
    return TWRC_SUCCESS;
}

TW_UINT16 Source::Capability(TW_UINT16 msg, TW_CAPABILITY& capability)
{
    // Queries are allowed in states 4 to 7; SetCapability narrows MSG_SET and MSG_RESET to state
    // 4.
    if (session_.state == State::Closed)
        return Fail(TWCC_SEQERROR);
    const std::optional<CapabilityState> state = Describe(capability.Cap, session_.settings, session_.failure);
    if (!state)
        return Fail(TWCC_CAPUNSUPPORTED);
    // An array-form capability has no single current or default value. MSG_GETCURRENT and
    // MSG_GETDEFAULT therefore answer the whole array, as MSG_GET does.
    const bool whole = state->allowed.form == Allowed::Form::Array;
    switch (msg) {
    case MSG_GET:
        AnswerAllowed(capability, *state);
        return TWRC_SUCCESS;
    case MSG_GETCURRENT:
    case MSG_GETDEFAULT:
        if (whole)
            AnswerAllowed(capability, *state);
        else
            AnswerOneValue(capability, state->itemType, msg == MSG_GETCURRENT ? state->current : state->defaultValue);
        return TWRC_SUCCESS;
    case MSG_QUERYSUPPORT: {
        // Read-only capabilities report only the three query bits; settable ones also report set
        // and reset.
        const TW_INT32 changes = state->settable ? TWQC_SET | TWQC_RESET : 0;
        AnswerOneValue(capability, TWTY_INT32, TWQC_GET | TWQC_GETCURRENT | TWQC_GETDEFAULT | changes);
        return TWRC_SUCCESS;
    }
    case MSG_SET:
    case MSG_RESET:
        return SetCapability(msg, capability, *state);
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::SetCapability(TW_UINT16 msg, TW_CAPABILITY& capability, const CapabilityState& state)
{
    if (session_.state != State::Open)
        return Fail(TWCC_SEQERROR);
    // Both set and reset of a read-only capability fail here, before any value is read.
    if (!state.settable)
        return Fail(TWCC_CAPBADOPERATION);
    if (msg == MSG_RESET) {
        // Reset applies the default and then describes the capability again, so the answer written
        // back into the caller's container shows the settings after the change.
        Apply(capability.Cap, state.defaultValue, session_.settings);
        const auto reset = Describe(capability.Cap, session_.settings, session_.failure);
        AnswerOneValue(capability, reset->itemType, reset->current);
        return TWRC_SUCCESS;
    }
    const std::optional<TW_INT32> value = ReadOneValue(capability, state.itemType);
    // The value must be readable as a ONEVALUE of the capability's item type and must lie in its
    // allowed set. If either check fails, the settings stay unchanged.
    if (!value || !state.allowed.Contains(*value))
        return Fail(TWCC_BADVALUE);
    Apply(capability.Cap, *value, session_.settings);
    return TWRC_SUCCESS;
}

TW_UINT16 Source::UserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui)
{
    switch (msg) {
    case MSG_ENABLEDS:
        return Enable(ui);
    case MSG_DISABLEDS:
        if (session_.state != State::Enabled)
            return Fail(TWCC_SEQERROR);
        // Dropping the signal destroys the hidden window. With no signal held, Event returns
        // TWRC_NOTDSEVENT for a ready message that is still queued.
        session_.signal.reset();
        session_.page.reset();
        session_.state = State::Open;
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::Enable(const TW_USERINTERFACE& ui)
{
    if (session_.state != State::Open)
        return Fail(TWCC_SEQERROR);
    // Only ShowUI FALSE is accepted, because there is no dialog to show.
    if (ui.ShowUI)
        return Fail(TWCC_BADVALUE);
    if (session_.failure == Failure::NoPaper)
        return Fail(TWCC_OPERATIONERROR);
    if (session_.failure == Failure::Offline)
        return Fail(TWCC_CHECKDEVICEONLINE);
    // Making the window can throw std::system_error, which Entry turns into TWCC_BUMMER while the
    // state is still 4.
    auto signal = std::make_unique<SignalWindow>();
    // In NeverSignals mode the window exists but nothing is posted, so Event never sees a signal
    // and the source waits in state 5. A failed post returns before the window is stored, so the
    // window is destroyed with the local pointer.
    if (session_.failure != Failure::NeverSignals && !signal->PostReady())
        return Fail(TWCC_BUMMER);
    session_.signal = std::move(signal);
    // The page is fixed at enable time from the settings negotiated in state 4; later capability
    // changes cannot reach it.
    session_.page = CurrentPage();
    session_.state = State::Enabled;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::Event(TW_UINT16 msg, TW_EVENT& event)
{
    if (msg != MSG_PROCESSEVENT)
        return Fail(TWCC_BADPROTOCOL);
    // TWMessage is cleared first, so every path leaves MSG_NULL unless the signal arrives in state
    // 5.
    event.TWMessage = MSG_NULL;
    const auto* message = static_cast<const MSG*>(event.pEvent);
    // Before enabling, or after disabling, there is no signal, and every message goes back to the
    // application.
    if (!session_.signal || !message || !session_.signal->IsReadySignal(*message))
        return TWRC_NOTDSEVENT;
    // A signal seen outside state 5 is still consumed as the source's own event, but it changes
    // nothing.
    if (session_.state == State::Enabled) {
        session_.state = State::Ready;
        // Each new page starts its memory transfer at row 0.
        session_.nextRow = 0;
        event.TWMessage = MSG_XFERREADY;
    }
    return TWRC_DSEVENT;
}

TW_UINT16 Source::PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS& pending)
{
    // EOJ is cleared on every path, failures included.
    pending.EOJ = 0;
    switch (msg) {
    case MSG_GET:
        if (session_.state == State::Closed)
            return Fail(TWCC_SEQERROR);
        // In states 6 and 7 the count is 0xFFFF when CAP_XFERCOUNT is -1 and 1 for any other
        // count. In states 4 and 5 it is 0.
        pending.Count = !In(State::Ready, State::Transferring)  ? 0
                        : session_.settings.transferCount == -1 ? TW_UINT16{0xffff}
                                                                : TW_UINT16{1};
        return TWRC_SUCCESS;
    case MSG_ENDXFER:
    case MSG_RESET:
        // MSG_ENDXFER is accepted for a page that is ready or being transferred. MSG_RESET is
        // accepted only before the transfer starts, in state 6.
        if (msg == MSG_ENDXFER ? !In(State::Ready, State::Transferring) : session_.state != State::Ready)
            return Fail(TWCC_SEQERROR);
        // One sheet in the feeder: none is left after it.
        pending.Count = 0;
        // Returning to state 5 posts no new signal, so no further MSG_XFERREADY arrives until the
        // source is disabled and enabled again.
        session_.state = State::Enabled;
        return TWRC_SUCCESS;
    }
    return Fail(TWCC_BADPROTOCOL);
}

TW_UINT16 Source::SetupMemoryTransfer(TW_UINT16 msg, TW_SETUPMEMXFER& setup)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    if (!In(State::Open, State::Ready))
        return Fail(TWCC_SEQERROR);
    // In state 4 there is no page yet, so the row size comes from the page the current settings
    // would give. In states 5 and 6 it comes from the page fixed at enable.
    const auto row = static_cast<TW_UINT32>(PaddedBytesPerRow(session_.page ? *session_.page : CurrentPage()));
    setup.MinBufSize = row;
    setup.MaxBufSize = TWON_DONTCARE32;
    setup.Preferred = kPreferredStripRows * row;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::TransferGroup(TW_UINT16 msg, TW_UINT32& group)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    if (session_.state == State::Closed)
        return Fail(TWCC_SEQERROR);
    // Only image data is offered, in every state past 3.
    group = DG_IMAGE;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::ImageInfo(TW_UINT16 msg, TW_IMAGEINFO& info)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    if (!In(State::Ready, State::Transferring))
        return Fail(TWCC_SEQERROR);
    // States 6 and 7 can only be reached through Enable, so page is set here.
    const Pattern& page = *session_.page;
    const bool colour = page.Type() == PixelType::Rgb;
    info = TW_IMAGEINFO{};
    // Resolutions are given as whole numbers, with Frac 0.
    info.XResolution = TW_FIX32{static_cast<TW_INT16>(page.XResolution()), 0};
    info.YResolution = TW_FIX32{static_cast<TW_INT16>(page.YResolution()), 0};
    info.ImageWidth = page.Width();
    info.ImageLength = page.Height();
    info.SamplesPerPixel = colour ? 3 : 1;
    // Only the first one or three entries are written; info was zeroed above, so the rest stay 0.
    for (int sample = 0; sample < info.SamplesPerPixel; ++sample)
        info.BitsPerSample[sample] = static_cast<TW_INT16>(page.BitsPerSample());
    info.BitsPerPixel = static_cast<TW_INT16>(page.BitsPerPixel());
    info.Planar = FALSE;
    info.PixelType = static_cast<TW_INT16>(session_.settings.pixelType);
    info.Compression = TWCP_NONE;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout)
{
    if (msg != MSG_GET && msg != MSG_GETCURRENT && msg != MSG_GETDEFAULT)
        return Fail(TWCC_BADPROTOCOL);
    if (!In(State::Open, State::Ready))
        return Fail(TWCC_SEQERROR);
    layout.Frame =
        TW_FRAME{ToFixed(0), ToFixed(0), ToFixed(InchesOf(kA4.widthTenthsMm)), ToFixed(InchesOf(kA4.heightTenthsMm))};
    layout.DocumentNumber = 1;
    layout.PageNumber = 1;
    layout.FrameNumber = 1;
    return TWRC_SUCCESS;
}

TW_UINT16 Source::NativeTransfer(TW_UINT16 msg, TW_HANDLE& image)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    // A native transfer needs state 6 and the native transfer mechanism. Because a success moves
    // the source to state 7, a second native transfer of the same page fails here.
    if (session_.state != State::Ready || session_.settings.transferMechanism != TWSX_NATIVE)
        return Fail(TWCC_SEQERROR);
    // The handle is cleared before any outcome, so a failed or cancelled path never hands back a
    // stale handle.
    image = nullptr;
    if (session_.failure == Failure::Cancels) {
        // A cancel still moves the source to state 7, so the application ends it with MSG_ENDXFER
        // just as it would a finished page.
        session_.state = State::Transferring;
        return TWRC_CANCEL;
    }
    // A mid-page failure leaves the source in state 6 and hands back no image.
    if (StopsMidPage(session_.failure))
        return Fail(MidPageCondition(session_.failure));
    if (session_.page->BitsPerSample() == 16)
        return Fail(TWCC_BADVALUE);  // a DIB has no 16-bit samples
    // MakeDib throws std::bad_alloc when allocation fails. Entry answers that with TWCC_LOWMEMORY,
    // and the state stays 6.
    image = MakeDib(*session_.page);
    session_.state = State::Transferring;
    return TWRC_XFERDONE;
}

TW_UINT16 Source::MemoryTransfer(TW_UINT16 msg, TW_IMAGEMEMXFER& strip)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    // A transfer that has already delivered the last row is over, and only MSG_ENDXFER may follow.
    if (!In(State::Ready, State::Transferring) || session_.settings.transferMechanism != TWSX_MEMORY ||
        session_.nextRow == session_.page->Height())
        return Fail(TWCC_SEQERROR);
    const Pattern& page = *session_.page;

    // In a mid-page failure mode only the top half is delivered. With a height of 3508 rows,
    // endRow is 1754.
    const int endRow = StopsMidPage(session_.failure) ? page.Height() / 2 : page.Height();
    // The stop is reported on the call after the last row before endRow, never inside a strip.
    if (session_.nextRow == endRow) {
        // The device stops here.
        session_.state = State::Transferring;
        if (session_.failure == Failure::Cancels)
            return TWRC_CANCEL;
        return Fail(MidPageCondition(session_.failure));
    }

    const TW_MEMORY& memory = strip.Memory;
    const bool byHandle = (memory.Flags & TWMF_HANDLE) != 0;
    // The memory must be flagged as either a handle or a pointer, be non-null, and hold at least
    // one padded row. A smaller buffer could take no row, and the transfer would never advance.
    if ((!byHandle && (memory.Flags & TWMF_POINTER) == 0) || !memory.TheMem || memory.Length < PaddedBytesPerRow(page))
        return Fail(TWCC_BADVALUE);
    std::optional<GlobalLockGuard> lock;
    void* buffer = memory.TheMem;
    // A handle is locked for the copy and unlocked when lock leaves scope at the end of the call.
    if (byHandle) {
        lock.emplace(memory.TheMem);
        if (!*lock)
            return Fail(TWCC_BADVALUE);
        buffer = lock->As<void>();
    }

    // For example, with 2480-byte rows and a 158720-byte buffer, each call writes 64 rows. From
    // row 3456 of 3508 only 52 remain, and the strip holds just those.
    const int rows = WriteStrip(page, session_.settings.form, session_.nextRow, endRow,
                                std::span<std::uint8_t>(static_cast<std::uint8_t*>(buffer), memory.Length));
    const auto bytesPerRow = static_cast<TW_UINT32>(PaddedBytesPerRow(page));
    strip.Compression = TWCP_NONE;
    strip.BytesPerRow = bytesPerRow;
    strip.Columns = static_cast<TW_UINT32>(page.Width());
    strip.Rows = static_cast<TW_UINT32>(rows);
    strip.XOffset = 0;
    // YOffset is the strip's first row, so it is taken before nextRow moves on.
    strip.YOffset = static_cast<TW_UINT32>(session_.nextRow);
    // BytesWritten includes the padding, so it equals BytesPerRow times Rows.
    strip.BytesWritten = bytesPerRow * rows;
    session_.nextRow += rows;
    session_.state = State::Transferring;
    // Only the strip that ends at the page's last row returns TWRC_XFERDONE. A strip that ends at
    // a mid-page endRow returns TWRC_SUCCESS, and the next call reports the stop.
    return session_.nextRow == page.Height() ? TWRC_XFERDONE : TWRC_SUCCESS;
}

TW_UINT16 Source::Status(TW_UINT16 msg, TW_STATUS& status)
{
    if (msg != MSG_GET)
        return Fail(TWCC_BADPROTOCOL);
    // Reading the status does not clear it. Entry skips the reset for DAT_STATUS, so repeated
    // calls return the same code.
    status.ConditionCode = condition_;
    status.Reserved = 0;
    return TWRC_SUCCESS;
}

Pattern Source::CurrentPage() const
{
    // This builds a fresh Pattern from the current settings, so its size follows whatever was last
    // set.
    return PageOf(session_.settings);
}

TW_UINT16 Source::Fail(TW_UINT16 condition)
{
    // Each failure returned through here leaves its condition for the next DAT_STATUS.
    condition_ = condition;
    return TWRC_FAILURE;
}

}  // namespace twain_source
