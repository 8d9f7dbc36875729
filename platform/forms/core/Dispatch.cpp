#include "Dispatch.h"

#include <cxxabi.h>

#include <cstdio>

#include "forms/Forms.h"
#include "loader/Loader.h"

namespace {

// What the loader has to tell about the releases the handler made, each in a
// box of its own, after the handler's own dialogs and error box.
void ShowReleaseNotices(TApplication* application)
{
    if (application == nullptr)
        return;
    while (const std::optional<std::string> notice = loader::TakeReleaseNotice())
        application->MessageBox(*notice, application->Title(), TMessageBoxIcon::Warning);
}

}  // namespace

// Thread cancellation's abi::__forced_unwind has no object to bind the catch's
// reference to, which UndefinedBehaviorSanitizer's null check would report.
__attribute__((no_sanitize("null"))) void forms::Dispatch(const std::function<void()>& handler,
                                                          TApplication* application)
{
    try {
        handler();
    } catch (const abi::__forced_unwind&) {
        throw;  // thread cancellation must go on unwinding
    } catch (...) {
        if (application != nullptr)
            application->HandleException();
        else
            std::fputs("An event handler failed before the application existed.\n", stderr);
    }
    ShowReleaseNotices(application);
}
