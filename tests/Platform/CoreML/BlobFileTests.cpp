/*
 * Checks how BlobFile finds and decodes the records of a weight file. BlobWriter builds the file
 * in memory and returns the offset of each record; the tests open it from those bytes or from disk
 * and pass the offset to read() with a type and a shape. The cases cover the record layout,
 * repeated reads of a mapped file, whole-byte and sub-byte element types, and the messages for
 * damaged files or mismatched requests.
 */
#include "Platform/CoreML/Runtime/BlobFile.hpp"

#include "CoreMLTestSupport.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace platform::coreml::runtime {
namespace {

using testing::BlobWriter;
using testing::randomValues;
using testing::TempFolder;
using testing::writeFile;

TEST(BlobFileTest, WalksRecordsAtSixtyFourByteBoundaries)
{
    BlobWriter writer;
    const std::vector<float> a(500, 1.5f);
    EXPECT_EQ(writer.addFloat32(a), 64u);
    EXPECT_EQ(writer.addFloat32(a), 2176u); // align64(128 + 2000)
    // The second record starts at 2176, its payload at 2240, and 2000 bytes later the file is at
    // 4240, which rounds up to 4288.
    EXPECT_EQ(writer.addFloat32(a), 4288u);
    const auto file = BlobFile::fromBytes(writer.bytes());
    ASSERT_EQ(file->count(), 3u);
    const auto records = file->records();
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].metadataOffset, 2176u);
    EXPECT_EQ(records[1].dataOffset, 2240u);
    const Tensor t = file->read(2176, DataType::fp32, {500});
    EXPECT_EQ(t.f()[499], 1.5f);
}

TEST(BlobFileTest, AMappedFileGivesTheSameRecordsWhenReadAgain)
{
    // Once a record is decoded, its pages of the mapping are given back (they may hold the next
    // record's header too): any record read again, in any order, comes from the file again.
    BlobWriter writer;
    struct Record {
        std::uint64_t offset;
        DataType type;
        std::vector<float> values;
    };
    std::vector<Record> records;
    const auto add = [&](DataType type, std::size_t count, unsigned seed) {
        std::vector<float> values = randomValues(count, seed, 3.0f);
        if (type == DataType::fp16)
            for (auto& v : values) v = roundToHalf(v);
        // The fp16 values were already rounded to half precision above, so storing them loses
        // nothing more and the comparison after reading can be exact.
        const std::uint64_t offset = type == DataType::fp16 ? writer.addFloat16(values) : writer.addFloat32(values);
        records.push_back({offset, type, values});
    };
    add(DataType::fp32, 3000, 1);  // spans pages
    add(DataType::fp16, 70000, 2); // kept as half-precision bits
    add(DataType::fp16, 100, 3);   // within one page, next to others
    add(DataType::fp32, 1, 4);
    add(DataType::fp16, 5000, 5);
    TempFolder folder;
    writeFile(folder.path() / "weight.bin", writer.bytes());
    const auto file = BlobFile::open(folder.path() / "weight.bin");
    // The first five reads follow the file order. The rest jump back and forth and end with the
    // same record twice in a row.
    const std::vector<std::size_t> order = {0, 1, 2, 3, 4, 2, 0, 4, 1, 3, 3};
    for (const std::size_t k : order) {
        SCOPED_TRACE(k);
        const Record& r = records[k];
        const Tensor t = file->read(r.offset, r.type, {static_cast<std::int64_t>(r.values.size())});
        // Mismatches are counted rather than expected one by one, since a bad read of the
        // 70000-element record could otherwise print a failure for each element.
        std::size_t wrong = 0;
        for (std::size_t i = 0; i < r.values.size(); ++i) wrong += t.f()[i] == r.values[i] ? 0 : 1;
        EXPECT_EQ(wrong, 0u);
    }
}

TEST(BlobFileTest, DecodesEveryStoredType)
{
    BlobWriter writer;
    // 0xf0e2 has the sign set, exponent 28 - 15 = 13 and fraction 226/1024, so it is -(8192 +
    // 1808) = -10000.
    const std::uint16_t halves[] = {0x3c00, 0xf0e2};
    const std::int8_t bytes[] = {-128, 127};
    const std::uint16_t u16[] = {65535, 1};
    const std::int16_t i16[] = {-32768, 5};
    // bf16 is the upper half of a 32-bit float: 0xc040 stands for 0xc0400000, which is -3.
    const std::uint16_t bf16[] = {0x3f80, 0xc040};
    const std::uint8_t e4m3[] = {0x38, 0xc0, 0x7f, 0x01}; // 1.0, -2.0, NaN, smallest subnormal 2^-9
    const std::uint8_t e5m2[] = {0x3c, 0x7c};             // 1.0, inf
    // The first argument is the type code stored in the record. It has to agree with the DataType
    // given to read() below, as 1 does with fp16 and 4 with int8.
    const auto o16 = writer.add(1, halves, sizeof halves);
    const auto o8 = writer.add(4, bytes, sizeof bytes);
    const auto ou16 = writer.add(7, u16, sizeof u16);
    const auto oi16 = writer.add(6, i16, sizeof i16);
    const auto obf = writer.add(5, bf16, sizeof bf16);
    const auto o43 = writer.add(16, e4m3, sizeof e4m3);
    const auto o52 = writer.add(17, e5m2, sizeof e5m2);
    const auto file = BlobFile::fromBytes(writer.bytes());
    EXPECT_EQ(file->read(o16, DataType::fp16, {2}).toFloats(), (std::vector<float>{1.0f, -10000.0f}));
    EXPECT_EQ(file->read(o8, DataType::int8, {2}).toInt64s(), (std::vector<std::int64_t>{-128, 127}));
    EXPECT_EQ(file->read(ou16, DataType::uint16, {2}).toInt64s(), (std::vector<std::int64_t>{65535, 1}));
    EXPECT_EQ(file->read(oi16, DataType::int16, {2}).toInt64s(), (std::vector<std::int64_t>{-32768, 5}));
    EXPECT_EQ(file->read(obf, DataType::bf16, {2}).toFloats(), (std::vector<float>{1.0f, -3.0f}));
    const auto f8 = file->read(o43, DataType::fp8e4m3fn, {4}).toFloats();
    EXPECT_EQ(f8[0], 1.0f);
    EXPECT_EQ(f8[1], -2.0f);
    // NaN is unequal even to itself, so it needs isnan instead of a comparison.
    EXPECT_TRUE(std::isnan(f8[2]));
    EXPECT_EQ(f8[3], std::ldexp(1.0f, -9));
    const auto f52 = file->read(o52, DataType::fp8e5m2, {2}).toFloats();
    EXPECT_EQ(f52[0], 1.0f);
    EXPECT_TRUE(std::isinf(f52[1]));
}

