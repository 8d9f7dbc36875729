#include "HostHeap.h"

#include <malloc.h>

namespace scanlib {

// glibc's malloc serves blocks from 128 kB up with mmap, but raises that
// threshold, for the whole process and for good, to the size of any such block
// freed. SANE's test backend frees a 220 kB read buffer on its reader thread at
// the end of every scan; from the second scan on, that buffer then comes from
// the reader's own malloc arena, whose top glibc keeps (malloc_trim returns the
// top of the main heap only), and the host's memory steps up by 300 to 600 kB
// at the second press. Setting the threshold to glibc's own default switches
// the raising off; it stays set in the host after the library is unloaded.
void PrepareHostHeap()
{
    constexpr int kDefaultMmapThreshold = 128 * 1024;
    ::mallopt(M_MMAP_THRESHOLD, kDefaultMmapThreshold);
}

// Gives back to the kernel the heap pages that the scan's libraries (libsane
// and its backends, zlib, libjpeg) freed, in every malloc arena.
void ReturnFreeHeap()
{
    ::malloc_trim(0);
}

}  // namespace scanlib
