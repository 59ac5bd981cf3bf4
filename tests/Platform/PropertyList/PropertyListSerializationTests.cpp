/*
 * Checks that property lists are read from binary and XML and written as binary, and that broken
 * or oversized input is refused with the right kind of error. A sample value goes out through
 * binaryData and back through propertyList; XML text and hand-built object tables are read
 * directly. For refusals, failureOf turns the thrown error into a kind that the table rows
 * compare. Limits are passed per call, so a small input can exceed them.
 */
#include "Platform/PropertyList/PropertyListSerialization.hpp"

#include <gtest/gtest.h>

#include "tests/Support/BinaryPropertyListBytes.hpp"

#include <string>
#include <vector>

namespace platform {
namespace {

using Bytes = std::vector<std::uint8_t>;

using testsupport::BinaryPropertyListBytes::bytesOf;
// Takes the objects of a binary list in table order. They refer to one another by position and the
// first is the root, so {0xA1, 0x00} in first place is an array whose one item is itself.
const auto binaryList = testsupport::BinaryPropertyListBytes::list;

// Reads the bytes for the error alone and drops any value. When nothing is thrown it records a
// failure and returns writeFailed, a kind no row expects, so the row's own comparison fails too
// and prints its name. Exceptions of other types pass through to the test framework.
PropertyListError::Case failureOf(const Bytes& bytes, const PropertyListLimits& limits = {})
{
    try {
        PropertyListSerialization::propertyList(bytes, limits);
    } catch (const PropertyListError& error) {
        return error.kind();
    }
    ADD_FAILURE() << "no error";
    return PropertyListError::Case::writeFailed;
}

// Puts one value of each kind under test in a dictionary inside an array inside the root
// dictionary, so that a round trip also crosses nested containers.
PropertyListValue sample()
{
    PropertyListDictionary nested;
    nested.set("uid", PropertyListValue(PropertyListUID{7}));
    nested.set("negative", PropertyListValue(std::int64_t{-42}));
    // 2^40 does not fit in 32 bits, so a writer or reader that narrows integers would change it.
    nested.set("large", PropertyListValue(std::int64_t{1} << 40));
    nested.set("real", PropertyListValue(2.5));
    nested.set("flag", PropertyListValue(true));
    // 1000.25, like 2.5 above, has an exact binary fraction, so the comparison after the round
    // trip can be plain equality.
    nested.set("date", PropertyListValue(PropertyListDate{1000.25}));
    nested.set("bytes", PropertyListValue(PropertyListData{0, 1, 255}));
    nested.set("text", PropertyListValue("Привет & <b>"));
    PropertyListDictionary root;
    root.set("list", PropertyListValue(PropertyListArray{PropertyListValue(nested), PropertyListValue(PropertyListUID{0})}));
    return PropertyListValue(std::move(root));
}

TEST(PropertyListSerializationTest, BinaryRoundTripKeepsEveryKindAndUIDsStayUIDs)
{
    const PropertyListValue value = sample();
    const Bytes bytes = PropertyListSerialization::binaryData(value);
    // This has to stop the test on failure, because the next line forms begin() + 8, which is
    // undefined for a shorter vector.
    ASSERT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + 8), "bplist00");
    const PropertyListValue read = PropertyListSerialization::propertyList(bytes);
    EXPECT_EQ(read, value);
    const auto& nested = *read.as<PropertyListDictionary>()->find("list")->as<PropertyListArray>()->front().as<PropertyListDictionary>();
    EXPECT_NE(nested.find("uid")->as<PropertyListUID>(), nullptr);
    // A UID must not answer as an integer even though it holds a number: a caller telling the two
    // apart by type would otherwise take the reference 7 for the count 7.
    EXPECT_EQ(nested.find("uid")->as<std::int64_t>(), nullptr);
}

TEST(PropertyListSerializationTest, XMLFormReadsReferencesAsUIDs)
{
    // A dictionary whose single key is CF$UID stands for a UID. The data AAH/ decodes to the bits
    // 00000000 00000001 11111111, hence 0, 1, 255, and the date lies 1 minute 40 seconds after the
    // start of 2001, from which dates are counted, hence 100.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE plist PUBLIC "-//Apple//DTD PLIST 1.0//EN" "http://www.apple.com/DTDs/PropertyList-1.0.dtd">
<plist version="1.0"><dict>
  <key>ref</key><dict><key>CF$UID</key><integer>3</integer></dict>
  <key>n</key><integer>-5</integer><key>r</key><real>0.5</real><key>t</key><true/>
  <key>d</key><data>AAH/</data><key>s</key><string>a &amp; b</string>
  <key>when</key><date>2001-01-01T00:01:40Z</date>
  <key>a</key><array><string>x</string></array>
</dict></plist>)";
    const PropertyListValue read = PropertyListSerialization::propertyList(bytesOf(xml));
    const auto& root = *read.as<PropertyListDictionary>();
    EXPECT_EQ(*root.find("ref"), PropertyListValue(PropertyListUID{3}));
    EXPECT_EQ(*root.find("n"), PropertyListValue(std::int64_t{-5}));
    EXPECT_EQ(*root.find("r"), PropertyListValue(0.5));
    EXPECT_EQ(*root.find("t"), PropertyListValue(true));
    EXPECT_EQ(*root.find("d"), PropertyListValue(PropertyListData{0, 1, 255}));
    EXPECT_EQ(*root.find("s"), PropertyListValue("a & b"));
    EXPECT_EQ(*root.find("when"), PropertyListValue(PropertyListDate{100}));
    EXPECT_EQ(*root.find("a"), PropertyListValue(PropertyListArray{PropertyListValue("x")}));
}

