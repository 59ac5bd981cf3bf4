#include "Platform/CoreML/Runtime/RuntimeContext.hpp"

#include "Platform/CoreML/Runtime/TestHooks.hpp"
#include "Platform/CoreML/Runtime/VectorMath.hpp"

#include <gtest/gtest.h>

#include <cblas.h>

namespace platform::coreml::runtime {
namespace {

TEST(RuntimeContextTest, SetsOpenBlasToOneThreadAndSwitchesTheVectorLoops)
{
    // Products call OpenBLAS inside the runtime's own loops: it must not start threads of its own.
    RuntimeContext& context = RuntimeContext::instance();
    EXPECT_EQ(openblas_get_num_threads(), 1);
    testhooks::setVectorUnitsEnabled(false);
    EXPECT_FALSE(context.vectorUnitsActive());
    testhooks::setVectorUnitsEnabled(true);
    EXPECT_EQ(context.vectorUnitsActive(), vectormath::cpuHasVectorUnits());
}

} // namespace
} // namespace platform::coreml::runtime
