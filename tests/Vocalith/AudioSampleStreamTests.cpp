/*
 * Exercises the two halves returned by makeAudioSampleStream: the continuation yields buffers and
 * finishes, while the stream hands them out through next() until it gives no value or throws the
 * finishing error. The cases cover transfer between threads, an error behind queued data, and a
 * termination handler that must fire once, whether the continuation finishes or the stream is
 * released first.
 */
#include "Vocalith/AudioSampleStream.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <vector>

namespace vocalith {
namespace {

TEST(AudioSampleStreamTest, BuffersFromAnotherThreadArriveInOrderBeforeTheEnd)
{
    auto [stream, continuation] = makeAudioSampleStream();
    std::thread producer([continuation = continuation] {
        for (int i = 0; i < 500; ++i) {
            continuation->yield({static_cast<float>(i)});
        }
        continuation->finish();
    });
    std::vector<float> received;
    // The loop ends on the empty result after finish(), not on a momentarily empty queue, so
    // next() has to wait whenever the producer is behind.
    while (auto buffer = stream->next()) {
        received.push_back(buffer->front());
    }
    producer.join();
    ASSERT_EQ(received.size(), 500u);
    for (std::size_t i = 0; i < received.size(); ++i) {
        EXPECT_EQ(received[i], static_cast<float>(i));
    }
}

TEST(AudioSampleStreamTest, AnErrorFollowsTheQueuedBuffers)
{
    auto [stream, continuation] = makeAudioSampleStream();
    continuation->yield({1.0f});
    continuation->finish(std::make_exception_ptr(std::runtime_error("device gone")));
    // Yielded after the finish, so it must be dropped: the second next() throws instead of
    // returning 2.0.
    continuation->yield({2.0f});

    EXPECT_EQ(stream->next(), std::vector<float>{1.0f});
    EXPECT_THROW((void)stream->next(), std::runtime_error);
}

TEST(AudioSampleStreamTest, TerminationRunsOnceWhicheverSideEndsTheStream)
{
    std::atomic<int> finished = 0;
    {
        auto [stream, continuation] = makeAudioSampleStream();
        continuation->onTermination([&] { ++finished; });
        continuation->finish();
        continuation->finish();
    }
    EXPECT_EQ(finished, 1);

    std::atomic<int> abandoned = 0;
    auto [stream, continuation] = makeAudioSampleStream();
    continuation->onTermination([&] { ++abandoned; });
    std::thread consumer([stream = std::move(stream)]() mutable { stream.reset(); });
    consumer.join();
    EXPECT_EQ(abandoned, 1);
    continuation->finish();
    EXPECT_EQ(abandoned, 1);

    // A handler set after the end runs at once.
    int late = 0;
    continuation->onTermination([&] { ++late; });
    EXPECT_EQ(late, 1);
}

} // namespace
} // namespace vocalith
