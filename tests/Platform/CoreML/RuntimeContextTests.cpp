/*
 * Turns the vector loops off and on through the test hook and checks that the shared context
 * follows; switching them on takes effect only where the CPU has vector units.
 */
#include "Platform/CoreML/Runtime/RuntimeContext.hpp"

#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <gtest/gtest.h>

namespace platform::coreml::runtime {
namespace {

TEST(RuntimeContextTest, SwitchesTheVectorLoops)
{
    RuntimeContext& context = RuntimeContext::instance();
    testhooks::setVectorUnitsEnabled(false);
    EXPECT_FALSE(context.vectorUnitsActive());
    testhooks::setVectorUnitsEnabled(true);
    EXPECT_EQ(context.vectorUnitsActive(), vectormath::cpuHasVectorUnits());
}

} // namespace
} // namespace platform::coreml::runtime
