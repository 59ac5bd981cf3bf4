#pragma once

namespace platform::coreml {

// Options of one prediction. Nothing here changes how this runtime predicts.
struct MLPredictionOptions {
    friend bool operator==(const MLPredictionOptions&, const MLPredictionOptions&) = default;
};

} // namespace platform::coreml
