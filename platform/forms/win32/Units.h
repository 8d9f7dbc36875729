#pragma once
// The UI thread's COM apartment.

namespace forms::win32 {

// Initialises COM for the calling thread as a single-threaded apartment, once;
// Application->Initialize does it. Leaving it is up to the platform's units.
void EnterUiApartment();

}  // namespace forms::win32
