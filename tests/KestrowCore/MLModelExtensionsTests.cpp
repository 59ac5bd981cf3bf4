/*
 * Runs a small model that multiplies its inputs x and y, and checks that asyncPrediction returns
 * correct results when several threads share one model, and that it lets model errors and
 * cancellation through. A last test covers the texts for compute units, including raw values that
 * name none.
 */
#include "KestrowCore/MLModelExtensions.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "TinyModel.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"

#include <gtest/gtest.h>

#include "Platform/CoreML/MLModelError.hpp"
#include "Platform/CoreML/MLMultiArray.hpp"

#include <cstdint>
#include <map>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace kestrow {
namespace {

using namespace platform::coreml;

using testsupport::ramp;

TEST(MLModelExtensionsTest, PredictsThroughTheModel)
{
    const fixtures::TinyModelFolder folder;
    const auto model = MLModel::load(folder.modelPath(), MLComputeUnits::cpuOnly);
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"x", ramp({1, 3, 1}, 1)}, {"y", ramp({1, 1, 5}, 10)}});

    // Worker threads share one model.
    std::vector<std::thread> workers;
    // Sized before the threads start, so each one writes its own element without a lock and the
    // vector does not reallocate under them.
    std::vector<std::shared_ptr<MLFeatureProvider>> outputs(3);
    for (std::size_t t = 0; t < outputs.size(); ++t) {
        // The index is captured by value because the loop changes t while the thread may not have
        // read it yet.
        workers.emplace_back([&, t] { outputs[t] = asyncPrediction(*model, input); });
    }
    for (auto& worker : workers) {
        worker.join();
    }
    for (const auto& output : outputs) {
        ASSERT_NE(output, nullptr);
        const auto product = output->featureValue("product");
        ASSERT_TRUE(product.has_value());
        const auto& array = product->multiArrayValue();
        ASSERT_TRUE(array.has_value());
        EXPECT_EQ(array->shape(), (std::vector<std::int64_t>{1, 3, 5}));
        for (std::int64_t row = 0; row < 3; ++row) {
            for (std::int64_t column = 0; column < 5; ++column) {
                const std::vector<std::int64_t> index = {0, row, column};
                // x holds 1 to 3 down the rows and y holds 10 to 14 across the columns, and the
                // shapes broadcast to 1 x 3 x 5. Row 2, column 4 is 3 * 14 = 42.
                EXPECT_EQ(array->value(index), static_cast<double>((1 + row) * (10 + column)));
            }
        }
    }
}

TEST(MLModelExtensionsTest, PredictionErrorsPassOnUnchanged)
{
    const fixtures::TinyModelFolder folder;
    const auto model = MLModel::load(folder.modelPath());

    // Leaves out y, which the model also needs.
    const MLDictionaryFeatureProvider missingInput(std::map<std::string, MLMultiArray>{{"x", ramp({1, 3, 1}, 0)}});
    try {
        (void)asyncPrediction(*model, missingInput);
        FAIL() << "a missing input must fail";
    } catch (const MLModelError& error) {
        EXPECT_EQ(error.kind(), MLModelError::Case::featureType);
    }

    std::stop_source stop;
    // Requested before the call, so the outcome does not depend on timing. The input below is
    // complete, which leaves the stop as the only reason to throw.
    stop.request_stop();
    const MLDictionaryFeatureProvider input(std::map<std::string, MLMultiArray>{{"x", ramp({1, 3, 1}, 0)}, {"y", ramp({1, 1, 5}, 0)}});
    EXPECT_THROW((void)asyncPrediction(*model, input, {}, stop.get_token()), platform::CancellationError);
}

TEST(MLModelExtensionsTest, ComputeUnitTexts)
{
    struct Case {
        int rawValue;
        std::string description;
        std::string displayName;
    };
    // The values 4 and -1 match no enumerator and must get the unknown texts.
    const std::vector<Case> cases = {
        {0, "cpuOnly", "CPU"},     {1, "cpuAndGPU", "GPU"},    {2, "all", "All"}, {3, "cpuAndNeuralEngine", "Neural Engine"},
        {4, "unknown", "Unknown"}, {-1, "unknown", "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rawValue);
        const auto units = static_cast<MLComputeUnits>(c.rawValue);
        EXPECT_EQ(description(units), c.description);
        EXPECT_EQ(displayName(units), c.displayName);
    }
}

} // namespace
} // namespace kestrow
