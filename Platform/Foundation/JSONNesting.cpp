/*
 * Scans the text once, tracking strings and counting open brackets outside them, and stops at the
 * first one nested too deeply.
 */
#include "Platform/Foundation/JSONNesting.hpp"

#include <cstddef>

namespace platform {

bool jsonNestsDeeperThan(std::string_view json, int levels)
{
    int open = 0;
    bool inString = false;
    for (std::size_t i = 0; i < json.size(); ++i) {
        const char c = json[i];
        if (inString) {
            if (c == '\\') {
                ++i; // an escaped quote does not end the string
            } else if (c == '"') {
                inString = false;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '[' || c == '{') {
            // With levels 2, the third open bracket lies inside two others and passes; the fourth
            // makes 4 > 3.
            if (++open > levels + 1) {
                return true;
            }
        } else if ((c == ']' || c == '}') && open > 0) {
            --open;
        }
    }
    return false;
}

} // namespace platform
