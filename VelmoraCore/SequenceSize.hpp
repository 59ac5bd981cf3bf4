#pragma once

namespace velmora {

// The picture size of a timeline sequence, in pixels; 1920 by 1080 where the
// project does not say.
struct SequenceSize {
    double width = 1920;
    double height = 1080;

    friend bool operator==(const SequenceSize&, const SequenceSize&) = default;
};

} // namespace velmora
