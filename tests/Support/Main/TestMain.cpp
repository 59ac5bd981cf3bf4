// GoogleTest's main, with the process in the locale of its environment as the application
// puts itself through QApplication: decimal commas and translated system messages reach
// every test when the suite runs under a Russian desktop's locale (scripts/test --russian),
// not only the tests that build a QCoreApplication.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>

int main(int argc, char** argv)
{
    if (std::setlocale(LC_ALL, "") == nullptr) {
        std::fputs("The environment names a locale this system does not have; the tests run in \"C\".\n", stderr);
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
