/*
 * Hashes the same four fields that the defaulted equality compares, so equal models get equal
 * hashes in unordered containers.
 */
#include "VelmoraSpeech/DiscoveredWhisperModel.hpp"

#include "Platform/Foundation/Hasher.hpp"

std::size_t
std::hash<velmora::speech::DiscoveredWhisperModel>::operator()(const velmora::speech::DiscoveredWhisperModel& model) const noexcept
{
    return platform::Hasher()
        .combine(model.name)
        .combine(model.folder)
        .combine(model.sourceApplication)
        .combine(model.sizeBytes)
        .finalize();
}
