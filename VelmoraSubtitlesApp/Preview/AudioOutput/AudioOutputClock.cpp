/*
 * Plays the preview's sound and tells how far it has been heard. A worker thread reads decoded
 * samples from the media into a ring, the sink pulls them out, and position() adds the time played
 * to the second playback started from. A new composition or a seek is left as a command for the
 * worker under the ring's mutex; it also empties the ring and raises a generation number, so
 * samples decoded for the old place are dropped. The ring has to outlive the sink that reads it,
 * and the backend has to outlive the ring.
 */
#include "VelmoraSubtitlesApp/Preview/AudioOutput/AudioOutputClock.hpp"

#include "VelmoraSubtitlesApp/Preview/ReaderCommands.hpp"

#include <QAudioDevice>
#include <QAudioFormat>
#include <QAudioSink>
#include <QIODevice>
#include <QMediaDevices>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

namespace velmora::app {
namespace {

constexpr int kRate = 48000;
constexpr int kChannels = 2;
// A quarter of a second queued ahead: enough against a busy machine, little to drop on a seek.
constexpr std::size_t kRingFrames = kRate / 4;
constexpr std::size_t kChunkFrames = 1024;

// The ring the sink pulls from; never runs dry (silence stands in), so the
// heard time keeps running while the worker catches up after a seek.
class SoundRing final : public QIODevice {
public:
    explicit SoundRing(platform::PreviewMediaBackend& backend)
        : backend_(backend),
          samples_(kRingFrames * kChannels),
          worker_([this](std::stop_token stop) { run(stop); })
    {
    }
    ~SoundRing() override
    {
        worker_.request_stop();
        changed_.notify_all();
    }

    void setComposition(const std::optional<platform::PreviewComposition>& composition)
    {
        const std::lock_guard lock(mutex_);
        commands_.composition = composition;
        commands_.compositionChanged = true;
        // A new composition begins at 0 unless a seek() replaces this before the worker takes the
        // commands.
        commands_.seekTo = 0;
        clearLocked();
        changed_.notify_all();
    }
    void seek(double seconds)
    {
        const std::lock_guard lock(mutex_);
        commands_.seekTo = seconds;
        clearLocked();
        changed_.notify_all();
    }

    [[nodiscard]] bool isSequential() const override { return true; }

protected:
    // Copies what the ring holds and fills the rest with zeros, so it reports the full amount even
    // when the ring is empty. It holds the mutex only for the copy, then wakes the worker, which
    // may now have room for a chunk.
    qint64 readData(char* data, qint64 maxSize) override
    {
        // Rounded down to whole frames, or left and right would swap on the next pull: 4100 bytes
        // give 512 frames, 1024 floats, and 4096 bytes are returned.
        const auto wanted = static_cast<std::size_t>(maxSize) / (sizeof(float) * kChannels) * kChannels;
        auto* out = reinterpret_cast<float*>(data);
        {
            const std::lock_guard lock(mutex_);
            const std::size_t taken = std::min(wanted, count_);
            for (std::size_t index = 0; index < taken; ++index) {
                out[index] = samples_[(head_ + index) % samples_.size()];
            }
            head_ = (head_ + taken) % samples_.size();
            count_ -= taken;
            std::fill(out + taken, out + wanted, 0.0f);
        }
        changed_.notify_all();
        return static_cast<qint64>(wanted * sizeof(float));
    }
    qint64 writeData(const char* /*data*/, qint64 /*size*/) override { return -1; }

private:
    // Needs mutex_ held. Clearing ended_ lets the worker read again after it had reached the end.
    void clearLocked()
    {
        ++generation_;
        head_ = 0;
        count_ = 0;
        ended_ = false;
    }

