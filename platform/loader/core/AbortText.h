#pragma once
// The text for a library call that ended in abort(), from what the runtime
// reported just before: the tail of what the library wrote to standard error
// during the call.
//
// A C++ exception that its runtime could not deliver ends in std::terminate,
// whose handler reports "terminate called after throwing an instance of 'T'",
// then "  what():  <text>" for a standard exception, and calls abort(). Such
// a call gets the text a caught exception gets: its what() text, or "Unknown
// exception in module 'Quilmet.Dll'" for a type that has none. Any other
// abort gets "Quilmet.Dll called abort()", with the report's last line, such
// as a failed assertion's, after a colon.

#include <string>
#include <string_view>

namespace loader::fault {

std::string AbortText(const char* module, std::string_view report);

}  // namespace loader::fault
