/*
 * Hashes a device over its id and name, the fields its equality compares.
 */
#include "Vocalith/AudioDevice.hpp"

#include "Platform/Foundation/Hasher.hpp"

std::size_t std::hash<vocalith::AudioDevice>::operator()(const vocalith::AudioDevice& device) const noexcept
{
    return platform::Hasher().combine(device.id).combine(device.name).finalize();
}
