#pragma once
// The system's own message for an error code, as FormatMessage gives it in
// the running locale: in the language of the system's message texts and the
// ANSI code page, the form in which the loader reports a failed load. Tests
// that check a text carrying such a message build the expected text from
// their own fixed parts and this, so that they hold under every locale.
// Windows only; the header names no system type.

#include <string>

namespace testing_support {

// The message for `error` without the line break that ends it, with `insert`
// put where the message names its subject (%1), as the system itself puts
// it. With no insert, a %1 stays as it is. Throws std::runtime_error when the
// system has no message for the code.
std::string SystemMessage(unsigned long error, const std::string& insert = {});

}  // namespace testing_support
