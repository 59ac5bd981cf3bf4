#pragma once

#include <cstddef>
#include <span>

// Peaks of many sound buffers reduced to the points a strip draws: the
// timeline cut into as many equal shares, each keeping the largest peak of
// the buffers that sound in it. However long the timeline and however many
// its clips, the reduction holds its points and nothing more.
namespace platform::WaveformReduction {

// Keeps `peak`, of a buffer sounding over [from, to) seconds of a timeline
// `duration` seconds long, in each share of `points` it overlaps where it is
// larger; a buffer too short to reach past its first share counts there.
void add(std::span<float> points, double duration, double from, double to, float peak);

// Keeps in `points` the larger of each pair of values (the same shares of
// the same timeline, reduced apart).
void merge(std::span<float> points, std::span<const float> other);

} // namespace platform::WaveformReduction
