/*
 * Replaces decoding and sound output with values a test sets and reads back. The clock writes its
 * calls into a State shared with the test, and its time stands still unless a start or the test
 * moves it. The backend decides by file name whether a probe fails, and by a set of held paths
 * whether it waits. Its readers count their pictures in the backend, so the backend has to outlive
 * them. Probes may run on other threads, hence the atomic counters and the mutex around the gate;
 * State has no lock and belongs to the thread that drives the clock.
 */
#pragma once

// A media backend and a playback clock that tests steer by hand: clips are
// known by name, pictures are tiny and counted, probes can be held at a gate.

#include "Platform/Media/MediaError.hpp"
#include "Platform/Media/PreviewMediaBackend.hpp"
#include "VelmoraSubtitlesApp/Preview/PlaybackClock.hpp"

#include <atomic>
#include <cmath>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace velmora::app::previewtest {

class FakePlaybackClock final : public PlaybackClock {
public:
    // Shared, so a test can still steer and inspect it after the clock itself has been moved into
    // the code under test.
    struct State {
        double now = 0;
        bool running = false;
        std::vector<double> starts;
        std::vector<std::optional<platform::PreviewComposition>> compositions;
    };

    explicit FakePlaybackClock(std::shared_ptr<State> state) : state_(std::move(state)) {}

    void setComposition(const std::optional<platform::PreviewComposition>& composition) override
    {
        state_->compositions.push_back(composition);
    }
    void start(double seconds) override
    {
        state_->now = seconds;
        state_->running = true;
        state_->starts.push_back(seconds);
    }
    // Leaves the time where it was, so a stopped clock still reports its last position.
    void stop() override { state_->running = false; }
    [[nodiscard]] double position() const override { return state_->now; }

private:
    std::shared_ptr<State> state_;
};

class FakePreviewBackend final : public platform::PreviewMediaBackend {
public:
    class Reader final : public platform::PreviewVideoReader {
    public:
        Reader(FakePreviewBackend& owner, double duration) : owner_(owner), duration_(duration) {}
        // Pictures every 0.1 s: a seek starts at the one on screen at that time.
        void seek(double seconds) override { next_ = std::floor(seconds * 10 + 1e-9) / 10; }
        // The end is exclusive: a duration of 0.3 gives pictures at 0, 0.1 and 0.2, then none.
        std::optional<platform::VideoFrame> next() override
        {
            if (next_ >= duration_) {
                return std::nullopt;
            }
            ++owner_.framesDecoded;
            platform::VideoFrame frame;
            frame.width = 2;
            frame.height = 2;
            frame.pixels = std::make_shared<const std::vector<std::uint32_t>>(4, 0xff808080U);
            frame.time = next_;
            frame.duration = 0.1;
            // Rounds back to whole tenths; adding 0.1 again and again would drift, and the third
            // step would already give slightly more than 0.3.
            next_ = std::round(next_ * 10 + 1) / 10;
            return frame;
        }

    private:
        FakePreviewBackend& owner_;
        double duration_;
        double next_ = 0;
    };

    platform::PreviewMediaInfo probe(const std::filesystem::path& url) override
    {
        // Counted ahead of the gate, so a test can wait until a held probe has really begun.
        ++probesEntered;
        {
            std::unique_lock lock(mutex_);
            // The wait is on this probe's own path. Several probes can wait for different files,
            // which is why a release wakes them all and lets each look again.
            released_.wait(lock, [&] { return !gated_.contains(url.string()); });
        }
        // Counted before the failure below, so probes of broken files are included. The caller has
        // not received the result yet at this point.
        ++probesReturned;
        if (url.filename().string().starts_with("broken")) {
            throw platform::MediaError("Cannot open " + url.string(), -1);
        }
        return {true, true, 0};
    }
    std::unique_ptr<platform::PreviewVideoReader> openVideo(const platform::PreviewComposition& composition, int, int) override
    {
        return std::make_unique<Reader>(*this, composition.duration());
    }
    // There is no sound reader; sound goes no further than the fixed peaks.
    std::unique_ptr<platform::PreviewAudioReader> openAudio(const platform::PreviewComposition&, int, int) override { return nullptr; }
    std::vector<float> waveform(const platform::PreviewComposition&, std::size_t points, std::stop_token) override
    {
        const std::lock_guard lock(mutex_);
        // Noted before the possible failure, so a failed request leaves its count behind too.
        waveformPoints = points;
        if (waveformFails) {
            throw platform::MediaError("Cannot read the sound", -5);
        }
        return peaks;
    }

    // Probes of this file wait until released.
    void hold(const std::string& url)
    {
        const std::lock_guard lock(mutex_);
        gated_.insert(url);
    }
    void release(const std::string& url)
    {
        {
            const std::lock_guard lock(mutex_);
            gated_.erase(url);
        }
        released_.notify_all();
    }

    // For teardown: a probe still held would otherwise wait forever.
    void releaseAll()
    {
        {
            const std::lock_guard lock(mutex_);
            gated_.clear();
        }
        released_.notify_all();
    }

    // Returned whole, whatever number of points was asked for.
    std::vector<float> peaks = std::vector<float>(3000, 0.5f);
    // What the last waveform was asked for.
    std::size_t waveformPoints = 0;
    bool waveformFails = false;
    std::atomic<int> framesDecoded{0};
    std::atomic<int> probesReturned{0};
    std::atomic<int> probesEntered{0};

private:
    std::mutex mutex_;
    std::condition_variable released_;
    std::set<std::string> gated_;
};

} // namespace velmora::app::previewtest
