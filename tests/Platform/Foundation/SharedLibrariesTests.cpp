/*
 * Checks symbol lookup over a list of shared libraries, using the C and maths libraries of the
 * system. A required symbol or library that is missing throws an error that names it, while an
 * optional symbol gives null.
 */
#include "Platform/Foundation/SharedLibraries.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace platform {
namespace {

TEST(SharedLibrariesTest, FindsFunctionsAcrossTheLibrariesInOrder)
{
    const SharedLibraries libraries({"libm.so.6", "libc.so.6"});
    // The address carries no type, so the cast has to match the real signature of cos; calling it
    // proves that the right function was found.
    const auto cosine = reinterpret_cast<double (*)(double)>(libraries.symbol("cos"));
    EXPECT_DOUBLE_EQ(cosine(0.0), 1.0);
    EXPECT_NE(libraries.symbol("strlen"), nullptr); // from the second
    EXPECT_EQ(libraries.optionalSymbol("velmora_no_such_function"), nullptr);
}

TEST(SharedLibrariesTest, FailuresNameWhatIsMissing)
{
    struct Case {
        const char* soname;
        const char* symbol;
        const char* named;
    };
    // In the first row the constructor throws, so the null symbol is never looked up. The second
    // library loads, and the lookup fails.
    const Case cases[] = {
        {"libvelmora-missing.so.1", nullptr, "libvelmora-missing.so.1"},
        {"libm.so.6", "velmora_no_such_function", "velmora_no_such_function"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.named);
        try {
            const SharedLibraries libraries({k.soname});
            (void)libraries.symbol(k.symbol);
            ADD_FAILURE() << "no error";
        } catch (const SharedLibraryError& e) {
            EXPECT_NE(std::string(e.what()).find(k.named), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace platform
