#include "CoreMLTestSupport.hpp"

#include "Platform/CoreML/Runtime/BoundEpilogue.hpp"
#include "Platform/CoreML/Runtime/Epilogue.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace platform::coreml::testing {
namespace {

using runtime::BoundEpilogue;
using runtime::Epilogue;

// An fp32 product takes a leading scale as its own factor; an fp16 one rounds first, so the
// scale is a step of its own, with a rounding after each step.
TEST(EpilogueTest, AScaleIsTheProductsFactorOnlyBeforeAnyRounding)
{
    Epilogue single = Epilogue::forResult(DataType::fp32);
    single.append({Epilogue::Kind::scale, 0.125f}, DataType::fp32);
    single.append({Epilogue::Kind::softmax}, DataType::fp32);
    EXPECT_EQ(single.alpha(), 0.125f);
    ASSERT_EQ(single.steps.size(), 2u);

    Epilogue half = Epilogue::forResult(DataType::fp16);
    half.append({Epilogue::Kind::scale, 0.125f}, DataType::fp16);
    EXPECT_EQ(half.alpha(), 1.0f);
    std::vector<Epilogue::Kind> kinds;
    for (const auto& step : half.steps) kinds.push_back(step.kind);
    EXPECT_EQ(kinds, (std::vector<Epilogue::Kind>{Epilogue::Kind::roundToHalf, Epilogue::Kind::scale, Epilogue::Kind::roundToHalf}));

    // Applied by a kernel that used alpha, the leading scale is not applied again.
    const Tensor result = f32({2}, {1.0f, 2.0f});
    std::vector<float> values = {1.0f, 2.0f};
    BoundEpilogue(single, result, {}, true).apply(values.data(), 0, 2);
    EXPECT_NEAR(values[0] + values[1], 1.0f, 1e-6f); // the softmax alone
    values = {1.0f, 2.0f};
    BoundEpilogue(Epilogue{{{Epilogue::Kind::scale, 0.5f}}}, result, {}, false).apply(values.data(), 0, 2);
    EXPECT_EQ(values, (std::vector<float>{0.5f, 1.0f}));
}

// An addend broadcast to the result is added at the right place whatever blocks the result is
// finished in: rows, parts of rows, or blocks across rows.
TEST(EpilogueTest, AnAddendBroadcastsTheSameForEveryBlockOfTheResult)
{
    const Shape shape = {2, 3, 5};
    struct Case {
        std::string name;
        Shape addend;
    };
    const std::vector<Case> cases = {{"same shape", {2, 3, 5}}, {"one row", {1, 1, 5}},   {"one row, lower rank", {5}},
                                     {"a column", {2, 3, 1}},   {"per batch", {2, 1, 5}}, {"a scalar", {}}};
    Epilogue epilogue;
    epilogue.append({Epilogue::Kind::add, 1.0f, 0}, DataType::fp32);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto base = randomValues(30, 1);
        const auto add = randomValues(static_cast<std::size_t>(runtime::elementCount(c.addend)), 2);
        const Tensor addend = f32(c.addend, add);
        const Tensor result = f32(shape, base);
        std::vector<float> want = base;
        const Shape as = c.addend;
        for (std::int64_t i = 0; i < 30; ++i) {
            const std::int64_t idx[3] = {i / 15, i / 5 % 3, i % 5};
            std::int64_t at = 0;
            for (std::size_t d = 0; d < as.size(); ++d) {
                const std::size_t dim = 3 - as.size() + d;
                at = at * as[d] + (as[d] == 1 ? 0 : idx[dim]);
            }
            want[static_cast<std::size_t>(i)] += add[static_cast<std::size_t>(at)];
        }
        const Tensor* addends[] = {&addend};
        const BoundEpilogue bound(epilogue, result, addends, true);
        for (const std::int64_t block : {std::int64_t{1}, std::int64_t{3}, std::int64_t{5}, std::int64_t{7}, std::int64_t{30}}) {
            SCOPED_TRACE(block);
            std::vector<float> got = base;
            for (std::int64_t first = 0; first < 30; first += block)
                bound.apply(got.data() + first, first, std::min<std::int64_t>(block, 30 - first));
            EXPECT_EQ(got, want);
        }
    }
}

} // namespace
} // namespace platform::coreml::testing
