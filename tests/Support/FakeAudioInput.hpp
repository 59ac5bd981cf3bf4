#pragma once

// An audio input for tests: devices that play the samples a test gives them,
// in buffers of a fixed size, on a thread of each open stream. Tests wait for
// the buffers with waitUntilPlayed(), never with a sleep.

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "Platform/AudioInput/AudioInput.hpp"
#include "Platform/AudioInput/AudioInputError.hpp"

namespace testsupport {

class FakeAudioInput : public platform::AudioInput {
public:
    // A device and the buffer size it delivers in, whatever size is asked for.
    struct Device {
        platform::AudioInputDevice info;
        std::size_t bufferFrames = 1600;
    };

    explicit FakeAudioInput(std::vector<Device> devices) : shared_(std::make_shared<Shared>()) { shared_->devices = std::move(devices); }

    [[nodiscard]] std::vector<platform::AudioInputDevice> devices() override
    {
        std::vector<platform::AudioInputDevice> infos;
        for (const auto& device : shared_->devices) {
            infos.push_back(device.info);
        }
        return infos;
    }

    // The first device with input channels is the default input.
    [[nodiscard]] std::unique_ptr<platform::AudioInputStream> open(std::optional<int> device, std::size_t, Callback callback) override
    {
        const auto& all = shared_->devices;
        const auto found = std::find_if(all.begin(), all.end(), [&](const Device& candidate) {
            return candidate.info.inputChannelCount > 0 && (!device || candidate.info.index == *device);
        });
        if (found == all.end()) {
            throw platform::AudioInputError(device ? "There is no audio input device " + std::to_string(*device)
                                                   : std::string("No audio input device is available"));
        }
        return std::make_unique<Stream>(shared_, *found, std::move(callback));
    }

    // Plays the samples (one list per channel, all of one length) to every
    // running stream of the device, as buffers of the device's size.
    void play(int device, const std::vector<std::vector<float>>& channels)
    {
        std::lock_guard guard(shared_->mutex);
        for (Stream* stream : shared_->streams) {
            if (stream->device.info.index == device && stream->running) {
                stream->queue(channels);
            }
        }
        shared_->changed.notify_all();
    }
    // Plays one channel.
    void play(int device, const std::vector<float>& samples) { play(device, std::vector<std::vector<float>>{samples}); }

    // Returns once every stream has delivered all it was given.
    void waitUntilPlayed()
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [&] {
            return std::all_of(shared_->streams.begin(), shared_->streams.end(),
                               [](const Stream* stream) { return stream->pending.empty() && !stream->delivering; });
        });
    }

    // Streams opened and not yet destroyed.
    [[nodiscard]] std::size_t openStreams() const
    {
        std::lock_guard guard(shared_->mutex);
        return shared_->streams.size();
    }

private:
    struct Stream;
    struct Shared {
        std::vector<Device> devices;
        mutable std::mutex mutex;
        std::condition_variable_any changed;
        std::vector<Stream*> streams;
    };

    struct Stream : platform::AudioInputStream {
        Stream(std::shared_ptr<Shared> shared, Device device, Callback callback)
            : shared(std::move(shared)),
              device(std::move(device)),
              callback(std::move(callback))
        {
            {
                std::lock_guard guard(this->shared->mutex);
                this->shared->streams.push_back(this);
            }
            thread = std::jthread([this](std::stop_token stop) { run(stop); });
        }

        ~Stream() override
        {
            thread.request_stop();
            thread.join();
            std::lock_guard guard(shared->mutex);
            shared->streams.erase(std::find(shared->streams.begin(), shared->streams.end(), this));
            shared->changed.notify_all();
        }

        void start() override
        {
            std::lock_guard guard(shared->mutex);
            running = true;
        }

        // Audio played while paused is lost, as it is on a device.
        void pause() override
        {
            std::unique_lock lock(shared->mutex);
            running = false;
            pending.clear();
            shared->changed.wait(lock, [&] { return !delivering; });
            shared->changed.notify_all();
        }

        [[nodiscard]] platform::AudioInputFormat format() const override
        {
            return {device.info.defaultSampleRate, device.info.inputChannelCount};
        }

        // Called with the lock held.
        void queue(const std::vector<std::vector<float>>& channels)
        {
            const std::size_t frames = channels.front().size();
            for (std::size_t start = 0; start < frames; start += device.bufferFrames) {
                const std::size_t count = std::min(device.bufferFrames, frames - start);
                platform::PCMBuffer buffer(device.info.defaultSampleRate, static_cast<int>(channels.size()), count);
                for (std::size_t c = 0; c < channels.size(); ++c) {
                    std::copy_n(channels[c].begin() + static_cast<std::ptrdiff_t>(start), count, buffer.channelData(static_cast<int>(c)));
                }
                buffer.setFrameLength(count);
                pending.push_back(std::move(buffer));
            }
        }

        void run(const std::stop_token& stop)
        {
            std::unique_lock lock(shared->mutex);
            while (shared->changed.wait(lock, stop, [&] { return running && !pending.empty(); }) && !stop.stop_requested()) {
                platform::PCMBuffer buffer = std::move(pending.front());
                pending.pop_front();
                delivering = true;
                lock.unlock();
                callback(buffer);
                lock.lock();
                delivering = false;
                shared->changed.notify_all();
            }
        }

        std::shared_ptr<Shared> shared;
        Device device;
        Callback callback;
        bool running = false;
        bool delivering = false;
        std::deque<platform::PCMBuffer> pending;
        std::jthread thread;
    };

    std::shared_ptr<Shared> shared_;
};

} // namespace testsupport
