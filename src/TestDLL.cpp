#include "TestDLL.h"

#include <memory>

#include "forms/Dialogs.h"
#include "loader/Guard.h"
#include "loader/Loader.h"

TfrmVorlask* frmVorlask = nullptr;
TCreatePDFFromTwain CreatePDFFromTwain = nullptr;

const forms::TPublished TfrmVorlask::Published{
    "TfrmVorlask",
    {forms::Field("btnVorlask", &TfrmVorlask::btnVorlask), forms::Field("btnClose", &TfrmVorlask::btnClose)},
    {forms::Method("btnVorlaskClick", &TfrmVorlask::btnVorlaskClick),
     forms::Method("btnCloseClick", &TfrmVorlask::btnCloseClick)},
};

namespace {

// The release step of a press. Holding the handle in it makes the release run
// on every way out of the handler, normal or by exception.
struct ReleaseLibrary {
    void operator()(HMODULE handle) const { FreeLibrary(handle); }
};
using LibraryHold = std::unique_ptr<HINSTANCE__, ReleaseLibrary>;

}  // namespace

void TfrmVorlask::btnVorlaskClick(TObject* /*Sender*/)
{
    const LibraryHold library(LoadLibraryA("Quilmet.Dll"));
    if (!library)
        throw EDLLLoadError("Unable to Load DLL");

    CreatePDFFromTwain = reinterpret_cast<TCreatePDFFromTwain>(GetProcAddress(library.get(), "CreatePDFFromTwain"));
    if (CreatePDFFromTwain == nullptr)
        return;

    // A fault or exception inside the library comes out of the call as an
    // exception of our own, and the library is released while it unwinds.
    const AnsiString text = loader::CallForText(CreatePDFFromTwain);
    ShowMessage(text);
}

void TfrmVorlask::btnCloseClick(TObject* /*Sender*/)
{
    Close();
}
