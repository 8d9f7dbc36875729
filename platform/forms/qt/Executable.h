#pragma once
// The running executable, as the system reports it.

#include <string>

namespace forms {

// The path of the running executable, from /proc/self/exe; empty if unknown.
std::string ExecutablePath();

}  // namespace forms
