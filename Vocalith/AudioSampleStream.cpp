/*
 * Passes sample buffers from a producer to a consumer through a shared channel guarded by one
 * mutex. yield appends and wakes a waiting next, which takes buffers in arrival order. Finishing,
 * or destroying the consumer, goes through end, which takes effect once; after a finish, what was
 * queued is still handed out before the end or the error shows.
 */
#include "Vocalith/AudioSampleStream.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <utility>

namespace vocalith {
namespace detail {

struct AudioSampleChannel {
    std::mutex mutex;
    std::condition_variable arrived;
    std::deque<std::vector<float>> buffers;
    bool ended = false;
    std::exception_ptr error;
    std::function<void()> onTermination;

    // Marks the end and runs the handler outside the lock: it may stop a
    // capture, which waits for the thread that yields here.
    void end(std::exception_ptr failure)
    {
        std::function<void()> handler;
        {
            std::lock_guard guard(mutex);
            if (ended) {
                return;
            }
            ended = true;
            error = std::move(failure);
            // Taken out under the lock and past the ended check, the handler runs at most once,
            // and the channel no longer holds what it captured.
            handler = std::exchange(onTermination, nullptr);
        }
        arrived.notify_all();
        if (handler) {
            handler();
        }
    }
};

} // namespace detail

AudioSampleStream::AudioSampleStream(std::shared_ptr<detail::AudioSampleChannel> channel) : channel_(std::move(channel)) {}

AudioSampleStream::~AudioSampleStream() { channel_->end(nullptr); }

std::optional<std::vector<float>> AudioSampleStream::next()
{
    std::unique_lock lock(channel_->mutex);
    // The predicate covers a buffer or an end that came before the wait, as well as spurious
    // wakeups.
    channel_->arrived.wait(lock, [&] { return !channel_->buffers.empty() || channel_->ended; });
    if (!channel_->buffers.empty()) {
        std::vector<float> buffer = std::move(channel_->buffers.front());
        channel_->buffers.pop_front();
        return buffer;
    }
    // Reached only with the queue empty, so an error does not cost the consumer buffers already
    // yielded. It stays set, and further calls throw it again.
    if (channel_->error) {
        std::rethrow_exception(channel_->error);
    }
    return std::nullopt;
}

AudioSampleStreamContinuation::AudioSampleStreamContinuation(std::shared_ptr<detail::AudioSampleChannel> channel)
    : channel_(std::move(channel))
{
}

void AudioSampleStreamContinuation::yield(std::vector<float> samples)
{
    {
        std::lock_guard guard(channel_->mutex);
        if (channel_->ended) {
            return;
        }
        channel_->buffers.push_back(std::move(samples));
    }
    channel_->arrived.notify_one();
}

void AudioSampleStreamContinuation::finish() { channel_->end(nullptr); }

void AudioSampleStreamContinuation::finish(std::exception_ptr error) { channel_->end(std::move(error)); }

void AudioSampleStreamContinuation::onTermination(std::function<void()> handler)
{
    {
        std::lock_guard guard(channel_->mutex);
        if (!channel_->ended) {
            channel_->onTermination = std::move(handler);
            return;
        }
    }
    // The end has passed and will not run this handler, so it runs here, with the lock released as
    // in end.
    handler();
}

AudioSampleStreamPair makeAudioSampleStream()
{
    auto channel = std::make_shared<detail::AudioSampleChannel>();
    return {std::make_shared<AudioSampleStream>(channel), std::make_shared<AudioSampleStreamContinuation>(channel)};
}

} // namespace vocalith
