/*
 * Maps each QUILMET_SOURCE_FAIL value to its Failure by a linear search of a fixed table, with the
 * empty string naming Failure::None.
 */
#include "Failure.h"

#include <utility>

namespace twain_source {

std::optional<Failure> ParseFailure(std::string_view name)
{
    // Names match only exactly: case, spaces and any other spelling give nothing.
    static constexpr std::pair<std::string_view, Failure> kNames[] = {
        {"", Failure::None},
        {"refuses-open", Failure::RefusesOpen},
        {"no-paper", Failure::NoPaper},
        {"offline", Failure::Offline},
        {"never-signals", Failure::NeverSignals},
        {"stops-mid-page", Failure::StopsMidPage},
        {"jams", Failure::Jams},
        {"cancels", Failure::Cancels},
        {"refuses-resolution", Failure::RefusesResolution},
        {"native-only", Failure::NativeOnly},
    };
    for (const auto& [known, failure] : kNames) {
        if (known == name)
            return failure;
    }
    return std::nullopt;
}

bool StopsMidPage(Failure failure)
{
    // These three modes all end a transfer part way down the page. They differ only in how the
    // transfer reports it.
    return failure == Failure::StopsMidPage || failure == Failure::Jams || failure == Failure::Cancels;
}

}  // namespace twain_source