TEST(PropertyListSerializationTest, ARepeatedKeyKeepsItsFirstPlaceAndItsLastValue)
{
    // The second "a" overwrites the value 1 with 3 but adds no entry, so the order stays a, b and
    // the size is 2.
    const std::string xml = R"(<?xml version="1.0" encoding="UTF-8"?>
<plist version="1.0"><dict>
  <key>a</key><integer>1</integer><key>b</key><integer>2</integer><key>a</key><integer>3</integer>
</dict></plist>)";
    const PropertyListValue read = PropertyListSerialization::propertyList(bytesOf(xml));
    const auto& root = *read.as<PropertyListDictionary>();
    // With fewer than two entries the std::next below would have nothing to point at, so the test
    // stops here.
    ASSERT_EQ(root.size(), 2u);
    EXPECT_EQ(root.begin()->first, "a");
    EXPECT_EQ(root.begin()->second, PropertyListValue(std::int64_t{3}));
    EXPECT_EQ(std::next(root.begin())->first, "b");
}

TEST(PropertyListSerializationTest, HostileInputIsRefusedWithoutCrashing)
{
    using Case = PropertyListError::Case;
    // Each array holds the next; libplist alone overflows the stack on this.
    std::vector<Bytes> chain;
    // References are one byte wide, so they wrap at 200: object 199 refers to (199 + 1) % 200 = 0.
    // From the root the reader meets 200 arrays and then the root again, which makes this a cycle
    // and not a chain of 200000.
    for (int i = 0; i < 200000; ++i) chain.push_back({0xA1, static_cast<std::uint8_t>((i + 1) % 200)});
    chain.back() = {0xA0};
    std::vector<Bytes> deep;
    // 250 arrays and the empty one after them make 251 levels without a cycle. The highest
    // reference is 250, which still fits in a byte.
    for (int i = 0; i < 250; ++i) deep.push_back({0xA1, static_cast<std::uint8_t>(i + 1)});
    deep.push_back({0xA0});
    // Each level refers twice to the next: 2^60 values once expanded.
    std::vector<Bytes> doubling;
    // The table has just 61 objects of at most three bytes, so neither its size nor its depth
    // shows the cost; the reader has to count values as they expand.
    for (int i = 0; i < 60; ++i) doubling.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    doubling.push_back({0xA0});
    std::string deepXML = "<plist>";
    for (int i = 0; i < 100000; ++i) deepXML += "<array>";
    for (int i = 0; i < 100000; ++i) deepXML += "</array>";
    deepXML += "</plist>";

    // The underscore keeps this type apart from Case, the alias for the error kinds used in its
    // last field.
    struct Case_ {
        const char* name;
        Bytes bytes;
        PropertyListLimits limits;
        Case expected;
    };
    PropertyListLimits small;
    // A binary list has an 8-byte header and a 32-byte trailer, so even an otherwise good sample
    // exceeds 16 bytes.
    small.maxBytes = 16;
    PropertyListLimits shallow;
    shallow.maxDepth = 100;
    // The high half of an object's first byte is its type and the low half its count: 0xA1 is an
    // array of one, 0xD1 a dictionary of one key and value, 0x51 a one-character string. In 0x5F
    // the count follows as an integer, here 2^63 - 1, so adding an offset to it would overflow a
    // signed 64-bit number.
    const std::vector<Case_> cases = {
        {"larger than allowed", PropertyListSerialization::binaryData(sample()), small, Case::tooLarge},
        {"self-containing array", binaryList({{0xA1, 0x00}}), {}, Case::cyclic},
        {"cycle of two", binaryList({{0xA1, 0x01}, {0xA1, 0x00}}), {}, Case::cyclic},
        {"reference outside the table", binaryList({{0xA1, 0x05}}), {}, Case::malformed},
        {"dictionary key that is a number", binaryList({{0xD1, 0x01, 0x02}, {0x10, 0x05}, {0x51, 'a'}}), {}, Case::malformed},
        {"dictionary key holding NUL", binaryList({{0xD1, 0x01, 0x02}, {0x61, 0x00, 0x00}, {0x51, 'a'}}), {}, Case::malformed},
        {"string longer than the file", binaryList({{0x5F, 0x13, 0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}), {}, Case::malformed},
        {"long chain closing on itself", binaryList(chain), {}, Case::cyclic},
        {"deeper than the limit", binaryList(deep), shallow, Case::tooComplex},
        {"exponential sharing", binaryList(doubling), {}, Case::tooComplex},
        {"truncated", Bytes{'b', 'p', 'l', 'i', 's', 't', '0', '0', 0xA0}, {}, Case::malformed},
        {"not a list", bytesOf("hello"), {}, Case::malformed},
        {"deep XML", bytesOf(deepXML), {}, Case::malformed},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.bytes, c.limits), c.expected) << c.name;
    }
}

