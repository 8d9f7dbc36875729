// The parts of the application object that every backend shares: the default
// exception display's text and the main block. They call the backend's
// TApplication::MessageBox, so they are built into each backend's library.

#include "Dispatch.h"
#include "Messages.h"
#include "forms/Forms.h"

void TApplication::ShowException(const Exception& e)
{
    MessageBox(forms::WithFullStop(e.Message()), title_, TMessageBoxIcon::Stop);
}

void TApplication::HandleException()
{
    try {
        throw;
    } catch (const Exception& e) {
        ShowException(e);
    } catch (const std::exception& e) {
        ShowException(Exception(e.what()));
    } catch (...) {
        ShowException(Exception("Unknown exception"));
    }
}

int forms::RunMainBlock(const std::function<void()>& mainBlock)
{
    bool completed = false;
    Dispatch(
        [&] {
            mainBlock();
            completed = true;
        },
        Application);
    return completed ? 0 : 1;
}
