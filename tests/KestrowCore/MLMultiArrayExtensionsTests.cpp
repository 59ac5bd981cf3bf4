/*
 * Covers the helpers that create, index and fill multi-arrays, and those that turn tensors into
 * arrays or vectors. A common thread is strict typing: creation ignores an initial value of
 * another number type and leaves zeros, while the fill and conversion helpers throw. Bad paths and
 * ranges throw as well, and the tests read the array afterwards to see that a rejected path fill
 * left nothing behind.
 */
#include "KestrowCore/MLMultiArrayExtensions.hpp"

#include "KestrowCore/MLMultiArrayCreationError.hpp"
#include "KestrowCore/MLTensorExtensions.hpp"
#include "tests/Support/MultiArrayFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace kestrow {
namespace {

using namespace platform::coreml;

using testsupport::valuesOf;

TEST(MLMultiArrayExtensionsTest, InitialValueFillsOnlyWithTheElementTypesOwnNumberType)
{
    struct Case {
        std::string label;
        MLMultiArrayDataType type;
        MLMultiArrayInitialValue value;
        double expected;
    };
    // Only an exact type match fills. A double 0.5 would fit into float16 and an int8 7 into
    // int32, yet both leave the array at zero.
    const std::vector<Case> cases = {
        {"float16 from float", MLMultiArrayDataType::float16, -10000.0f, -10000.0},
        {"float16 from double", MLMultiArrayDataType::float16, 0.5, 0.0},
        {"float16 from an integer", MLMultiArrayDataType::float16, std::int64_t{3}, 0.0},
        {"float32 from float", MLMultiArrayDataType::float32, 0.25f, 0.25},
        {"float32 from double", MLMultiArrayDataType::float32, 0.25, 0.0},
        {"float64 from double", MLMultiArrayDataType::float64, 0.125, 0.125},
        {"int32 from int32", MLMultiArrayDataType::int32, std::int32_t{7}, 7.0},
        {"int32 from int8", MLMultiArrayDataType::int32, std::int8_t{7}, 0.0},
        {"int8 from int8", MLMultiArrayDataType::int8, std::int8_t{-3}, -3.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        const MLMultiArray a = makeMLMultiArray({1, 4}, c.type, c.value);
        EXPECT_EQ(a.dataType(), c.type);
        // Exact comparison works because every expected value is representable in its type.
        // Float16 steps by 8 around 10000, and 10000 is 1250 * 8.
        EXPECT_EQ(valuesOf(a), std::vector<double>(4, c.expected));
    }
}

TEST(MLMultiArrayExtensionsTest, HalfPrecisionNeedsARowAndAColumn)
{
    // No dimensions at all, a single zero, and a zero last dimension: each leaves no pixels to
    // allocate for a half-precision array.
    for (const auto& shape : std::vector<std::vector<std::int64_t>>{{}, {0}, {3, 0}}) {
        try {
            (void)makeMLMultiArray(shape, MLMultiArrayDataType::float16, 0.0f);
            ADD_FAILURE() << "no error";
        } catch (const MLMultiArrayCreationError& e) {
            EXPECT_EQ(e.kind(), MLMultiArrayCreationError::Case::pixelBufferFailed);
            EXPECT_EQ(e.description(), "Failed to create IOSurface-backed pixel buffer for MLMultiArray");
        }
    }
    EXPECT_EQ(makeMLMultiArray({1, 1500, 384}, MLMultiArrayDataType::float16, 0.0f).count(), 576000u);
    // Other element types accept an empty shape, so the same {0} gives an array with no elements.
    EXPECT_EQ(makeMLMultiArray({0}, MLMultiArrayDataType::float32, 0.0f).count(), 0u);
}

TEST(MLMultiArrayExtensionsTest, FromBuildsAnInt32RowOfTheGivenRank)
{
    // The values go into the last dimension and any dimensions before it are 1, so two values at
    // rank 2 give {1, 2}.
    const MLMultiArray a = mlMultiArrayFrom({50258, 50259}, 2);
    EXPECT_EQ(a.shape(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(a.dataType(), MLMultiArrayDataType::int32);
    EXPECT_EQ(valuesOf(a), (std::vector<double>{50258, 50259}));
    EXPECT_EQ(mlMultiArrayFrom({1, 2, 3}, 1).shape(), (std::vector<std::int64_t>{3}));
    // Rank 0 leaves no dimension to hold the value.
    EXPECT_THROW((void)mlMultiArrayFrom({1}, 0), std::invalid_argument);
    // 2^31 is one more than the largest int32; it is refused and does not wrap to a negative
    // number.
    EXPECT_THROW((void)mlMultiArrayFrom({std::int64_t{1} << 31}, 1), std::out_of_range);
}

TEST(MLMultiArrayExtensionsTest, LinearOffsetUsesThePositionsBothListsHave)
{
    const MLMultiArray a({1, 2, 30}, MLMultiArrayDataType::float32);
    // 0 * 60 + 2 * 30 + 5 * 1 = 65. Index 2 is past the end of a dimension of size 2, so this
    // function does not check bounds.
    EXPECT_EQ(linearOffset(a, {0, 2, 5}, std::vector<std::int64_t>{60, 30, 1}), 65);
    // The fourth index has no stride to go with it and is ignored.
    EXPECT_EQ(linearOffset(a, {0, 2, 5, 7}, std::vector<std::int64_t>{60, 30, 1}), 65);
    // Without given strides the array's own are used, here 60, 30 and 1: 30 + 4 = 34.
    EXPECT_EQ(linearOffset(a, {0, 1, 4}), 34);
}

TEST(MLMultiArrayExtensionsTest, FillWritesInsideTheArrayWithTheElementType)
{
    MLMultiArray logits({1, 1, 6}, MLMultiArrayDataType::float32);
    fill(logits, {{0, 0, 1}, {0, 0, 4}}, -std::numeric_limits<float>::infinity());
    EXPECT_TRUE(std::isinf(logits[1]) && std::isinf(logits[4]));
    EXPECT_EQ(logits[0], 0.0);
    // A wrong value type or a path outside the array writes nothing.
    EXPECT_THROW(fill(logits, {{0, 0, 2}}, 1.0), std::invalid_argument);
    // The first path is valid and the second is one past the end. Element 2 is still 0 below, so
    // all paths have to be checked before the first write.
    EXPECT_THROW(fill(logits, {{0, 0, 2}, {0, 0, 6}}, 1.0f), std::out_of_range);
    // A path with fewer indices than the array has dimensions is rejected, not padded.
    EXPECT_THROW(fill(logits, {{0, 2}}, 1.0f), std::out_of_range);
    EXPECT_EQ(logits[2], 0.0);
    MLMultiArray mask({1, 4}, MLMultiArrayDataType::float16);
    // A float16 array takes a Float16 value; the float has to be converted by the caller.
    fill(mask, {{0, 3}}, Float16::fromFloat(-10000.0f));
    EXPECT_EQ(mask[3], -10000.0);
}

TEST(MLMultiArrayExtensionsTest, FillLastDimensionWritesTheRange)
{
    MLMultiArray logits({1, 1, 5}, MLMultiArrayDataType::float32);
    // Equal start and end make an empty range, which writes nothing and is no error.
    fillLastDimension(logits, 0, 0, 9.0f);
    EXPECT_EQ(valuesOf(logits), std::vector<double>(5, 0.0));
    // The end is exclusive: 2 to 5 writes elements 2, 3 and 4.
    fillLastDimension(logits, 2, 5, -1.0f);
    EXPECT_EQ(valuesOf(logits), (std::vector<double>{0, 0, -1, -1, -1}));
    EXPECT_THROW(fillLastDimension(logits, 3, 6, 1.0f), std::out_of_range);
    // The array must have three dimensions; two are refused even though the range would fit.
    MLMultiArray wrong({1, 5}, MLMultiArrayDataType::float32);
    EXPECT_THROW(fillLastDimension(wrong, 0, 1, 1.0f), std::invalid_argument);
    // The shape is right this time, so it is the element type that makes the call throw.
    MLMultiArray half({1, 1, 5}, MLMultiArrayDataType::float16);
    EXPECT_THROW(fillLastDimension(half, 0, 1, 1.0f), std::invalid_argument);
}

TEST(MLTensorExtensionsTest, ConvertsSupportedScalarTypes)
{
    const MLTensor ints(std::vector<std::int32_t>{1, 2, 3}, {3});
    EXPECT_EQ(toFloatArray(ints), (std::vector<float>{1.0f, 2.0f, 3.0f}));
    EXPECT_EQ(asIntArray(ints), (std::vector<std::int64_t>{1, 2, 3}));
    const MLTensor floats(std::vector<float>{0.5f, -1.0f}, {1, 2});
    EXPECT_EQ(asFloatArray(floats), (std::vector<float>{0.5f, -1.0f}));
    const MLMultiArray a = asMLMultiArray(floats);
    EXPECT_EQ(a.shape(), (std::vector<std::int64_t>{1, 2}));
    EXPECT_EQ(a.dataType(), MLMultiArrayDataType::float32);
    EXPECT_EQ(a[1], -1.0);
    // Half-precision tensors are refused by name, even for a value like 1.0 that a float could
    // hold.
    const MLTensor halves(std::vector<Float16>{Float16::fromFloat(1.0f)}, {1});
    try {
        (void)toFloatArray(halves);
        ADD_FAILURE() << "no error";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "Unsupported scalar type: Float16");
    }
    // Floats are not truncated to integers; the call throws.
    EXPECT_THROW((void)toIntArray(floats), std::invalid_argument);
    EXPECT_THROW((void)toMLMultiArray(halves), std::invalid_argument);
}

} // namespace
} // namespace kestrow