    void run(std::stop_token stop)
    {
        std::unique_ptr<platform::PreviewAudioReader> reader;
        std::vector<float> chunk(kChunkFrames * kChannels);
        while (true) {
            std::unique_lock lock(mutex_);
            // Sleeps until there is a command, a stop request, or room for a whole chunk: of the
            // ring's 24000 floats at most 21952 may be filled for another 2048 to fit.
            changed_.wait(lock, stop,
                          [&] { return commands_.pending() || (reader && !ended_ && samples_.size() - count_ >= chunk.size()); });
            if (stop.stop_requested()) {
                return;
            }
            // Taken before the lock is released, to tell after the read whether the ring was
            // cleared meanwhile.
            const std::uint64_t generation = generation_;
            try {
                if (commands_.apply(lock, reader, [&](const platform::PreviewComposition& composition) {
                        return backend_.openAudio(composition, kRate, kChannels);
                    })) {
                    continue;
                }
                // Decoding runs unlocked, so the sink's pulls and new commands don't wait for it.
                lock.unlock();
                const std::size_t frames = reader->read(chunk);
                lock.lock();
                if (generation != generation_) {
                    continue;
                }
                if (frames == 0) {
                    ended_ = true;
                }
                // The sink may have moved head_ during the read, so the place is worked out only
                // now: head 23000, count 500 and index 600 land on 100. The room seen before the
                // read is still there, as only this thread adds samples.
                for (std::size_t index = 0; index < frames * kChannels; ++index) {
                    samples_[(head_ + count_ + index) % samples_.size()] = chunk[index];
                }
                count_ += frames * kChannels;
            } catch (const std::exception&) {
                // Unreadable sound plays as silence; the picture goes on.
                if (!lock.owns_lock()) {
                    lock.lock();
                }
                ended_ = true;
            }
        }
    }

    platform::PreviewMediaBackend& backend_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<float> samples_;
    std::size_t head_ = 0;
    std::size_t count_ = 0;
    std::uint64_t generation_ = 0;
    bool ended_ = false;
    ReaderCommands commands_;
    // Declared last: it starts once the other members exist and is joined before they are
    // destroyed.
    std::jthread worker_;
};

} // namespace

struct AudioOutputClock::Impl {
    QAudioFormat format;
    std::unique_ptr<SoundRing> ring;
    std::unique_ptr<QAudioSink> sink;
    double from = 0;
    bool running = false;
};

std::unique_ptr<AudioOutputClock> AudioOutputClock::create(platform::PreviewMediaBackend& backend)
{
    const QAudioDevice device = QMediaDevices::defaultAudioOutput();
    if (device.isNull()) {
        return nullptr;
    }
    auto impl = std::make_unique<Impl>();
    impl->format.setSampleRate(kRate);
    impl->format.setChannelCount(kChannels);
    impl->format.setSampleFormat(QAudioFormat::Float);
    if (!device.isFormatSupported(impl->format)) {
        return nullptr;
    }
    impl->ring = std::make_unique<SoundRing>(backend);
    // The sink reads through QIODevice, which refuses reads on a device that isn't open.
    impl->ring->open(QIODevice::ReadOnly);
    impl->sink = std::make_unique<QAudioSink>(device, impl->format);
    return std::unique_ptr<AudioOutputClock>(new AudioOutputClock(std::move(impl)));
}

AudioOutputClock::AudioOutputClock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// The sink holds a plain pointer to the ring, so it goes first.
AudioOutputClock::~AudioOutputClock()
{
    impl_->sink->stop();
    impl_->sink.reset();
    impl_->ring.reset();
}

void AudioOutputClock::setComposition(const std::optional<platform::PreviewComposition>& composition)
{
    stop();
    impl_->ring->setComposition(composition);
}

void AudioOutputClock::start(double seconds)
{
    // Stopped before the seek so that it drops its queued sound of the old place; starting it
    // again also counts its processed time from zero, which position() relies on.
    impl_->sink->stop();
    impl_->ring->seek(seconds);
    impl_->from = seconds;
    impl_->running = true;
    impl_->sink->start(impl_->ring.get());
}

void AudioOutputClock::stop()
{
    if (impl_->running) {
        impl_->sink->stop();
        impl_->running = false;
    }
}

// What the sink still holds in its buffer hasn't been heard, so it is taken off: started at 10
// with 0.5 s processed and 0.1 s queued, the position is 10.4. It never falls below the start
// second.
double AudioOutputClock::position() const
{
    const double processed = static_cast<double>(impl_->sink->processedUSecs()) / 1e6;
    const double queued =
        static_cast<double>(impl_->format.durationForBytes(std::max<qsizetype>(impl_->sink->bufferSize() - impl_->sink->bytesFree(), 0))) /
        1e6;
    return impl_->from + std::max(processed - queued, 0.0);
}

} // namespace velmora::app
