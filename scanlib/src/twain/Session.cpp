#include "Session.h"

#include <cstring>
#include <string>

#include "Capabilities.h"
#include "TwainErrors.h"
#include "TwainIdentity.h"

namespace scanlib::twain {

namespace {

constexpr wchar_t kWindowTitle[] = L"Quilmet TWAIN session";

TW_IDENTITY ApplicationIdentity()
{
    TW_IDENTITY identity{};
    twain_identity::Describe(identity, {"Quilmet scanning library", "Quilmet", "Quilmet", "Quilmet scanning library"});
    return identity;
}

HWND MakeWindow(HWND parent, DWORD style)
{
    return CreateWindowExW(0, L"STATIC", kWindowTitle, style, 0, 0, 0, 0, parent, nullptr, nullptr, nullptr);
}

// Whether a capability is reported, and FALSE.
bool ReportedFalse(OpenSource& source, TW_UINT16 capability)
{
    const std::optional<Value> value = Current(source, capability);
    return value && value->Integer() == 0;
}

// An empty feeder makes a TWAIN 1.x source fail with a general condition; the
// feeder's own capabilities tell it from other failures.
bool FeederIsEmpty(OpenSource& source)
{
    return ReportedFalse(source, CAP_FEEDERLOADED) && !ReportedFalse(source, CAP_FEEDERENABLED) &&
           !ReportedFalse(source, CAP_PAPERDETECTABLE);
}

// A manager's file in the folder it is installed in. Loaded by its bare
// name it would be looked for wherever the host lets the system look, which
// may leave out the Windows folder (a host that restricts its search to the
// system folders, as the harness does) or take in folders a file can be
// planted in.
HMODULE LoadFromFolder(UINT(WINAPI* folderOf)(LPWSTR, UINT), const wchar_t* name)
{
    wchar_t folder[MAX_PATH];
    const UINT length = folderOf(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    // What the manager itself loads comes from its folder or the system's.
    return LoadLibraryExW((std::wstring(folder, length) + L"\\" + name).c_str(), nullptr,
                          LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR | LOAD_LIBRARY_SEARCH_DEFAULT_DIRS);
}

}  // namespace

std::string ProductName(const TW_IDENTITY& source)
{
    return std::string(source.ProductName, strnlen(source.ProductName, sizeof source.ProductName));
}

// TWAIN 2's manager lives in the system folder (SysWOW64 for a 32-bit process
// on 64-bit Windows, which the system folder's name leads to), TWAIN 1's
// twain_32.dll in the Windows folder; Wine has a 64-bit twain_32.dll in the
// system folder besides.
ManagerLibrary::ManagerLibrary()
{
    struct Candidate {
        UINT(WINAPI* folderOf)(LPWSTR, UINT);
        const wchar_t* file;
        const char* name;
    };
    static constexpr Candidate kCandidates[] = {{GetSystemDirectoryW, L"twaindsm.dll", "twaindsm.dll"},
                                                {GetWindowsDirectoryW, L"twain_32.dll", "twain_32.dll"},
                                                {GetSystemDirectoryW, L"twain_32.dll", "twain_32.dll"}};
    const char* name = nullptr;
    for (const Candidate& candidate : kCandidates) {
        module_.reset(LoadFromFolder(candidate.folderOf, candidate.file));
        name = candidate.name;
        if (module_)
            break;
    }
    if (!module_)
        throw ManagerError(
            "No TWAIN data source manager is installed: neither twaindsm.dll nor twain_32.dll could be loaded. "
            "Install the scanner's TWAIN driver.");
    entry_ = reinterpret_cast<DSMENTRYPROC>(reinterpret_cast<void*>(GetProcAddress(module_.get(), "DSM_Entry")));
    if (!entry_)
        throw ManagerError(std::string("The TWAIN data source manager ") + name +
                           " cannot be used: it has no DSM_Entry.");
}

ParentWindow::ParentWindow() : window_(MakeWindow(nullptr, WS_POPUP))
{
    if (!window_)
        window_.reset(MakeWindow(HWND_MESSAGE, 0));
    if (!window_) {
        const DWORD error = GetLastError();
        throw ManagerError("The TWAIN session could not begin: the system made no window for it (system error " +
                           std::to_string(error) + ").");
    }
}

Manager::Manager(const ManagerLibrary& library, const ParentWindow& parent)
    : entry_(library.Entry()), parent_(parent.Handle()), application_(ApplicationIdentity())
{
    const Answer opened = Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_OPENDSM, &parent_);
    if (opened.rc != TWRC_SUCCESS)
        throw ManagerError("The TWAIN data source manager could not be opened: " + ConditionText(opened.condition) +
                           ".");
}

Manager::~Manager()
{
    Call(nullptr, DG_CONTROL, DAT_PARENT, MSG_CLOSEDSM, &parent_);
}

Answer Manager::Call(TW_IDENTITY* source, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    const TW_UINT16 rc = entry_(&application_, source, group, dat, msg, data);
    if (rc != TWRC_FAILURE)
        return Answer{rc};
    TW_STATUS status{};
    if (entry_(&application_, source, DG_CONTROL, DAT_STATUS, MSG_GET, &status) != TWRC_SUCCESS)
        status.ConditionCode = TWCC_BUMMER;
    return Answer{rc, status.ConditionCode};
}

std::vector<TW_IDENTITY> Manager::Sources()
{
    std::vector<TW_IDENTITY> sources;
    TW_IDENTITY source{};
    for (TW_UINT16 msg = MSG_GETFIRST; Call(nullptr, DG_CONTROL, DAT_IDENTITY, msg, &source).rc == TWRC_SUCCESS;
         msg = MSG_GETNEXT)
        sources.push_back(source);
    return sources;
}

std::optional<TW_IDENTITY> Manager::DefaultSource()
{
    TW_IDENTITY source{};
    if (Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_GETDEFAULT, &source).rc != TWRC_SUCCESS)
        return std::nullopt;
    return source;
}

