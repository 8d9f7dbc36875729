#pragma once
// What the core asks of a backend: the system's current codeset, and decoders
// for the codesets the system knows. One backend is built, chosen by the
// CMakeLists of this piece.

#include <memory>
#include <string>
#include <string_view>

#include "Decoder.h"

namespace text::backend {

// The codeset that the system's locale settings give the calling thread now,
// named as the public header says.
std::string CurrentCodeset();

// A decoder for `codeset`, or null when the system has none. The core handles
// the UTF-8 names and the empty name itself and never asks for them.
std::unique_ptr<Decoder> OpenDecoder(std::string_view codeset);

}  // namespace text::backend
