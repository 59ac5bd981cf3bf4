#include "Platform/Foundation/CFormat.hpp"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace platform {
namespace {

TEST(CFormatTest, WritesADecimalPointWhateverTheProcessLocale)
{
    EXPECT_EQ(formatC("[%.2f --> %.2f] ", 1.5, 2.25), "[1.50 --> 2.25] ");
    EXPECT_EQ(formatC("%8.2f ms", 12.345), "   12.35 ms");
    EXPECT_EQ(formatC("%s", std::string(1000, 'x').c_str()).size(), 1000u); // past the inline buffer

    // A comma-decimal locale, when the machine has one, must not leak in.
    for (const char* name : {"ru_RU.UTF-8", "de_DE.UTF-8", "fr_FR.UTF-8"}) {
        const char* previous = std::setlocale(LC_NUMERIC, nullptr);
        std::string saved = previous ? previous : "C";
        if (std::setlocale(LC_NUMERIC, name) == nullptr) {
            continue;
        }
        EXPECT_EQ(formatC("%.2f", 1.5), "1.50") << name;
        std::setlocale(LC_NUMERIC, saved.c_str());
    }
}

} // namespace
} // namespace platform
