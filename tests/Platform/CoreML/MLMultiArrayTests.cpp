/*
 * Checks half-float conversion, multi-dimensional arrays and shaped tensors through their public
 * calls. The conversion cases come first because the float16 array test later relies on the same
 * encoding. Array tests write through one access path and read back through another, so typed
 * pointers, index paths and flat indices must agree on layout. Each test builds its own objects,
 * so no order between tests is needed.
 */
#include "Platform/CoreML/MLMultiArray.hpp"
#include "Platform/CoreML/MLTensor.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace platform::coreml {
namespace {

TEST(Float16Test, RoundsToNearestEvenAndKeepsSpecialValues)
{
    struct Case {
        float input;
        std::uint16_t bits;
    };
    const std::vector<Case> cases = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-10000.0f, 0xf0e2},
        {65504.0f, 0x7bff},
        {65519.0f, 0x7bff}, // largest finite, rounds down below the midpoint
        {65520.0f, 0x7c00},
        {1e9f, 0x7c00},
        {std::numeric_limits<float>::infinity(), 0x7c00},
        {5.9604645e-8f, 0x0001},         // smallest subnormal
        {2.9802322e-8f, 0x0000},         // half of it: ties to even -> 0
        {8.940697e-8f, 0x0002},          // 1.5 ulp: ties to even -> 2
        {1.0f + 1.0f / 2048.0f, 0x3c00}, // halfway between 1 and next: ties to even
        {1.0f + 3.0f / 2048.0f, 0x3c02}, // halfway between odd and even: goes to even
        {6.1035156e-5f, 0x0400},         // smallest normal
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        // Comparing bits rather than floats tells -0.0 (0x8000) from 0.0, which compare equal as
        // floats.
        EXPECT_EQ(floatToHalfBits(c.input), c.bits);
    }
    // NaN is unequal even to itself, so an equality check could not pass here.
    EXPECT_TRUE(std::isnan(halfBitsToFloat(floatToHalfBits(std::nanf("")))));
    // Patterns below 0x7c00 are zero and the positive subnormals and normals; 0x7c00 itself is
    // infinity.
    for (std::uint32_t h = 0; h < 0x7c00; ++h) {
        // Every finite half survives a round trip through float.
        ASSERT_EQ(floatToHalfBits(halfBitsToFloat(static_cast<std::uint16_t>(h))), h);
    }
}

TEST(MLMultiArrayTest, NewArraysAreZeroFilledAlignedAndRowMajor)
{
    const std::vector<MLMultiArrayDataType> types = {MLMultiArrayDataType::float16, MLMultiArrayDataType::float32,
                                                     MLMultiArrayDataType::float64, MLMultiArrayDataType::int32,
                                                     MLMultiArrayDataType::int8};
    for (const auto type : types) {
        SCOPED_TRACE(name(type));
        MLMultiArray a({2, 3, 5}, type);
        EXPECT_EQ(a.count(), 30u);
        // Strides count elements, not bytes: 3 * 5 = 15, then 5, then 1, whatever the element
        // type.
        EXPECT_EQ(a.strides(), (std::vector<std::int64_t>{15, 5, 1}));
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(a.dataPointer()) % 64, 0u);
        for (std::size_t k = 0; k < a.count(); ++k) ASSERT_EQ(a[k], 0.0);
    }
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::float16), 0x10010);
    EXPECT_EQ(static_cast<int>(MLMultiArrayDataType::int8), 0x20008);
}

TEST(MLMultiArrayTest, TypedAccessChecksTheElementType)
{
    MLMultiArray a({4}, MLMultiArrayDataType::float16);
    // -10000 is exactly representable in half precision (1250 steps of 8), so the exact comparison
    // below holds.
    a.data<Float16>()[2] = Float16::fromFloat(-10000.0f);
    EXPECT_EQ(a[2], -10000.0);
    EXPECT_THROW((void)a.data<float>(), std::invalid_argument);
    MLMultiArray b({2}, MLMultiArrayDataType::int32);
    EXPECT_THROW((void)b.data<std::int8_t>(), std::invalid_argument);
}

TEST(MLMultiArrayTest, IndexPathsOutsideTheArrayAreRejected)
{
    MLMultiArray a({2, 3}, MLMultiArrayDataType::float32);
    const std::vector<std::int64_t> inside = {1, 2};
    a.setValue(inside, 7.5);
    // With strides {3, 1}, path {1, 2} lands on 1 * 3 + 2 = 5.
    EXPECT_EQ(a[5], 7.5);
    // {0, 3} would give offset 3, inside the buffer, so each axis needs its own bound check. The
    // last two paths have the wrong rank.
    const std::vector<std::vector<std::int64_t>> outside = {{2, 0}, {0, 3}, {-1, 0}, {0}, {0, 0, 0}};
    for (const auto& index : outside) {
        EXPECT_THROW(a.setValue(index, 1.0), std::out_of_range);
    }
    EXPECT_THROW((void)a.value(6), std::out_of_range);
    EXPECT_THROW(MLMultiArray({2, -1}, MLMultiArrayDataType::int32), std::invalid_argument);
}

TEST(MLMultiArrayTest, CopiesShareElementsUntilCopied)
{
    MLMultiArray a({2}, MLMultiArrayDataType::int32);
    MLMultiArray shared = a;
    // The copy must be taken before the write, or it would hold 42 as well.
    MLMultiArray independent = a.copy();
    a.setValue(0, 42);
    EXPECT_EQ(shared[0], 42.0);
    EXPECT_EQ(independent[0], 0.0);
    EXPECT_TRUE(shared.sharesStorage(a));
}

TEST(MLTensorTest, HoldsShapedScalarsOfItsType)
{
    const MLTensor t(std::vector<std::int32_t>{1, 2, 3}, {1, 3});
    EXPECT_EQ(t.scalarType(), MLTensorScalarType::int32);
    EXPECT_EQ(t.scalars<std::int32_t>(), (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_THROW((void)t.scalars<float>(), std::invalid_argument);
    // Shape {2} calls for two scalars but one is supplied.
    EXPECT_THROW(MLTensor(std::vector<float>{1.0f}, {2}), std::invalid_argument);
    EXPECT_EQ(name(MLTensorScalarType::float16), "Float16");
}

} // namespace
} // namespace platform::coreml
