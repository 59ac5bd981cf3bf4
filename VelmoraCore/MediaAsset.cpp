/*
 * Feeds the fields that the defaulted equality compares into one hasher, in declaration order; a
 * field outside that equality must not be added here.
 */
#include "VelmoraCore/MediaAsset.hpp"

#include "Platform/Foundation/Hasher.hpp"

std::size_t std::hash<velmora::MediaAsset>::operator()(const velmora::MediaAsset& asset) const noexcept
{
    return platform::Hasher()
        .combine(asset.id)
        .combine(asset.name)
        .combine(asset.url)
        .combine(asset.start)
        .combine(asset.duration)
        .combine(asset.hasAudio)
        .combine(asset.audioChannels)
        .combine(asset.audioRate)
        .finalize();
}
