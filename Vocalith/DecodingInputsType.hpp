#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "Platform/CoreML/MLMultiArray.hpp"

namespace vocalith {

// The text decoder's view of its inputs: the prompt a window starts from, the
// token fed to the next step, the number of filled cache positions, and the
// reset before each window and each retry. The decoder's own steps need the
// caches and masks too and work on DecodingInputs alone.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;

    // Prompt token ids the window's decoding starts from.
    std::vector<std::int64_t> initialPrompt;
    // [1] Int32: the token fed to the next decoder step.
    platform::coreml::MLMultiArray inputIds;
    // [1] Int32: number of filled key/value cache positions.
    platform::coreml::MLMultiArray cacheLength;

    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;

protected:
    DecodingInputsType(std::vector<std::int64_t> initialPrompt, platform::coreml::MLMultiArray inputIds,
                       platform::coreml::MLMultiArray cacheLength)
        : initialPrompt(std::move(initialPrompt)),
          inputIds(std::move(inputIds)),
          cacheLength(std::move(cacheLength))
    {
    }
    DecodingInputsType(const DecodingInputsType&) = default;
    DecodingInputsType& operator=(const DecodingInputsType&) = default;
};

} // namespace vocalith
