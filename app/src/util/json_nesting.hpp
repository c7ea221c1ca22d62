#pragma once

#include <string_view>

namespace talko {

// True when no bracket in text nests deeper than limit, counting outside strings only. Outside
// JSON is checked with it before parsing, so no recursion (parsing, writing out, destroying)
// depends on depth chosen by input we did not write.
bool json_nesting_within(std::string_view text, int limit);

}  // namespace talko
