// The public functions, over the backend's codeset and decoders.

#include "text/AnsiText.h"

#include <memory>

#include "Backend.h"
#include "Decoder.h"
#include "text/Utf8.h"

namespace text {

std::string LocaleCodeset()
{
    return backend::CurrentCodeset();
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view codeset)
{
    std::string out;
    out.reserve(bytes.size());
    if (IsUtf8Codeset(codeset)) {
        AppendWellFormedUtf8(out, bytes);
        return out;
    }
    // An empty name would make some converters use the locale's codeset; it
    // names no codeset, so it is treated as unknown.
    const std::unique_ptr<Decoder> decoder = codeset.empty() ? nullptr : backend::OpenDecoder(codeset);
    if (decoder == nullptr) {
        AppendAsciiOnly(out, bytes);
        return out;
    }
    DecodeAll(*decoder, bytes, out);
    return out;
}

void FixAnsiCodeset()
{
    AnsiCodeset();
}

const std::string& AnsiCodeset()
{
    // The one piece of state this unit keeps: the codeset is the process's, not
    // any one caller's, and stays what it was at the first call.
    static const std::string codeset = LocaleCodeset();
    return codeset;
}

std::string AnsiToUtf8(std::string_view ansi)
{
    return DecodeToUtf8(ansi, AnsiCodeset());
}

}  // namespace text
