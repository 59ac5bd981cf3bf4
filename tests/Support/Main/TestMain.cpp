// GoogleTest's main, with the process in the locale of its environment as the application
// puts itself through QApplication: decimal commas and translated system messages reach
// every test when the suite runs under a Russian desktop's locale (scripts/test --russian),
// not only the tests that build a QCoreApplication.
#include <gtest/gtest.h>

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <langinfo.h>
#include <locale.h>
#include <string>

int main(int argc, char** argv)
{
    // Text is measured in the fonts the suites were written against, not in
    // whatever else the machine has installed (tests/Support/fonts.conf).
    setenv("FONTCONFIG_FILE", VELMORA_TEST_FONTCONFIG_FILE, 1);
    if (std::setlocale(LC_ALL, "") == nullptr) {
        std::fputs("The environment names a locale this system does not have; the tests run in \"C\".\n", stderr);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

namespace {

// In every test program: each case runs in a process of its own under CTest, so this one
// sees the locale as the program's start left it, before any QCoreApplication sets it.
TEST(TestProgramLocaleTest, IsTheOneTheEnvironmentNames)
{
    // What LC_ALL, LC_* and LANG name, as setlocale(LC_ALL, "") resolves them; a name
    // the system does not have leaves the whole process in "C".
    SCOPED_TRACE(program_invocation_short_name);
    const locale_t environment = newlocale(LC_ALL_MASK, "", nullptr);
    for (const int category : {LC_CTYPE, LC_NUMERIC, LC_TIME, LC_COLLATE, LC_MONETARY, LC_MESSAGES}) {
        SCOPED_TRACE(category);
        const std::string expected = environment != nullptr ? nl_langinfo_l(_NL_LOCALE_NAME(category), environment) : "C";
        EXPECT_EQ(nl_langinfo(_NL_LOCALE_NAME(category)), expected);
    }
    if (environment != nullptr) {
        freelocale(environment);
    }
}

} // namespace
