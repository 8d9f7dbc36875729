// The scope of library code for a Windows build that holds the guard alone.
// The loader's Windows backend defines it with what a library may change of
// the process; until then there is nothing to put back.

#include "LibraryCode.h"

loader::LibraryCodeScope::~LibraryCodeScope() = default;
