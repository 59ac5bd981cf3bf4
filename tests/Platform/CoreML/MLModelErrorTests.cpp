/*
 * Builds one RuntimeError of each kind, passes it through MLModelError::fromRuntime and compares
 * the kind, text, path, line and operation that come out. The table gives the expected kind and
 * text, while the other three are read back from the source error.
 */
#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/Runtime/RuntimeError.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace platform::coreml::testing {
namespace {

using runtime::RuntimeError;

// Each fault the runtime reports reaches MLModel's callers as the MLModelError case of the same
// name, with the same text, file, line and operation.
TEST(MLModelErrorTest, RuntimeFaultsTranslateCaseForCase)
{
    struct Case {
        RuntimeError error;
        MLModelError::Case expected;
        std::string text;
    };
    const std::vector<Case> cases = {
        {RuntimeError::io("/m/weights/weight.bin", "weight file not found"), MLModelError::Case::io,
         "weight file not found: /m/weights/weight.bin"},
        {RuntimeError::invalidModel("/m/model.mil", 7, "bad"), MLModelError::Case::invalidModel, "/m/model.mil:7: bad"},
        {RuntimeError::invalidModel("/m/model.mil", 0, "bad"), MLModelError::Case::invalidModel, "/m/model.mil: bad"},
        {RuntimeError::unsupportedOperation("fft", "/m/model.mil", 3), MLModelError::Case::unsupportedOperation,
         "/m/model.mil:3: unknown operation 'fft'"},
        {RuntimeError::featureType("missing input 'x'"), MLModelError::Case::featureType, "missing input 'x'"},
        {RuntimeError::predictionFailed("model.mil:4: failed"), MLModelError::Case::predictionFailed, "model.mil:4: failed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const MLModelError e = MLModelError::fromRuntime(c.error);
        EXPECT_EQ(e.kind(), c.expected);
        EXPECT_EQ(e.description(), c.text);
        EXPECT_EQ(e.path(), c.error.path());
        EXPECT_EQ(e.line(), c.error.line());
        EXPECT_EQ(e.operation(), c.error.operation());
    }
    // The loop only shows that both errors agree on the operation, so this pins the actual value
    // once.
    EXPECT_EQ(MLModelError::unsupportedOperation("fft", "/m/model.mil", 3).operation(), "fft");
}

} // namespace
} // namespace platform::coreml::testing
