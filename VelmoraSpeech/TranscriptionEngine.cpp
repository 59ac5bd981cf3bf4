#include "VelmoraSpeech/TranscriptionEngine.hpp"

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

SpeechRecognizerFactory TranscriptionEngine::defaultRecognizerFactory() { return &VocalithRecognizer::make; }

ModelPreparationMetrics TranscriptionEngine::prepare(const StatusCallback& onStatus)
{
    std::unique_lock lock(mutex_);
    if (preparationMetrics_) {
        ModelPreparationMetrics reused = *preparationMetrics_;
        reused.total = 0;
        reused.reused = true;
        return reused;
    }
    if (preparation_) {
        // Copied under the lock, so a preparation that ends now still reaches this waiter.
        const std::shared_future<ModelPreparationMetrics> running = *preparation_;
        ++preparationWaiters_;
        lock.unlock();
        return running.get();
    }
    std::promise<ModelPreparationMetrics> outcome;
    preparation_ = outcome.get_future().share();
    lock.unlock();

    const auto startedAt = std::chrono::steady_clock::now();
    try {
        const ModelPreparationMetrics metrics = loadModel(onStatus, startedAt);
        lock.lock();
        preparationMetrics_ = metrics;
        endPreparation();
        lock.unlock();
        outcome.set_value(metrics);
        return metrics;
    } catch (...) {
        lock.lock();
        endPreparation();
        lock.unlock();
        outcome.set_exception(std::current_exception());
        throw;
    }
}

std::size_t TranscriptionEngine::preparationWaiterCount()
{
    const std::lock_guard lock(mutex_);
    return preparationWaiters_;
}

void TranscriptionEngine::endPreparation()
{
    preparation_.reset();
    preparationWaiters_ = 0;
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

ModelPreparationMetrics TranscriptionEngine::loadModel(const StatusCallback& onStatus, std::chrono::steady_clock::time_point startedAt)
{
    const auto report = [&onStatus](const std::string& status) {
        if (onStatus) onStatus(status);
    };
    report(modelFolder_ ? "Проверка файлов локальной модели «" + model_ + "»…" : "Загрузка модели «" + model_ + "» из интернета…");
    const vocalith::VocalithConfig config = configuration();
    report("Загружаем модель «" + model_ + "» в память…");
    std::shared_ptr<SpeechRecognizer> recognizer = makeRecognizer_(config);
    {
        const std::lock_guard lock(mutex_);
        vocalith_ = recognizer;
    }
    const vocalith::TranscriptionTimings timings = recognizer ? recognizer->currentTimings() : vocalith::TranscriptionTimings{};
    const double total = std::chrono::duration<double>(std::chrono::steady_clock::now() - startedAt).count();
    report("Модель готова");
    return {.total = total,
            .modelLoading = timings.modelLoading,
            .encoderLoading = timings.encoderLoadTime,
            .decoderLoading = timings.decoderLoadTime,
            .tokenizerLoading = timings.tokenizerLoadTime,
            .reused = false};
}

std::vector<SpokenWord> TranscriptionEngine::transcribe(const std::filesystem::path& audioURL, std::optional<std::string> language)
{
    prepare();
    std::shared_ptr<SpeechRecognizer> recognizer;
    {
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
    return TranscriptionWords::spokenWords(recognizer->transcribe(audioURL.string(), options));
}

} // namespace velmora::speech
