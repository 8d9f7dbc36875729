#pragma once
// The system's header, as every file of this backend includes it.
//
// <windows.h> defines MessageBox as a macro for MessageBoxW, which would rename
// TApplication::MessageBox in this backend's files alone, and IDOK as a macro,
// which the forms layer declares as a constant of the same value: both macros
// go, and the system's function is called by its W name.

#include <windows.h>

#undef MessageBox
#undef IDOK

#include "forms/Forms.h"
