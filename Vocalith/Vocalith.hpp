#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "KestrowCore/Logging.hpp"
#include "KestrowCore/ModelState.hpp"
#include "Platform/Foundation/Progress.hpp"
#include "Vocalith/AudioChunking.hpp"
#include "Vocalith/AudioEncoding.hpp"
#include "Vocalith/AudioInputConfig.hpp"
#include "Vocalith/AudioProcessing.hpp"
#include "Vocalith/DecodingOptions.hpp"
#include "Vocalith/FeatureExtracting.hpp"
#include "Vocalith/ModelComputeOptions.hpp"
#include "Vocalith/ModelDownloading.hpp"
#include "Vocalith/ModelFetching.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/ModelVariant.hpp"
#include "Vocalith/SegmentSeeking.hpp"
#include "Vocalith/TextDecoding.hpp"
#include "Vocalith/TokenizerFetching.hpp"
#include "Vocalith/TranscribeTask.hpp"
#include "Vocalith/TranscriptionResult.hpp"
#include "Vocalith/TranscriptionState.hpp"
#include "Vocalith/TranscriptionTimings.hpp"
#include "Vocalith/VocalithConfig.hpp"
#include "Vocalith/VoiceActivityDetector.hpp"
#include "Vocalith/WhisperTokenizer.hpp"

namespace vocalith {

// The results of one input, or the error its transcription raised.
using TranscriptionOutcome = ChunkTranscriptionOutcome;
using ModelStateCallback = std::function<void(std::optional<kestrow::ModelState> oldState, kestrow::ModelState newState)>;
using TranscriptionStateCallback = std::function<void(TranscriptionState state)>;

// The spoken language of an input and the probability of each language found.
struct LanguageDetection {
    std::string language;
    std::map<std::string, float> langProbs;
};

// The speech engine: its stages, model folder, model life cycle and
// transcriptions. Operations block; run them on a worker thread. One caller
// drives the life cycle at a time; transcriptions of one batch share the
// loaded stages (predictions are re-entrant) and the engine's progress, which
// is the only state they change and sits behind a lock.
class Vocalith {
public:
    static constexpr std::int64_t sampleRate = 16000;
    static constexpr std::int64_t hopLength = 160;
    static constexpr float secondsPerTimeToken = 0.02f;

    // Builds the stages the configuration does not supply, finds the model
    // folder and prewarms and loads as the configuration asks. Without a local
    // folder the model comes from the hosted model service (the configuration's
    // endpoint), and a tokenizer found in no local folder from the service's
    // default endpoint. Throws what set-up, prewarm and load throw, and
    // platform::CancellationError once `stop` is requested (checked by the
    // download and before each model loads).
    explicit Vocalith(VocalithConfig config, std::stop_token stop = {});
    // The same with the repository roads given; a null fetcher means that road
    // is closed and fails with a clear error.
    Vocalith(VocalithConfig config, std::shared_ptr<ModelFetching> modelFetcher, std::shared_ptr<TokenizerFetching> tokenizerFetcher,
             std::stop_token stop = {});
    virtual ~Vocalith();
    Vocalith(const Vocalith&) = delete;
    Vocalith& operator=(const Vocalith&) = delete;

    [[nodiscard]] ModelVariant modelVariant() const { return modelVariant_; }
    [[nodiscard]] kestrow::ModelState modelState() const { return modelState_; }
    [[nodiscard]] const TranscriptionTimings& currentTimings() const { return currentTimings_; }
    [[nodiscard]] std::shared_ptr<platform::Progress> progress() const;
    [[nodiscard]] bool useBackgroundDownloadSession() const { return useBackgroundDownloadSession_; }

    [[nodiscard]] const std::shared_ptr<WhisperTokenizer>& tokenizer() const { return tokenizer_; }
    // Also hands the tokenizer to the text decoder.
    void setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer);