TEST(PropertyListSerializationTest, XMLExternalEntitiesAreNeverLoaded)
{
    // The read may leave the entity out but must still yield a string. On Linux the named file has
    // an entry for root, so finding that word would show that the file was loaded.
    const PropertyListValue read = PropertyListSerialization::propertyList(
        bytesOf("<!DOCTYPE p [<!ENTITY e SYSTEM \"file:///etc/passwd\">]><plist><string>&e;</string></plist>"));
    ASSERT_NE(read.as<std::string>(), nullptr);
    EXPECT_EQ(read.as<std::string>()->find("root"), std::string::npos);
}

TEST(PropertyListSerializationTest, SharedObjectsWithinLimitsAreExpanded)
{
    // Two references to one string, as writers that unique values produce.
    const PropertyListValue read = PropertyListSerialization::propertyList(binaryList({{0xA2, 0x01, 0x01}, {0x51, 'a'}}));
    EXPECT_EQ(read, PropertyListValue(PropertyListArray{PropertyListValue("a"), PropertyListValue("a")}));
}

TEST(PropertyListSerializationTest, SharedObjectsAreRefusedBeforeTheyExpandPastTheLimits)
{
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    using Case = PropertyListError::Case;
    // The bottom of 12 doubling levels holds 64 KB of text: 256 MB once expanded.
    std::vector<Bytes> textUnderDoubling;
    // Object i refers twice to object i + 1, so the last array, 11, points at object 12, the text
    // appended after the loop.
    for (std::uint8_t i = 0; i < 12; ++i) {
        textUnderDoubling.push_back({0xA2, static_cast<std::uint8_t>(i + 1), static_cast<std::uint8_t>(i + 1)});
    }
    Bytes text = Shapes::marker(0x5, 64 * 1024);
    // The number of letters must equal the count given to marker, or the object would not end
    // where its header says.
    text.insert(text.end(), 64 * 1024, 'a');
    textUnderDoubling.push_back(text);
    PropertyListLimits tight;
    tight.maxBytes = 64 * 1024;

    struct Case_ {
        const char* name;
        Bytes bytes;
        PropertyListLimits limits;
        Case expected;
    };
    // Repeated bytes count towards the size limit and repeated values towards the complexity
    // limit. In the last row 65 uses of 1024 bytes make 66560, just over the 65536 allowed, though
    // the data is stored once.
    const std::vector<Case_> cases = {
        {"1 MB of data used 3,000 times", Shapes::sharedData(1024 * 1024, 3000), {}, Case::tooLarge},
        {"64 KB of text under doubling arrays", Shapes::list(textUnderDoubling), {}, Case::tooLarge},
        {"20 doubling levels in 200 bytes", Shapes::doublingArrays(20), {}, Case::tooComplex},
        {"shared data past a tighter limit", Shapes::sharedData(1024, 65), tight, Case::tooLarge},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(failureOf(c.bytes, c.limits), c.expected) << c.name;
    }
}

TEST(PropertyListSerializationTest, SharedDataWithinTheLimitsIsReadInFull)
{
    namespace Shapes = testsupport::BinaryPropertyListBytes;
    PropertyListLimits tight;
    // 64 uses of 1024 bytes make exactly 65536, so the limit itself is still accepted; one more
    // use is refused in the test above.
    tight.maxBytes = 64 * 1024;
    const PropertyListValue read = PropertyListSerialization::propertyList(Shapes::sharedData(1024, 64), tight);
    ASSERT_NE(read.as<PropertyListArray>(), nullptr);
    EXPECT_EQ(*read.as<PropertyListArray>(), PropertyListArray(64, PropertyListValue(PropertyListData(1024, 'x'))));
}

} // namespace
} // namespace platform
