// Preloaded into the harness: the address is already taken when the program
// sets up its shared heap.

#include "Occupy.h"

__attribute__((constructor)) static void TakeTheAddress()
{
    preload::OccupyAddress();
}