OpenSource::OpenSource(Manager& manager, const TW_IDENTITY& source)
    : manager_(manager), identity_(source), name_(ProductName(source))
{
    // The manager finds the source by the identity it is given; the
    // destination stays null.
    const Answer opened = manager_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_OPENDS, &identity_);
    if (opened.rc != TWRC_SUCCESS)
        throw SourceError(name_, "could not be opened", opened.condition);
}

OpenSource::~OpenSource()
{
    manager_.Call(nullptr, DG_CONTROL, DAT_IDENTITY, MSG_CLOSEDS, &identity_);
}

Answer OpenSource::Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data)
{
    return manager_.Call(&identity_, group, dat, msg, data);
}

EnabledSource::EnabledSource(OpenSource& source, const ParentWindow& parent) : source_(source), parent_(parent.Handle())
{
    TW_USERINTERFACE ui{FALSE, FALSE, parent_};
    // TWRC_CHECKSTATUS: enabled, though with the source's own dialog after all.
    const Answer enabled = source_.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_ENABLEDS, &ui);
    if (enabled.rc == TWRC_SUCCESS || enabled.rc == TWRC_CHECKSTATUS)
        return;
    const std::string why = FeederIsEmpty(source_) ? "the document feeder is empty (TWAIN condition code " +
                                                         std::to_string(enabled.condition) + ")"
                                                   : ConditionText(enabled.condition);
    throw SourceError("Scanner " + source_.Name() + " could not start scanning: " + why + ".", enabled.condition);
}

EnabledSource::~EnabledSource()
{
    TW_USERINTERFACE ui{FALSE, FALSE, parent_};
    source_.Call(DG_CONTROL, DAT_USERINTERFACE, MSG_DISABLEDS, &ui);
}

PendingPage::~PendingPage()
{
    TW_PENDINGXFERS pending{};
    const Answer ended = source_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_ENDXFER, &pending);
    if (ended.rc != TWRC_SUCCESS || pending.Count != 0) {
        pending = TW_PENDINGXFERS{};
        source_.Call(DG_CONTROL, DAT_PENDINGXFERS, MSG_RESET, &pending);
    }
}

}  // namespace scanlib::twain
