/*
 * Hashes a slice from the same fields its equality compares; adding anything outside that
 * comparison would let equal slices hash differently.
 */
#include "VelmoraCore/TimelineMediaSlice.hpp"

#include "Platform/Foundation/Hasher.hpp"

std::size_t std::hash<velmora::TimelineMediaSlice>::operator()(const velmora::TimelineMediaSlice& slice) const noexcept
{
    return platform::Hasher()
        .combine(slice.asset)
        .combine(slice.clipName)
        .combine(slice.timelineStart)
        .combine(slice.sourceTimecode)
        .combine(slice.mediaOffset)
        .combine(slice.duration)
        .combine(slice.role)
        .finalize();
}