    ModelComputeOptions modelCompute;
    AudioInputConfig audioInputConfig;
    std::shared_ptr<AudioProcessing> audioProcessor;
    std::shared_ptr<FeatureExtracting> featureExtractor;
    std::shared_ptr<AudioEncoding> audioEncoder;
    std::shared_ptr<TextDecoding> textDecoder;
    std::shared_ptr<SegmentSeeking> segmentSeeker;
    std::shared_ptr<VoiceActivityDetector> voiceActivityDetector;
    std::optional<std::filesystem::path> modelFolder;
    std::optional<std::filesystem::path> tokenizerFolder;
    SegmentDiscoveryCallback segmentDiscoveryCallback;
    ModelStateCallback modelStateCallback;
    TranscriptionStateCallback transcriptionStateCallback;

    // --- Model life cycle.

    // Sets modelFolder from the given path unchanged, or, without one and with
    // `download`, from a download of `model` (the repository's recommendation
    // when absent). A failed download: WhisperError::modelsUnavailable; a
    // stopped one: platform::CancellationError.
    virtual void setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                             const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                             const std::optional<std::string>& modelFolderPath, bool download, const std::string& remoteConfigName,
                             const std::string& endpoint, std::stop_token stop = {});
    // Loads each model once and keeps none, so later loads find them specialised.
    virtual void prewarmModels(std::stop_token stop = {});
    // Loads log-mel, prefill, decoder and encoder in that order, then the
    // tokenizer (not in prewarm mode), timing each.
    virtual void loadModels(bool prewarmMode, std::stop_token stop = {});
    virtual void loadTokenizerIfNeeded(std::stop_token stop = {});
    virtual void unloadModels();
    // Ends a recording and resets the timings.
    virtual void clearState();
    // Routes every engine message (process-wide) to the callback; none restores stderr.
    virtual void loggingCallback(kestrow::Logging::Callback callback);

    // --- Transcription.

    virtual LanguageDetection detectLanguage(const std::string& audioPath, std::stop_token stop = {});
    virtual LanguageDetection detectLangauge(const std::vector<float>& audioArray, std::stop_token stop = {});

    virtual std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
    transcribe(const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
               const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<TranscriptionOutcome> transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                    const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                                    const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
    transcribe(const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
               const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<TranscriptionOutcome> transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                    const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                                    const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // As many workers as the largest worker count of the options (0 or less:
    // one per input) take the inputs in turn, the caller's thread among them;
    // outcomes in input order, a failure staying with its input.
    virtual std::vector<TranscriptionOutcome>
    transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                          const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                          const std::optional<std::vector<std::int64_t>>& seekOffsets = std::nullopt,
                          const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    // The first result of the list form, none when it is empty.
    virtual std::shared_ptr<TranscriptionResult> transcribeFirst(const std::string& audioPath,
                                                                 const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                                 const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<std::shared_ptr<TranscriptionResult>> transcribe(const std::string& audioPath,
                                                                         const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                                         const TranscriptionCallback& callback = {},
                                                                         std::stop_token stop = {});
    virtual std::shared_ptr<TranscriptionResult> transcribeFirst(const std::vector<float>& audioArray,
                                                                 const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
                                                                 const TranscriptionCallback& callback = {}, std::stop_token stop = {});
    virtual std::vector<std::shared_ptr<TranscriptionResult>>
    transcribe(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions = std::nullopt,
               const TranscriptionCallback& callback = {}, const SegmentDiscoveryCallback& segmentCallback = {}, std::stop_token stop = {});
    virtual std::shared_ptr<TranscribeTask>
    setupTranscribeTask(const TranscriptionTimings& timings, std::shared_ptr<platform::Progress> progress,
                        std::shared_ptr<AudioProcessing> taskAudioProcessor, std::shared_ptr<AudioEncoding> taskAudioEncoder,
                        std::shared_ptr<FeatureExtracting> taskFeatureExtractor, std::shared_ptr<SegmentSeeking> taskSegmentSeeker,
                        std::shared_ptr<TextDecoding> taskTextDecoder, std::shared_ptr<WhisperTokenizer> taskTokenizer);
    virtual std::vector<std::shared_ptr<TranscriptionResult>>
    runTranscribeTask(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                      const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop = {});

    // The engine's class operations on models; ModelDownloading and
    // ModelUtilities do the work.
    static std::string deviceName() { return ModelDownloading::deviceName(); }
    static ModelSupport recommendedModels() { return ModelDownloading::recommendedModels(); }
    static ModelSupport recommendedRemoteModels(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                                const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                const std::string& endpoint)
    {
        return ModelDownloading::recommendedRemoteModels(from, downloadBase, token, remoteConfigName, endpoint);
    }
    static ModelSupportConfig fetchModelSupportConfig(const std::string& from, const std::optional<std::filesystem::path>& downloadBase,
                                                      const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                      const std::string& endpoint)
    {
        return ModelDownloading::fetchModelSupportConfig(from, downloadBase, token, remoteConfigName, endpoint);
    }
    static std::vector<std::string> fetchAvailableModels(const std::string& from, const std::vector<std::string>& matching,
                                                         const std::optional<std::filesystem::path>& downloadBase,
                                                         const std::optional<std::string>& token, const std::string& remoteConfigName,
                                                         const std::string& endpoint)
    {
        return ModelDownloading::fetchAvailableModels(from, matching, downloadBase, token, remoteConfigName, endpoint);
    }
    static std::filesystem::path download(const std::string& variant, const std::optional<std::filesystem::path>& downloadBase,
                                          bool useBackgroundSession, const std::string& from, const std::optional<std::string>& token,
                                          const std::string& endpoint, const ModelDownloading::ProgressCallback& progressCallback = {},
                                          std::stop_token stopToken = {})
    {
        return ModelDownloading::download(variant, downloadBase, useBackgroundSession, from, token, endpoint, progressCallback,
                                          std::move(stopToken));
    }
    static std::vector<std::string> formatModelFiles(const std::vector<std::string>& modelFiles)
    {
        return ModelUtilities::formatModelFiles(modelFiles);
    }
    // No simulator exists on this platform.
    static constexpr bool isRunningOnSimulator = false;

    // Each success's results, an empty entry for each failure.
    [[nodiscard]] static std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
    toOptionalArrays(const std::vector<TranscriptionOutcome>& outcomes);

private:
    void setModelState(kestrow::ModelState state);
    void reportTranscriptionState(TranscriptionState state) const;
    void loadStage(WhisperMLModel& stage, const std::filesystem::path& path, platform::coreml::MLComputeUnits units, bool prewarmMode,
                   const std::stop_token& stop) const;
    [[nodiscard]] std::int64_t windowSamples() const;
    std::vector<std::shared_ptr<TranscriptionResult>> transcribeChunked(const std::vector<float>& audioArray,
                                                                        const DecodingOptions& options,
                                                                        const TranscriptionCallback& callback, std::stop_token stop);
    // Replaces the engine's progress when it is finished (or always, after a cancellation).
    void renewProgress(bool always);

    ModelVariant modelVariant_ = ModelVariant::tiny;
    kestrow::ModelState modelState_ = kestrow::ModelState::unloaded;
    TranscriptionTimings currentTimings_{};
    bool useBackgroundDownloadSession_ = false;
    std::shared_ptr<WhisperTokenizer> tokenizer_;
    std::shared_ptr<ModelFetching> modelFetcher_;
    std::shared_ptr<TokenizerFetching> tokenizerFetcher_;
    // Held while a transcription checks (and brings) the models to loaded.
    std::mutex loadMutex_;
    mutable std::mutex progressMutex_;
    std::shared_ptr<platform::Progress> progress_ = std::make_shared<platform::Progress>();
};

} // namespace vocalith