TEST(BlobFileTest, UnpacksSubByteElementsLsbFirst)
{
    struct Case {
        DataType type;
        std::uint32_t code;
        std::vector<std::uint8_t> packed;
        std::vector<std::int64_t> expected;
        // Bits at the end of the payload that belong to no element: three int4 values use 12 of 16
        // bits, which leaves 4.
        std::uint64_t paddingBits;
    };
    // Elements fill a byte from its lowest bit. In the uint3 case element 2 takes the top two bits
    // of 0x9d (10) and the lowest bit of 0x73 (1) as its high bit, giving 110, or 6.
    const std::vector<Case> cases = {
        // int4: low nibble first, two's complement.
        {DataType::int4, 8, {0xf8, 0x70}, {-8, -1, 0, 7}, 0},
        // int4 with an odd count: the last high nibble is padding.
        {DataType::int4, 8, {0x21, 0x03}, {1, 2, 3}, 4},
        {DataType::uint1, 9, {0b10100101}, {1, 0, 1, 0, 0, 1, 0, 1}, 0},
        {DataType::uint2, 10, {0b11100100}, {0, 1, 2, 3}, 0},
        // uint3: elements 2 and 5 straddle bytes.
        {DataType::uint3, 12, {0x9d, 0x73, 0x11}, {5, 3, 6, 1, 7, 2, 4, 0}, 0},
        // uint6: 63, 1, 42 -> 18 bits in 3 bytes, 6 bits padding.
        {DataType::uint6, 13, {0x7f, 0xa0, 0x02}, {63, 1, 42}, 6},
        {DataType::uint4, 11, {0x21, 0x43, 0x05}, {1, 2, 3, 4, 5}, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(name(c.type)));
        BlobWriter writer;
        const auto offset = writer.add(c.code, c.packed.data(), c.packed.size(), c.paddingBits);
        const auto file = BlobFile::fromBytes(writer.bytes());
        // The element count comes from the shape, so padding bits must not show up as extra
        // values.
        EXPECT_EQ(file->read(offset, c.type, {static_cast<std::int64_t>(c.expected.size())}).toInt64s(), c.expected);
    }
}

TEST(BlobFileTest, RejectsMalformedFilesAndRecords)
{
    // The intact file has its record at 64 and a 12-byte payload at 128, so it ends at 140. The
    // damage below is relative to this layout.
    BlobWriter good;
    const auto offset = good.addFloat32({1.0f, 2.0f, 3.0f});
    struct Case {
        std::string label;
        std::function<void(std::vector<std::uint8_t>&)> damage;
        std::uint64_t offset;
        DataType type;
        Shape shape;
        std::string message;
    };
    // The type mismatch asks for six fp16 elements, also 12 bytes, so the size agrees and only the
    // type code differs. Shape {4} as fp32 needs 16 bytes against the 12 stored. Clearing the byte
    // at offset + 16 turns the payload position 128 into 0, which lies before the record's end.
    const std::vector<Case> cases = {
        {"version 1", [](auto& b) { b[4] = 1; }, offset, DataType::fp32, {3}, "version 1"},
        {"short header", [](auto& b) { b.resize(40); }, offset, DataType::fp32, {3}, "shorter than its 64-byte header"},
        {"bad sentinel", [offset](auto& b) { b[offset] = 0; }, offset, DataType::fp32, {3}, "sentinel"},
        {"data pointer", [](auto&) {}, offset + 64, DataType::fp32, {3}, "outside the weight file"},
        {"type mismatch", [](auto&) {}, offset, DataType::fp16, {6}, "type code 2"},
        {"size mismatch", [](auto&) {}, offset, DataType::fp32, {4}, "need 16"},
        {"offset past end", [](auto&) {}, 4096, DataType::fp32, {3}, "outside the weight file"},
        {"payload past end", [](auto& b) { b.resize(b.size() - 4); }, offset, DataType::fp32, {3}, "runs past the end"},
        {"offset inside header", [](auto&) {}, 8, DataType::fp32, {3}, "outside the weight file"},
        {"payload inside its record",
         [offset](auto& b) { b[offset + 16] = 0; },
         offset,
         DataType::fp32,
         {3},
         "payload before the end of its record"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Each case damages its own copy, so no fault carries over to the next one.
        auto bytes = good.bytes();
        c.damage(bytes);
        try {
            // Opening and reading share the try block because a case names only the message, not
            // which of the two calls must throw.
            const auto file = BlobFile::fromBytes(bytes);
            (void)file->read(c.offset, c.type, c.shape);
            ADD_FAILURE() << "no error";
        } catch (const BlobError& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
}

} // namespace
} // namespace platform::coreml::runtime
