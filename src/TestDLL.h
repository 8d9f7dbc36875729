#pragma once
// The harness's main window: "调用" runs one load, call and release cycle of the
// scanning library, "关闭" ends the program.

#include "forms/Forms.h"
#include "forms/StdCtrls.h"
#include "forms/SysUtils.h"

class TfrmVorlask : public TForm {
public:
    TButton* btnVorlask = nullptr;
    TButton* btnClose = nullptr;

    void btnVorlaskClick(TObject* Sender);
    void btnCloseClick(TObject* Sender);

    static const forms::TPublished Published;
};

// The scanning library could not be loaded.
class EDLLLoadError : public Exception {
public:
    using Exception::Exception;
};

// The library's entry point: no parameters, zero-terminated 8-bit text or null.
// The text stays the library's; the press copies it before the release. With
// no parameters the C and the __stdcall conventions pass and clean up nothing,
// so the one type calls an export built either way (on i686 the library must
// export it under its bare name, without __stdcall's "@0").
using TCreatePDFFromTwain = const char* (*)();

extern TfrmVorlask* frmVorlask;

// Set by every press to the entry point it resolved (null when the export is
// missing); nothing reads it after that press.
extern TCreatePDFFromTwain CreatePDFFromTwain;
