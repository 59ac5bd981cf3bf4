/*
 * Runs tables of format strings through the formatter in Russian and English, and through the
 * function that lists a format's placeholders. The rule behind the tables is that a placeholder is
 * either understood in full and given a fitting argument, or its text stays in the result
 * unchanged. The two functions have to agree on what counts as a placeholder.
 */
#include "VelmoraSubtitlesApp/PrintfFormatter.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

// One format with its arguments and the result in each locale. In the tables the two results
// differ only in the decimal sign.
struct FormatCase {
    std::string format;
    std::vector<FormatArgument> arguments;
    std::string russian;
    std::string english;
};

void expectFormats(const std::vector<FormatCase>& cases)
{
    for (const auto& c : cases) {
        // Puts the format into a failure's message, since the checks sit in a loop.
        SCOPED_TRACE(c.format);
        EXPECT_EQ(formatPrintf(c.format, c.arguments, "ru"), c.russian);
        EXPECT_EQ(formatPrintf(c.format, c.arguments, "en"), c.english);
    }
}

TEST(PrintfFormatterTest, FillsEachPlaceholderKindInBothLocales)
{
    // Some results are easy to get wrong. An unsigned value above the signed 64-bit range is held
    // to its maximum. A tie such as 2.5 goes to the even 2. The width counts the sign, so -5 in
    // `%03d` is -05, and it never cuts a longer number. Infinity is padded with spaces even under
    // the zero flag.
    expectFormats({
        {"Файл не найден: %@",
         {"/tmp/Мой проект.fcpxml"},
         "Файл не найден: /tmp/Мой проект.fcpxml",
         "Файл не найден: /tmp/Мой проект.fcpxml"},
        {"%d", {42}, "42", "42"},
        {"%ld", {-7L}, "-7", "-7"},
        {"%lld", {std::numeric_limits<std::int64_t>::min()}, "-9223372036854775808", "-9223372036854775808"},
        {"%d", {std::size_t{1234567}}, "1234567", "1234567"}, // never grouped
        {"%d", {std::numeric_limits<std::uint64_t>::max()}, "9223372036854775807", "9223372036854775807"},
        {"%.3f", {1.5}, "1,500", "1.500"},
        {"%.1f", {59.96}, "60,0", "60.0"},
        {"%.0f", {2.5}, "2", "2"},
        {"%f", {0.25}, "0,250000", "0.250000"},
        {"%.2f", {-0.001}, "-0,00", "-0.00"},
        {"%.2f", {2.675}, "2,67", "2.67"}, // the double below 2.675, rounded as printf rounds
        {"Прошло: %d:%02d", {3, 7}, "Прошло: 3:07", "Прошло: 3:07"},
        {"%03d|%02d|%-4d|%4d", {-5, 123, 7, 7}, "-05|123|7   |   7", "-05|123|7   |   7"},
        {"%06.2f|%-7.1f|", {-1.5, 2.25}, "-01,50|2,2    |", "-01.50|2.2    |"},
        {"%05.1f", {std::numeric_limits<double>::infinity()}, "  inf", "  inf"},
        {"100%% из %d", {3}, "100% из 3", "100% из 3"},
        {"Некорректный атрибут %@ в <%@>",
         {"duration", "sequence"},
         "Некорректный атрибут duration в <sequence>",
         "Некорректный атрибут duration в <sequence>"},
        {"%@", {"50% %d"}, "50% %d", "50% %d"}, // an argument is never read as a format
    });
}

TEST(PrintfFormatterTest, MismatchedArgumentsLeaveTheirPlaceholderWritten)
{
    // Kinds are not converted, not even 2 to 2.0. An argument of the wrong kind is still used up:
    // in `%d %@` with "a" and "b" the number stays written and the text takes "b". Surplus
    // arguments are ignored.
    expectFormats({
        {"%d клипов", {"три"}, "%d клипов", "%d клипов"},
        {"%@", {3}, "%@", "%@"},
        {"%.2f", {2}, "%.2f", "%.2f"},
        {"%d", {2.0}, "%d", "%d"},
        {"%d из %d", {1}, "1 из %d", "1 из %d"},
        {"%d %@", {"a", "b"}, "%d b", "%d b"},
        {"%d", {1, 2}, "1", "1"},
        {"%@ и %@", {}, "%@ и %@", "%@ и %@"},
    });
}

TEST(PrintfFormatterTest, WritesWhatItDoesNotTakeAsItStands)
{
    // An unknown placeholder takes no argument, unlike one of the wrong kind: after `%s` the 4 is
    // still there for `%d`. A format that ends inside a placeholder keeps its tail.
    expectFormats({
        {"%s %d", {4}, "%s 4", "%s 4"},
        {"%x|%i|%lf|%.2d|%lll|%123d|%5.123f", {1}, "%x|%i|%lf|%.2d|%lll|%123d|%5.123f", "%x|%i|%lf|%.2d|%lll|%123d|%5.123f"},
        {"50%", {}, "50%", "50%"},
        {"%", {1}, "%", "%"},
        {"%02", {1}, "%02", "%02"},
    });
}

TEST(PrintfFormatterTest, HostileWidthsAndPrecisionsAreWrittenAsTheyStand)
{
    // Widths and precisions take two digits at most: nothing longer is read as
    // a number, however long (the digits once overflowed an int).
    const std::string manyDigits(100000, '9');
    // Zeros in front are flags and not digits of the width, so the long run of zeros before 1
    // means width 1 and gives "5". The largest width taken is 99: 98 spaces and the digit.
    expectFormats({
        {"%099999999999d", {1}, "%099999999999d", "%099999999999d"},
        {"%-99999999999999999999999d", {1}, "%-99999999999999999999999d", "%-99999999999999999999999d"},
        {"%.99999999999999999999f", {1.0}, "%.99999999999999999999f", "%.99999999999999999999f"},
        {"%4294967297.1f", {1.0}, "%4294967297.1f", "%4294967297.1f"},
        {"%" + manyDigits + "d", {1}, "%" + manyDigits + "d", "%" + manyDigits + "d"},
        {"%00000000000000000000001d", {5}, "5", "5"},
        {"%99d", {1}, std::string(98, ' ') + "1", std::string(98, ' ') + "1"},
    });
    // The listing refuses the same widths, so it does not report a placeholder that formatting
    // would leave as text.
    EXPECT_TRUE(placeholderKinds("%099999999999d %.99999999999999999999f").empty());
}

TEST(PrintfFormatterTest, ListsPlaceholderKindsInOrder)
{
    using enum PlaceholderKind;
    struct Case {
        std::string format;
        std::vector<PlaceholderKind> kinds;
    };
    // Flags, width, precision and length do not alter the kind. An escaped percent sign and the
    // forms the formatter leaves as they stand are not listed.
    const std::vector<Case> cases = {
        {"Из %d аудиоклипов", {integer}},
        {"%@ %ld %lld %.3f %02d %-5f", {text, integer, integer, real, integer, real}},
        {"Некорректный атрибут %@ в <%@>", {text, text}},
        {"100%% %s %x %.2d", {}},
        {"", {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.format);
        EXPECT_EQ(placeholderKinds(c.format), c.kinds);
    }
}

} // namespace
} // namespace velmora::app
