#pragma once

#include "Platform/Media/PreviewComposition.hpp"

#include <memory>
#include <mutex>
#include <optional>

namespace velmora::app {

// What the main thread leaves for a decoding worker: a composition to open
// and a place to seek to. Guarded by the owner's mutex.
struct ReaderCommands {
    bool compositionChanged = false;
    std::optional<platform::PreviewComposition> composition;
    std::optional<double> seekTo;

    [[nodiscard]] bool pending() const { return compositionChanged || seekTo.has_value(); }

    // Reopens `reader` through `open` when a composition came, then seeks it
    // outside the lock. True when it sought: the worker then waits again, as
    // the state it read before may be stale.
    template <typename Reader, typename Open>
    bool apply(std::unique_lock<std::mutex>& lock, std::unique_ptr<Reader>& reader, Open open)
    {
        if (compositionChanged) {
            compositionChanged = false;
            reader = composition ? open(*composition) : nullptr;
        }
        if (!seekTo) {
            return false;
        }
        const double target = *seekTo;
        seekTo.reset();
        if (reader) {
            lock.unlock();
            reader->seek(target);
        }
        return true;
    }
};

} // namespace velmora::app
