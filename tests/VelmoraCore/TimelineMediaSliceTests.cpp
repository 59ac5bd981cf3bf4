/*
 * Checks equality and hashing of the MediaAsset and TimelineMediaSlice records. The tests start
 * from identical samples and change one field at a time, so a difference can only come from that
 * field.
 */
#include "VelmoraCore/TimelineMediaSlice.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace velmora {
namespace {

MediaAsset sampleAsset()
{
    return MediaAsset{
        .id = "r2",
        .name = "Interview",
        .url = "/media/Interview A.mov",
        .start = RationalTime(3600, 1),
        .duration = RationalTime(120, 1),
        .hasAudio = true,
        .audioChannels = 2,
        .audioRate = 48000,
    };
}

// The times agree with each other: source timecode 3605 s minus the asset's start of 3600 s is the
// media offset of 5 s. Keep that relation when changing one of them.
TimelineMediaSlice sampleSlice()
{
    return TimelineMediaSlice{
        .asset = sampleAsset(),
        .clipName = "Interview",
        .timelineStart = RationalTime(10, 1),
        .sourceTimecode = RationalTime(3605, 1),
        .mediaOffset = RationalTime(5, 1),
        .duration = RationalTime(2, 1),
        .role = std::nullopt,
    };
}

TEST(TimelineRecordsTest, OptionalPresenceMattersForEqualityAndHash)
{
    MediaAsset withDuration = sampleAsset();
    MediaAsset withoutDuration = sampleAsset();
    withoutDuration.duration.reset();
    EXPECT_NE(withDuration, withoutDuration);
    // Unequal values may share a hash in general; this asks that a missing duration changes it for
    // this sample.
    EXPECT_NE(std::hash<MediaAsset>{}(withDuration), std::hash<MediaAsset>{}(withoutDuration));

    TimelineMediaSlice plain = sampleSlice();
    TimelineMediaSlice withRole = sampleSlice();
    withRole.role = "dialogue";
    EXPECT_NE(plain, withRole);
    EXPECT_NE(std::hash<TimelineMediaSlice>{}(plain), std::hash<TimelineMediaSlice>{}(withRole));
}

TEST(TimelineRecordsTest, EqualRecordsHashAlike)
{
    EXPECT_EQ(sampleSlice(), sampleSlice());
    // Every call builds a new record, so equal hashes must come from the contents.
    EXPECT_EQ(std::hash<TimelineMediaSlice>{}(sampleSlice()), std::hash<TimelineMediaSlice>{}(sampleSlice()));

    TimelineMediaSlice otherAsset = sampleSlice();
    otherAsset.asset.audioRate = 44100;
    // A change inside the nested asset makes the whole slice unequal.
    EXPECT_NE(sampleSlice(), otherAsset);
}

} // namespace
} // namespace velmora
