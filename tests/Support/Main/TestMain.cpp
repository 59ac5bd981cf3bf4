// GoogleTest's main, with the process in the locale of its environment as the application
// puts itself through QApplication: decimal commas and translated system messages reach
// every test when the suite runs under a Russian desktop's locale (scripts/test --russian),
// not only the tests that build a QCoreApplication.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>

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
