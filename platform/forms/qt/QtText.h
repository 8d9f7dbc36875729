#pragma once
// 8-bit text from the program, as Qt shows it.

#include <QString>

#include "forms/SysUtils.h"
#include "text/AnsiText.h"

namespace forms {

inline QString FromAnsi(const AnsiString& text)
{
    return QString::fromStdString(text::AnsiToUtf8(text));
}

}  // namespace forms
