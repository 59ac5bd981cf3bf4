#include "VelmoraCore/FCPXMLNumber.hpp"

#include <gtest/gtest.h>

#include <stdlib.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "FCPXMLTestSupport.hpp"

namespace velmora {
namespace {

using testing::TemporaryFolder;

TEST(FCPXMLNumberTest, NumbersAreWrittenWithAPoint)
{
    struct Case {
        double value;
        const char* text;
    };
    const std::vector<Case> cases = {
        {84, "84"},
        {0.5, "0.5"},
        {1.25e-7, "0"},
        {-0.0000004, "0"},
        {-0.0, "0"},
        {12.3456789, "12.345679"},
        {1920, "1920"},
        {-25.6481, "-25.6481"},
        {1e21, "1000000000000000000000"},
        {std::numeric_limits<double>::quiet_NaN(), "0"},
        {std::numeric_limits<double>::infinity(), "0"},
    };
    auto check = [&cases] {
        for (const Case& c : cases) {
            SCOPED_TRACE(c.text);
            EXPECT_EQ(FCPXMLNumber::format(c.value), c.text);
        }
    };
    check();

    // A Russian user's locale writes decimal commas; the document must not.
    TemporaryFolder folder;
    const char* previous = std::setlocale(LC_ALL, nullptr);
    std::string saved = previous ? previous : "C";
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
        std::string command = "localedef -i ru_RU -f UTF-8 '" + (folder / "ru_RU.UTF-8").string() + "' >/dev/null 2>&1";
        if (std::system(command.c_str()) == 0) {
            ::setenv("LOCPATH", folder.path().c_str(), 1);
        }
    }
    if (std::setlocale(LC_ALL, "ru_RU.UTF-8") == nullptr) {
        ::unsetenv("LOCPATH");
        GTEST_SKIP() << "no Russian locale on this machine";
    }
    char probe[32];
    std::snprintf(probe, sizeof probe, "%.1f", 0.5);
    EXPECT_STREQ(probe, "0,5");
    check();
    std::setlocale(LC_ALL, saved.c_str());
    ::unsetenv("LOCPATH");
}

} // namespace
} // namespace velmora
