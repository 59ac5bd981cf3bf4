#pragma once

#include "VelmoraCore/SpokenWord.hpp"

namespace velmora {

// The highlight box of one display word, relative to the centre of the text
// block (x to the right, y downwards).
struct KaraokeWordBox {
    SpokenWord word;
    double centerX = 0;
    double centerY = 0;
    double width = 0;
    double height = 0;

    friend bool operator==(const KaraokeWordBox&, const KaraokeWordBox&) = default;
};

} // namespace velmora
