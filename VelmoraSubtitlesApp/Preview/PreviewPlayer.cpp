#include "VelmoraSubtitlesApp/Preview/PreviewPlayer.hpp"

#include <algorithm>
#include <cmath>

namespace velmora::app {
namespace {

// A picture counts as due this close before its time (half a 60 Hz refresh).
constexpr double kEarly = 0.008;

} // namespace

PreviewPlayer::PreviewPlayer(platform::PreviewMediaBackend& backend, std::unique_ptr<PlaybackClock> clock, int maxWidth, int maxHeight)
    : backend_(backend),
      clock_(std::move(clock)),
      maxWidth_(maxWidth),
      maxHeight_(maxHeight),
      worker_([this](std::stop_token stop) { run(stop); })
{
}

PreviewPlayer::~PreviewPlayer()
{
    worker_.request_stop();
    changed_.notify_all();
    worker_.join();
}

void PreviewPlayer::load(std::optional<platform::PreviewComposition> composition)
{
    pause();
    duration_ = composition ? composition->duration() : 0.0;
    if (duration_ <= 0) {
        composition.reset();
        duration_ = 0;
    }
    standing_ = 0;
    shown_.reset();
    clock_->setComposition(composition);
    {
        // With its seek: a worker that found the composition alone decoded
        // from its start what the seek then threw away.
        const std::lock_guard lock(mutex_);
        commands_.composition = std::move(composition);
        commands_.compositionChanged = true;
        failure_.clear();
        restartDecodingLocked(0);
    }
    changed_.notify_all();
}

void PreviewPlayer::restartDecodingLocked(double seconds)
{
    ++generation_;
    queue_.clear();
    ended_ = false;
    commands_.seekTo = seconds;
}

void PreviewPlayer::play()
{
    if (!hasMedia() || playing_) {
        return;
    }
    playing_ = true;
    clock_->start(standing_);
}

void PreviewPlayer::pause()
{
    if (!playing_) {
        return;
    }
    standing_ = position();
    playing_ = false;
    clock_->stop();
}

void PreviewPlayer::seek(double seconds)
{
    if (!hasMedia()) {
        return;
    }
    standing_ = std::isfinite(seconds) ? std::clamp(seconds, 0.0, duration_) : 0.0;
    shown_.reset();
    {
        const std::lock_guard lock(mutex_);
        restartDecodingLocked(standing_);
    }
    changed_.notify_all();
    if (playing_) {
        clock_->start(standing_);
    }
}

double PreviewPlayer::position()
{
    if (!playing_) {
        return standing_;
    }
    const double now = clock_->position();
    const double clamped = std::isfinite(now) ? std::clamp(now, 0.0, duration_) : standing_;
    if (clamped >= duration_) {
        playing_ = false;
        clock_->stop();
        standing_ = duration_;
    }
    return clamped;
}

std::optional<platform::VideoFrame> PreviewPlayer::currentFrame()
{
    if (!hasMedia()) {
        return std::nullopt;
    }
    const double now = position();
    // Playing, a picture may come a little early; standing, the one on screen
    // at the playhead stays, however close the next one is.
    const double due = playing_ ? now + kEarly : now;
    bool took = false;
    {
        const std::lock_guard lock(mutex_);
        // Right after a seek the first picture is the one at the target, even
        // when decoded from before it; after that, each in its turn.
        while (!queue_.empty() && (!shown_ || queue_.front().time <= due)) {
            shown_ = std::move(queue_.front());
            queue_.pop_front();
            took = true;
        }
    }
    if (took) {
        changed_.notify_all();
    }
    return shown_;
}

std::string PreviewPlayer::failure() const
{
    const std::lock_guard lock(mutex_);
    return failure_;
}

void PreviewPlayer::run(std::stop_token stop)
{
    std::unique_ptr<platform::PreviewVideoReader> reader;
    while (true) {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, stop, [&] { return commands_.pending() || (reader && !ended_ && queue_.size() < kQueueCapacity); });
        if (stop.stop_requested()) {
            return;
        }
        const std::uint64_t generation = generation_;
        try {
            if (commands_.apply(lock, reader, [&](const platform::PreviewComposition& composition) {
                    return backend_.openVideo(composition, maxWidth_, maxHeight_);
                })) {
                continue;
            }
            lock.unlock();
            auto frame = reader->next();
            lock.lock();
            if (generation != generation_) {
                continue;
            }
            if (!frame) {
                ended_ = true;
                continue;
            }
            queue_.push_back(std::move(*frame));
        } catch (const std::exception& error) {
            if (!lock.owns_lock()) {
                lock.lock();
            }
            ended_ = true;
            failure_ = error.what();
        }
    }
}

} // namespace velmora::app
