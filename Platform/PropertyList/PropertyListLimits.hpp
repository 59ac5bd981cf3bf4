#pragma once

#include <cstddef>

namespace platform {

// Bounds on what a reader accepts, so that untrusted input cannot exhaust the
// stack or memory: libplist parses containers recursively and expands a
// binary list's shared objects into a tree.
struct PropertyListLimits {
    // Of the input, and of the text and data of a binary list's expanded tree
    // (shared objects counted once per use).
    std::size_t maxBytes = 64u * 1024u * 1024u;
    // Containers inside containers, the root counting as 1.
    std::size_t maxDepth = 256;
    // Values of the expanded tree, shared objects counted once per use; a
    // binary list may also expand to no more values than it has bytes.
    std::size_t maxValues = 4u * 1024u * 1024u;
};

} // namespace platform
