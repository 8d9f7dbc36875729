/*
 * Builds the notices for a library that stays in memory after its release, joining its reasons as
 * an English list.
 */
#include "StayText.h"

namespace loader::residency {

namespace {

std::string Joined(const std::vector<std::string>& reasons)
{
    std::string joined;
    // For {"a","b","c"} this gives "a, b and c"; one reason is kept alone, and no reasons give an
    // empty string.
    for (std::size_t i = 0; i < reasons.size(); ++i) {
        if (i > 0)
            joined += i + 1 == reasons.size() ? " and " : ", ";
        joined += reasons[i];
    }
    return joined;
}

}  // namespace

std::string StayNotice(const std::string& name, const std::vector<std::string>& reasons)
{
    return name + " stays loaded after its release: " + Joined(reasons) +
           ". Every later press uses the copy that is in memory now, so a new build of " + name +
           " takes effect only after you restart the harness.";
}

std::string ReplacedNotice(const std::string& name)
{
    return name +
           " has been replaced on disk, but the copy loaded earlier is still in memory and this press "
           "used it. A new build of " +
           name + " takes effect only after you restart the harness.";
}

}  // namespace loader::residency
