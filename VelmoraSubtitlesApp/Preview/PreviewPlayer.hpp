#pragma once

#include "Platform/Media/PreviewMediaBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"
#include "VelmoraSubtitlesApp/Preview/ReaderCommands.hpp"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace velmora::app {

// Plays a composition: a worker thread decodes pictures ahead into a small
// bounded queue, the clock says which one is due, and the main thread only
// takes it. Every operation but the worker's belongs to the main thread.
class PreviewPlayer {
public:
    // Pictures decoded ahead at most; bounds the memory of playback.
    static constexpr std::size_t kQueueCapacity = 4;

    PreviewPlayer(platform::PreviewMediaBackend& backend, std::unique_ptr<PlaybackClock> clock, int maxWidth, int maxHeight);
    ~PreviewPlayer();
    PreviewPlayer(const PreviewPlayer&) = delete;
    PreviewPlayer& operator=(const PreviewPlayer&) = delete;

    // Replaces what plays, standing at 0; none leaves nothing to play.
    void load(std::optional<platform::PreviewComposition> composition);
    [[nodiscard]] bool hasMedia() const noexcept { return duration_ > 0; }
    [[nodiscard]] double duration() const noexcept { return duration_; }

    // Both do nothing without media.
    void play();
    void pause();
    [[nodiscard]] bool isPlaying() const noexcept { return playing_; }
    // Moves the playhead within the composition, playing or not.
    void seek(double seconds);
    // The playhead, within [0, duration]; reaching the end pauses there.
    double position();

    // The picture due at the playhead: the latest queued one not after it,
    // else the one shown before. None before the first arrives or without media.
    std::optional<platform::VideoFrame> currentFrame();
    // The decoder's last failure, if any (the picture then stands still).
    [[nodiscard]] std::string failure() const;

private:
    void run(std::stop_token stop);
    // Drops the decoded pictures and has the worker seek to `seconds`; with
    // the mutex held, so that a new composition and its seek come as one.
    void restartDecodingLocked(double seconds);

    platform::PreviewMediaBackend& backend_;
    std::unique_ptr<PlaybackClock> clock_;
    int maxWidth_;
    int maxHeight_;
    double duration_ = 0;
    bool playing_ = false;
    double standing_ = 0;
    std::optional<platform::VideoFrame> shown_;

    mutable std::mutex mutex_;
    std::condition_variable_any changed_;
    std::uint64_t generation_ = 0;
    ReaderCommands commands_;
    std::deque<platform::VideoFrame> queue_;
    bool ended_ = false;
    std::string failure_;
    std::jthread worker_;
};

} // namespace velmora::app
