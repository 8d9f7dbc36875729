// AcquirePage on Windows: one TWAIN session (Session.h) a call.

#include "Acquire.h"

#include <exception>
#include <new>
#include <vector>

#include "Capabilities.h"
#include "Page.h"
#include "PageWait.h"
#include "Session.h"
#include "Strips.h"
#include "TwainErrors.h"

namespace scanlib {

namespace twain {

namespace {

// What the scan sets; the rest of the source's settings stay its own.
struct Requirement {
    TW_UINT16 capability;
    Value value;
    const char* what;  // what the source refuses when it refuses, in the user's words
};

// Scan applies these in this order, before ReadSettings and before the source is enabled; each
// value is an integer, which Require's comparison needs.
const Requirement kRequirements[] = {
    {ICAP_XFERMECH, Value{TWTY_UINT16, TWSX_MEMORY}, "hand over the page by memory transfer (ICAP_XFERMECH)"},
    {CAP_XFERCOUNT, Value{TWTY_INT16, 1}, "scan one page (CAP_XFERCOUNT)"},
    {ICAP_UNITS, Value{TWTY_UINT16, TWUN_INCHES}, "measure in inches (ICAP_UNITS)"},
};

void Require(OpenSource& source, const Requirement& requirement)
{
    // Set reports the source's return code, and its condition code when the call failed.
    const Answer set = Set(source, requirement.capability, requirement.value);
    if (set.rc == TWRC_SUCCESS)
        return;
    // A source that refuses the value, or sets one near it, may hold it already.
    const std::optional<Value> now = Current(source, requirement.capability);
    // The value counts as held only when the source reports an integer equal to the one asked for;
    // no current value, or a value that is not an integer, goes on to the error.
    if (now && now->Integer() && *now->Integer() == *requirement.value.Integer())
        return;
    // Only a failure carries a condition code; any other return code, such as one given when the
    // source chose a value near the one asked for, is reported as TWCC_BADVALUE.
    const TW_UINT16 condition = set.rc == TWRC_FAILURE ? set.condition : TWCC_BADVALUE;
    throw SourceError(source.Name(), std::string("refused to ") + requirement.what, condition);
}

std::string Listed(const std::vector<TW_IDENTITY>& sources)
{
    std::string list;
    for (const TW_IDENTITY& source : sources)
        list += (list.empty() ? "\"" : ", \"") + ProductName(source) + "\"";
    return list;
}

TW_IDENTITY ChooseSource(Manager& manager, const std::optional<std::string>& deviceName)
{
    // With no name in the setting, the data source manager's default source is used.
    if (!deviceName) {
        if (const std::optional<TW_IDENTITY> source = manager.DefaultSource())
            return *source;
        throw NoScannerError(
            "No scanner found: no TWAIN source is installed. Connect the scanner and install its TWAIN driver.");
    }
    const std::vector<TW_IDENTITY> sources = manager.Sources();
    for (const TW_IDENTITY& source : sources) {
        // The name must match the product name exactly; when two sources share it, the first one
        // listed wins.
        if (ProductName(source) == *deviceName)
            return source;
    }
    if (sources.empty())
        throw NoScannerError("Scanner " + *deviceName + " not found: no TWAIN source is installed.");
    throw NoScannerError("Scanner " + *deviceName + " not found; TWAIN offers " + Listed(sources) + ".");
}

std::string Duration(std::chrono::milliseconds bound)
{
    const auto count = bound.count();
    // 60000 ms gives "60 seconds", 1000 ms gives "1 second" and 1500 ms gives "1500 milliseconds".
    if (count % 1000 != 0)
        return std::to_string(count) + (count == 1 ? " millisecond" : " milliseconds");
    const auto seconds = count / 1000;
    return std::to_string(seconds) + (seconds == 1 ? " second" : " seconds");
}

// Returns once the page is ready; throws for every other end of the wait.
void AwaitPage(OpenSource& source, std::chrono::milliseconds bound)
{
    const WaitOutcome outcome = WaitForPage(source, bound);
    switch (outcome.kind) {
    case WaitOutcome::Kind::PageReady:
        return;
    case WaitOutcome::Kind::CloseRequested:
        throw CancelledError("Scanner " + source.Name() + ": the scan was cancelled.");
    case WaitOutcome::Kind::TimedOut:
        throw PageTimeoutError("Scanner " + source.Name() + " did not deliver a page within " + Duration(bound) + ".");
    case WaitOutcome::Kind::Quit:
        throw QuitError("Scanner " + source.Name() + ": the scan was stopped because the program is closing.",
                        outcome.exitCode);
    }
}

ScannedPage Scan(const std::optional<std::string>& deviceName, std::chrono::milliseconds pageWait)
{
    // These locals are destroyed in reverse order, so the source is closed before the manager, and
    // the manager before the library is unloaded, whichever way the function exits.
    const ManagerLibrary library;
    const ParentWindow parent;
    Manager manager(library, parent);
    OpenSource source(manager, ChooseSource(manager, deviceName));
    for (const Requirement& requirement : kRequirements)
        Require(source, requirement);
    const SourceSettings settings = ReadSettings(source);

    // The source stays enabled through the wait and the transfer; PendingPage is made only once
    // the page is known to be ready.
    const EnabledSource enabled(source, parent);
    AwaitPage(source, pageWait);
    const PendingPage pending(source);
    const PageFormat format = DescribePage(source, settings);

    ScannedPage page;
    page.device = source.Name();
    page.mode = ModeName(format);
    page.xDpi = format.xDpi;
    page.yDpi = format.yDpi;
    // The page's fields are filled in before the transfer, and the image comes last.
    page.image = TransferByMemory(source, format);
    return page;
}

}  // namespace

ScannedPage AcquirePage(const std::optional<std::string>& deviceName, std::chrono::milliseconds pageWait)
{
    try {
        return Scan(deviceName, pageWait);
    } catch (const QuitError& quit) {
        // The session is over by now; the thread's loop gets its request back.
        PostQuitMessage(quit.exitCode());
        throw;
    } catch (const ScanError&) {
        // ScanError and its kinds, and std::bad_alloc, pass through unchanged; any other
        // std::exception is wrapped in a ScanError that keeps its text.
        throw;
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& error) {
        throw ScanError(std::string("The scan failed: ") + error.what());
    }
}

}  // namespace twain

ScannedPage AcquirePage(const std::optional<std::string>& deviceName)
{
    // The default bound is kPageWait, which is 60 seconds.
    return twain::AcquirePage(deviceName, twain::kPageWait);
}

}  // namespace scanlib
