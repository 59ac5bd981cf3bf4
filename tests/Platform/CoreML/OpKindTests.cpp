#include "Platform/CoreML/Runtime/OpContext.hpp"
#include "Platform/CoreML/Runtime/OpKind.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace platform::coreml::testing {
namespace {

using runtime::OpKind;

// Every kind has a kernel, and the kinds a program names resolve back from their names, each
// from a name of its own; kinds made at load resolve from no name.
TEST(OpKindTest, EveryKindHasAKernelAndProgramKindsRoundTripThroughTheirNames)
{
    std::set<std::string> names;
    for (std::size_t k = 0; k < runtime::kOpKindCount; ++k) {
        const auto kind = static_cast<OpKind>(k);
        const std::string name(runtime::opName(kind));
        SCOPED_TRACE(name);
        EXPECT_NE(runtime::opTable()[kind], nullptr);
        EXPECT_TRUE(names.insert(name).second);
        const bool madeAtLoad = kind == OpKind::fusedElementwise || kind == OpKind::projectionGroup || kind == OpKind::cacheMerge ||
                                kind == OpKind::blockedAttention;
        EXPECT_EQ(runtime::opKindNamed(name), madeAtLoad ? std::nullopt : std::optional<OpKind>(kind));
    }
    EXPECT_EQ(runtime::opKindNamed("real_div"), OpKind::realDiv);
    EXPECT_EQ(runtime::opKindNamed("const"), std::nullopt);
    EXPECT_EQ(runtime::opKindNamed("Add"), std::nullopt);
}

} // namespace
} // namespace platform::coreml::testing
