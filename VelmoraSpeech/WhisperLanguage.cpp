/*
 * Hashes code and name, the same fields that equality compares, so equal languages hash alike.
 */
#include "VelmoraSpeech/WhisperLanguage.hpp"

#include "Platform/Foundation/Hasher.hpp"

std::size_t std::hash<velmora::speech::WhisperLanguage>::operator()(const velmora::speech::WhisperLanguage& language) const noexcept
{
    return platform::Hasher().combine(language.code).combine(language.name).finalize();
}
