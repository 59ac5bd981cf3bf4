#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "Platform/ModelRepository/ModelRepositoryClient.hpp"
#include "Vocalith/ModelSupportConfig.hpp"

// The engine's fixed values. The tables are built once, on first use, safely
// under concurrent first use, and never change.
namespace vocalith::Constants {

// The marks around special tokens, "<|" and "|>": the set of '<', '|', '>'.
inline constexpr std::string_view specialTokenCharacters = "<|>";

// Token positions of one decoding window.
inline constexpr std::int64_t maxTokenContext = 224;

// Previous-text tokens a window's prompt keeps (the last ones): half the
// context, less the start-of-previous token in front of them.
inline constexpr std::size_t maxPromptTokens = maxTokenContext / 2 - 1;

inline constexpr std::string_view defaultLanguageCode = "en";

// 30 s at 44,100 Hz.
inline constexpr std::uint32_t defaultAudioReadFrameSize = 1'323'000;
// What a default read chunk holds whatever the channel count: defaultAudioReadFrameSize
// stereo frames of float samples (10.6 MB).
inline constexpr std::size_t defaultAudioReadBytes = std::size_t{defaultAudioReadFrameSize} * 2 * sizeof(float);

// 30 s at 16,000 Hz.
inline constexpr std::int64_t defaultWindowSamples = 480'000;

// Punctuation glued to the following word when word timings are merged
// (9 characters, UTF-8).
inline constexpr std::string_view defaultPrependPunctuations = "\"'\u201c\u00a1\u00bf([{-";

// Punctuation glued to the preceding word (17 characters, UTF-8).
inline constexpr std::string_view defaultAppendPunctuations = "\"'.\u3002,\uff0c!\uff01?\uff1f:\uff1a\u201d)]}\u3001";

// File name of a repository's model-support table.
inline constexpr std::string_view defaultRemoteConfigName = "config.json";

// Base URL of the model repository service.
inline constexpr std::string_view defaultRemoteEndpoint = platform::ModelRepositoryClient::defaultEndpoint;

// The revision every repository request names.
inline constexpr std::string_view defaultRevision = "main";

// Language name (lower case, aliases included) to Whisper language code.
const std::map<std::string, std::string>& languages();

// The distinct codes of languages(): 100 of them.
const std::set<std::string>& languageCodes();

// fallbackModelSupportConfig(), the built-in model-support table, is declared
// with ModelSupportConfig, whose constructor merges over it.

// The model names the built-in table supports, once each, in first-seen order.
const std::vector<std::string>& knownModels();

} // namespace vocalith::Constants
