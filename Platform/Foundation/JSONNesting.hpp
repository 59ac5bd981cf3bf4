#pragma once

#include <string_view>

namespace platform {

// Whether a JSON text holds an array or object inside more than `levels` others (the
// outermost one lies inside none). Judged from the brackets outside strings in one pass,
// before a parser builds values that would later be copied or destroyed recursively, and
// in time linear in the text, where a parser's callback costs far more. Exact for valid
// JSON; a malformed text is judged by the same brackets that a parser would open before
// it refuses the text.
[[nodiscard]] bool jsonNestsDeeperThan(std::string_view json, int levels);

} // namespace platform
