/*
 * Pins the JSON form of a channel mode, and the equality and hash of its values. A mode is an
 * object whose one key names the case, with any payload under "_0"; the tests take it both ways
 * and then feed in malformed objects. A sum without a list and a sum with an empty list stay
 * distinct throughout.
 */
#include "Vocalith/AudioInputConfig.hpp"
#include "Vocalith/AudioInputConfigCoding.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace vocalith {
namespace {

using json = nlohmann::json;
using Mode = AudioInputConfig::ChannelMode;
using Specific = AudioInputConfig::SpecificChannel;
using Sum = AudioInputConfig::SumChannels;

TEST(AudioInputConfigTest, ChannelModeRoundTripsInItsKeyedForm)
{
    // A sum without a list leaves "_0" out, while an empty list writes []. The repeated 1 must
    // survive, so the list can't be treated as a set.
    const std::vector<std::pair<Mode, std::string>> cases = {
        {Specific{1}, R"({"specificChannel":{"_0":1}})"},
        {Specific{-1}, R"({"specificChannel":{"_0":-1}})"},
        {Sum{}, R"({"sumChannels":{}})"},
        {Sum{std::vector<std::int64_t>{}}, R"({"sumChannels":{"_0":[]}})"},
        {Sum{std::vector<std::int64_t>{1, 1}}, R"({"sumChannels":{"_0":[1,1]}})"},
    };
    for (const auto& [mode, text] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(encodeChannelMode(mode).dump(), text);
        EXPECT_EQ(decodeChannelMode(json::parse(text)), mode);
    }
}

TEST(AudioInputConfigTest, DecodingNeedsExactlyOneKnownCase)
{
    // Unknown keys don't count towards the one expected, and a null payload reads as no list.
    EXPECT_EQ(decodeChannelMode(json::parse(R"({"sumChannels":{"_0":null},"other":1})")), Mode(Sum{}));
    for (const char* text : {R"({})", R"({"other":{}})", R"({"specificChannel":{"_0":0},"sumChannels":{}})"}) {
        SCOPED_TRACE(text);
        try {
            (void)decodeChannelMode(json::parse(text));
            // Without this, a decode that throws nothing would pass unnoticed.
            ADD_FAILURE() << "decoded";
        } catch (const json::type_error& error) {
            EXPECT_NE(std::string(error.what()).find("Invalid number of keys found, expected one."), std::string::npos);
        }
    }
    // Only the sum may go without its payload; here a missing one and a mistyped one throw
    // different exceptions.
    EXPECT_THROW((void)decodeChannelMode(json::parse(R"({"specificChannel":{}})")), json::out_of_range);
    EXPECT_THROW((void)decodeChannelMode(json::parse(R"({"specificChannel":{"_0":"one"}})")), json::type_error);
    EXPECT_THROW((void)decodeChannelMode(json::parse(R"({"sumChannels":{"_0":3}})")), json::type_error);
}

TEST(AudioInputConfigTest, EqualityAndHashCoverCaseAndPayload)
{
    const std::hash<Mode> hash;
    EXPECT_EQ(hash(Mode(Sum{})), hash(Mode(Sum{})));
    EXPECT_NE(Mode(Sum{}), Mode(Sum{std::vector<std::int64_t>{}}));
    // Unequal values may share a hash in general, but the hash must tell this pair apart.
    EXPECT_NE(hash(Mode(Sum{})), hash(Mode(Sum{std::vector<std::int64_t>{}})));
    EXPECT_NE(Mode(Specific{0}), Mode(Sum{std::vector<std::int64_t>{0}}));
    EXPECT_NE(hash(Mode(Specific{1})), hash(Mode(Specific{2})));
    EXPECT_EQ(AudioInputConfig{}.channelMode, Mode(Sum{}));
}

} // namespace
} // namespace vocalith
