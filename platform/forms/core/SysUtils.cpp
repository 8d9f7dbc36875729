/*
 * Turns a C string into an AnsiString; null gives an empty one.
 */
#include "forms/SysUtils.h"

AnsiString StrPas(const char* text)
{
    return text != nullptr ? AnsiString(text) : AnsiString();
}
