#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "Vocalith/AudioProcessing.hpp"

namespace vocalith {

namespace detail {
struct AudioSampleChannel;
} // namespace detail

// The consumer side of a stream of sample buffers: an unbounded, thread-safe
// queue that ends once its producer finishes it. Destroying the consumer ends
// the stream too.
class AudioSampleStream {
public:
    explicit AudioSampleStream(std::shared_ptr<detail::AudioSampleChannel> channel);
    ~AudioSampleStream();
    AudioSampleStream(const AudioSampleStream&) = delete;
    AudioSampleStream& operator=(const AudioSampleStream&) = delete;

    // The oldest buffer not yet taken, waiting for one; absent once the stream
    // has finished and every buffer was taken. A stream finished with an error
    // throws it then.
    [[nodiscard]] std::optional<std::vector<float>> next();

private:
    std::shared_ptr<detail::AudioSampleChannel> channel_;
};

// The producer side.
class AudioSampleStreamContinuation {
public:
    explicit AudioSampleStreamContinuation(std::shared_ptr<detail::AudioSampleChannel> channel);

    // Queues a buffer; ignored once the stream has ended.
    void yield(std::vector<float> samples);
    // Ends the stream: the consumer takes what is queued, then the end.
    void finish();
    // Ends the stream with an error, thrown to the consumer after the queue.
    void finish(std::exception_ptr error);
    // Runs once when the stream ends (finished, or its consumer gone), on the
    // thread that ends it; at once when it has already ended.
    void onTermination(std::function<void()> handler);

private:
    std::shared_ptr<detail::AudioSampleChannel> channel_;
};

// A new stream and its producer.
[[nodiscard]] AudioSampleStreamPair makeAudioSampleStream();

} // namespace vocalith
