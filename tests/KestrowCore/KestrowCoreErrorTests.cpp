/*
 * Checks that an invalid-configuration error carries its message unchanged through message(),
 * description() and what(), compares equal by content, and can be caught as std::runtime_error.
 */
#include "KestrowCore/KestrowCoreError.hpp"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace kestrow {
namespace {

TEST(KestrowCoreErrorTest, DescriptionIsExactlyTheMessage)
{
    // The empty text, and the non-ASCII one with a colon, slashes and a space, show that nothing
    // is prefixed, escaped or replaced by a default.
    for (const std::string message : {"", "Model folder missing", "Нет модели: /tmp/a b"}) {
        SCOPED_TRACE(message);
        const auto error = KestrowCoreError::invalidConfiguration(message);
        EXPECT_EQ(error.kind(), KestrowCoreError::Case::invalidConfiguration);
        EXPECT_EQ(error.message(), message);
        EXPECT_EQ(error.description(), message);
        EXPECT_EQ(std::string(error.what()), message);
    }
    EXPECT_EQ(KestrowCoreError::invalidConfiguration("a"), KestrowCoreError::invalidConfiguration("a"));
    EXPECT_FALSE(KestrowCoreError::invalidConfiguration("a") == KestrowCoreError::invalidConfiguration("b"));

    try {
        throw KestrowCoreError::invalidConfiguration("thrown");
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "thrown");
    }
}

} // namespace
} // namespace kestrow
