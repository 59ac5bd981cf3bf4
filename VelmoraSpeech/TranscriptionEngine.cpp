/*
 * Loads a speech model on a thread of its own and transcribes with it. Callers of prepare() share
 * one running load: the first starts it, later ones join, and all wait on changed_ while mutex_
 * guards the shared state. A success is remembered and answers later calls at once; a failure goes
 * to the callers then waiting, and the next call starts afresh. transcribe() goes through
 * prepare() first, so it needs no earlier call.
 */
#include "VelmoraSpeech/TranscriptionEngine.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"
#include "VelmoraSpeech/TranscriptionError.hpp"
#include "VelmoraSpeech/TranscriptionWords.hpp"
#include "VelmoraSpeech/VocalithRecognizer.hpp"

namespace velmora::speech {

TranscriptionEngine::TranscriptionEngine(std::string model, std::optional<std::filesystem::path> modelFolder,
                                         SpeechRecognizerFactory makeRecognizer)
    : model_(std::move(model)),
      modelFolder_(std::move(modelFolder)),
      makeRecognizer_(std::move(makeRecognizer))
{
}

TranscriptionEngine::~TranscriptionEngine()
{
    {
        // The lock is released before the join, because runPreparation() needs mutex_ to finish
        // and would otherwise deadlock with it.
        const std::lock_guard lock(mutex_);
        if (preparation_) preparation_->stop.request_stop();
    }
    if (preparer_.joinable()) preparer_.join();
}

SpeechRecognizerFactory TranscriptionEngine::defaultRecognizerFactory() { return &VocalithRecognizer::make; }

ModelPreparationMetrics TranscriptionEngine::prepare(const StatusCallback& onStatus, std::stop_token stop)
{
    std::unique_lock lock(mutex_);
    while (!preparationMetrics_ && preparation_) {
        if (!preparation_->stop.stop_requested()) {
            const std::shared_ptr<Preparation> running = preparation_;
            // Counted under the same lock as the stop check, so the last other caller cannot leave
            // and stop the load in between. A joiner's own status callback is not used.
            ++running->waiters;
            return awaitPreparation(lock, running, false, nullptr, stop);
        }
        // Abandoned by all its callers and winding down: start over once it has ended.
        const std::shared_ptr<Preparation> abandoned = preparation_;
        // Holding the old pointer keeps its address from being reused, so the comparison also
        // notices a new preparation that another caller began before this one woke; the loop then
        // joins that one.
        if (!changed_.wait(lock, stop, [&] { return preparation_ != abandoned; })) throw platform::CancellationError();
    }
    if (preparationMetrics_) {
        // The loading times stay those of the original load; only the total is zeroed.
        ModelPreparationMetrics reused = *preparationMetrics_;
        reused.total = 0;
        reused.reused = true;
        return reused;
    }
    // Comes after the ready case, so a cancelled caller still gets the metrics of a loaded model
    // but never starts a load.
    platform::CancellationError::throwIfRequested(stop);
    const auto started = std::make_shared<Preparation>();
    preparation_ = started;
    // The previous run has ended: it cleared preparation_ as its last step.
    if (preparer_.joinable()) preparer_.join();
    try {
        preparer_ = std::thread([this, started] { runPreparation(started); });
    } catch (...) {
        // Without this, later callers would join a preparation that no thread will ever finish.
        preparation_.reset();
        throw;
    }
    return awaitPreparation(lock, started, true, onStatus ? &onStatus : nullptr, stop);
}

// Entered with the lock held. Ends with the metrics, the load's own error, CancellationError, or
// whatever the callback throws.
ModelPreparationMetrics TranscriptionEngine::awaitPreparation(std::unique_lock<std::mutex>& lock,
                                                              const std::shared_ptr<Preparation>& preparation, bool starter,
                                                              const StatusCallback* onStatus, const std::stop_token& stop)
{
    // Leaving early, with the lock held: the last caller out stops the preparation.
    const auto leave = [&] {
        // With a starter and two joiners, waiters is 2: the starter's leaving lets the load go on,
        // and the stop is requested only once both joiners have gone too.
        if (starter) {
            preparation->starterWaiting = false;
        } else {
            --preparation->waiters;
        }
        if (!preparation->starterWaiting && preparation->waiters == 0) preparation->stop.request_stop();
    };
    std::size_t delivered = 0;
    for (;;) {
        // False only when a stop was requested and nothing is pending, so a finished result wins
        // over a cancellation that arrives with it.
        const bool woken = changed_.wait(
            lock, stop, [&] { return preparation->done || (onStatus != nullptr && delivered < preparation->statuses.size()); });
        while (onStatus != nullptr && delivered < preparation->statuses.size()) {
            // Copied because the callback runs unlocked, and report() may meanwhile grow the
            // vector and move its elements.
            const ModelPreparationStatus status = preparation->statuses[delivered++];
            lock.unlock();
            try {
                (*onStatus)(status);
            } catch (...) {
                lock.lock();
                leave();
                throw;
            }
            lock.lock();
        }
        // Checked after the statuses are drained, so the starter hears `ready` before it gets the
        // metrics.
        if (preparation->done) {
            if (preparation->error) std::rethrow_exception(preparation->error);
            return *preparation->metrics;
        }
        if (!woken) {
            leave();
            throw platform::CancellationError();
        }
    }
}

void TranscriptionEngine::runPreparation(const std::shared_ptr<Preparation>& preparation) noexcept
{
    std::optional<ModelPreparationMetrics> metrics;
    std::exception_ptr error;
    try {
        metrics = loadModel(*preparation, std::chrono::steady_clock::now());
    } catch (...) {
        // An exception leaving the thread would end the program, so it is kept for
        // awaitPreparation() to rethrow in each waiting caller.
        error = std::current_exception();
    }
    // Everything below changes under one lock, so callers see a preparation either running or
    // fully ended. Waiters hold their own pointer and can still read the outcome after
    // preparation_ is cleared.
    const std::lock_guard lock(mutex_);
    if (metrics) preparationMetrics_ = metrics;
    preparation->metrics = metrics;
    preparation->error = error;
    preparation->done = true;
    preparation_.reset();
    changed_.notify_all();
}

std::size_t TranscriptionEngine::preparationWaiterCount()
{
    // Counts the joiners only; the starter is tracked by starterWaiting and is not included.
    const std::lock_guard lock(mutex_);
    return preparation_ ? preparation_->waiters : 0;
}

vocalith::VocalithConfig TranscriptionEngine::configuration() const
{
    vocalith::VocalithConfig config;
    config.model = model_;
    config.downloadBase = SpeechFolders::modelsFolder();
    if (modelFolder_) config.modelFolder = modelFolder_->string();
    config.verbose = false;
    config.logLevel = kestrow::Logging::LogLevel::error;
    config.download = true;
    config.useBackgroundDownloadSession = false;
    return config;
}

void TranscriptionEngine::report(Preparation& preparation, ModelPreparationStatus::Kind kind)
{
    // Takes mutex_ itself, so it must be called without it.
    const std::lock_guard lock(mutex_);
    preparation.statuses.push_back({.kind = kind, .model = model_});
    changed_.notify_all();
}

ModelPreparationMetrics TranscriptionEngine::loadModel(Preparation& preparation, std::chrono::steady_clock::time_point startedAt)
{
    using Kind = ModelPreparationStatus::Kind;
    report(preparation, modelFolder_ ? Kind::checkingLocalFiles : Kind::downloading);
    const vocalith::VocalithConfig config = configuration();
    report(preparation, Kind::loadingIntoMemory);
    // Runs without the lock, since loading can take long and other callers must be able to join or
    // leave meanwhile.
    std::shared_ptr<SpeechRecognizer> recognizer = makeRecognizer_(config, preparation.stop.get_token());
    {
        // Stored before runPreparation() publishes the metrics, so once prepare() succeeds
        // vocalith_ has been assigned. It may still be null if the factory returned null, which
        // transcribe() reports as modelNotLoaded.
        const std::lock_guard lock(mutex_);
        vocalith_ = recognizer;
    }
    const vocalith::TranscriptionTimings timings = recognizer ? recognizer->currentTimings() : vocalith::TranscriptionTimings{};
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    report(preparation, Kind::ready);
    return {.total = total,
            .modelLoading = timings.modelLoading,
            .encoderLoading = timings.encoderLoadTime,
            .decoderLoading = timings.decoderLoadTime,
            .tokenizerLoading = timings.tokenizerLoadTime,
            .reused = false};
}

std::vector<SpokenWord> TranscriptionEngine::transcribe(const std::filesystem::path& audioURL, std::optional<std::string> language,
                                                        std::stop_token stop)
{
    // Blocks until the model is ready, and passes on a load error or cancellation to the caller.
    prepare({}, stop);
    std::shared_ptr<SpeechRecognizer> recognizer;
    {
        // Only the pointer is taken under the lock; the transcription runs without it, on a
        // reference that keeps the recognizer alive.
        const std::lock_guard lock(mutex_);
        recognizer = vocalith_;
    }
    if (!recognizer) throw TranscriptionError::modelNotLoaded();
    // Without a language the engine would prompt with English and decode every
    // clip as English; detection makes it find each clip's own language.
    const bool detectLanguage = !language.has_value();
    const vocalith::DecodingOptions options({.task = vocalith::DecodingTask::transcribe,
                                             .language = std::move(language),
                                             .detectLanguage = detectLanguage,
                                             .wordTimestamps = true});
    return TranscriptionWords::spokenWords(recognizer->transcribe(audioURL.string(), options, std::move(stop)));
}

} // namespace velmora::speech
