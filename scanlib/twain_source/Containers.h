#pragma once
// The capability containers of the test source: reading the ONEVALUE an
// application sets, and writing the containers the source answers with, in
// new GlobalAlloc memory that the application frees.
//
// Values are those of Capabilities.h: a TWTY_FIX32 item as Whole * 65536 +
// Frac. A 16-bit item is read from the low 16 bits of a ONEVALUE's Item,
// whatever the application left in the others.

#include <optional>

#include "Capabilities.h"
#include "Twain.h"

namespace twain_source {

// The value of the ONEVALUE container named by `capability`, or nothing when
// there is none or its item is not of `itemType`.
std::optional<TW_INT32> ReadOneValue(const TW_CAPABILITY& capability, TW_UINT16 itemType);

// Each of these fills in capability.ConType and .hContainer, with memory that
// becomes the application's; std::bad_alloc when there is none.
void AnswerOneValue(TW_CAPABILITY& capability, TW_UINT16 itemType, TW_INT32 value);
// The whole state, as MSG_GET reports it: one allowed value as a ONEVALUE,
// several as an ENUMERATION, a range as a RANGE, an array as an ARRAY.
void AnswerAllowed(TW_CAPABILITY& capability, const CapabilityState& state);

}  // namespace twain_source
