#pragma once
// The running executable, as the loader finds it.

#include <string>

namespace forms {

// The path of the running executable; empty when the system cannot tell it,
// so that the program's name and title stay empty rather than start-up failing.
std::string ExecutablePath();

}  // namespace forms
