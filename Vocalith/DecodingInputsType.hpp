#pragma once

#include <cstdint>

namespace vocalith {

// The text decoder's view of its inputs: something it can reset before each
// window and each retry. The decoder works on DecodingInputs itself and
// refuses any other kind.
class DecodingInputsType {
public:
    virtual ~DecodingInputsType() = default;

    virtual void reset(std::int64_t prefilledCacheSize, std::int64_t maxTokenContext) = 0;

protected:
    DecodingInputsType() = default;
    DecodingInputsType(const DecodingInputsType&) = default;
    DecodingInputsType& operator=(const DecodingInputsType&) = default;
};

} // namespace vocalith
