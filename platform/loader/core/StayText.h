#pragma once
// The words for a library that stays in memory after its release, the same
// on every system.

#include <string>
#include <vector>

namespace loader::residency {

// "<name> stays loaded after its release: <reasons>. Every later press uses
// the copy that is in memory now, ...", the reasons joined by ", " and " and ".
std::string StayNotice(const std::string& name, const std::vector<std::string>& reasons);

// For a press that used such a copy although the file at its path has been
// replaced since.
std::string ReplacedNotice(const std::string& name);

}  // namespace loader::residency
