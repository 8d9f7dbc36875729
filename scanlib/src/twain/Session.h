#pragma once
// One TWAIN 1.x session of the application's, a step at a time. Each step is
// an object that undoes itself when it goes, so that whichever way a scan
// ends, the source, the manager and what the library made are left as they
// were found:
//
//   ManagerLibrary  twaindsm.dll, else twain_32.dll, and DSM_Entry  FreeLibrary
//   ParentWindow    a hidden window of the library's on this thread DestroyWindow
//   Manager         MSG_OPENDSM                                     MSG_CLOSEDSM
//   OpenSource      MSG_OPENDS                                      MSG_CLOSEDS
//   EnabledSource   MSG_ENABLEDS, without the source's dialog       MSG_DISABLEDS
//   PendingPage     a page the source has ready                     MSG_ENDXFER, and
//                                                                   MSG_RESET if more remain
//
// Made in this order, they go in the reverse one. Everything runs on the
// calling thread: a TWAIN 1.x source speaks to the application through the
// messages of the thread that enabled it. The constructors throw the errors
// of TwainErrors.h, in the user's words.

#include <windows.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Twain.h"

namespace scanlib::twain {

// What a TWAIN call answered: its return code and, after TWRC_FAILURE, the
// condition code that DAT_STATUS gave (TWCC_SUCCESS otherwise).
struct Answer {
    TW_UINT16 rc;
    TW_UINT16 condition = TWCC_SUCCESS;
};

// The product name of a source, as the user knows the scanner.
std::string ProductName(const TW_IDENTITY& source);

class ManagerLibrary {
public:
    ManagerLibrary();

    DSMENTRYPROC Entry() const { return entry_; }

private:
    struct FreeModule {
        void operator()(HMODULE module) const { FreeLibrary(module); }
    };

    std::unique_ptr<HINSTANCE__, FreeModule> module_;
    DSMENTRYPROC entry_ = nullptr;
};

// Hidden and never shown. A top-level window where the system makes one; a
// message-only one where it does not (Wine without a display).
class ParentWindow {
public:
    ParentWindow();

    HWND Handle() const { return window_.get(); }

private:
    struct Destroy {
        void operator()(HWND window) const { DestroyWindow(window); }
    };

    std::unique_ptr<HWND__, Destroy> window_;
};

class Manager {
public:
    Manager(const ManagerLibrary& library, const ParentWindow& parent);
    Manager(const Manager&) = delete;
    Manager& operator=(const Manager&) = delete;
    ~Manager();

    // An operation of the manager's own (source null) or one for an open source.
    Answer Call(TW_IDENTITY* source, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

    // The sources the manager lists, in its order.
    std::vector<TW_IDENTITY> Sources();
    // The source the user chose as the default, or nothing when there is none.
    std::optional<TW_IDENTITY> DefaultSource();

private:
    DSMENTRYPROC entry_;
    HWND parent_;
    TW_IDENTITY application_{};
};

class OpenSource {
public:
    OpenSource(Manager& manager, const TW_IDENTITY& source);
    OpenSource(const OpenSource&) = delete;
    OpenSource& operator=(const OpenSource&) = delete;
    ~OpenSource();

    const std::string& Name() const { return name_; }
    Answer Call(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    Manager& manager_;
    TW_IDENTITY identity_;
    std::string name_;
};

class EnabledSource {
public:
    EnabledSource(OpenSource& source, const ParentWindow& parent);
    EnabledSource(const EnabledSource&) = delete;
    EnabledSource& operator=(const EnabledSource&) = delete;
    ~EnabledSource();

private:
    OpenSource& source_;
    HWND parent_;
};

// From MSG_XFERREADY on: the page is ready, or being transferred.
class PendingPage {
public:
    explicit PendingPage(OpenSource& source) : source_(source) {}
    PendingPage(const PendingPage&) = delete;
    PendingPage& operator=(const PendingPage&) = delete;
    ~PendingPage();

private:
    OpenSource& source_;
};

}  // namespace scanlib::twain
