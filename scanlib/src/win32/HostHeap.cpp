/*
 * Both heap hooks are empty here, so calling them does nothing.
 */
#include "HostHeap.h"

namespace scanlib {

void PrepareHostHeap() {}

void ReturnFreeHeap() {}

}  // namespace scanlib
