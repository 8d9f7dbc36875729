#pragma once
// The running executable, as the loader finds it.

#include <string>

namespace forms {

// The path of the running executable, as 8-bit text in the process's codeset
// (the ANSI code page where there is one); empty when the system cannot tell it,
// so that the program's name and title stay empty rather than start-up failing.
std::string ExecutablePath();

}  // namespace forms
