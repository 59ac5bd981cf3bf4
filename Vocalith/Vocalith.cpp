/*
 * Brings the speech engine from a configuration to loaded models and back again. Construction
 * fills in default stages, settles the model folder and then, as configured, prewarms and loads.
 * Both of those run through loadModels, which needs modelFolder set first and loads the stages
 * before the tokenizer, because the tokenizer is chosen from the sizes the decoder and encoder
 * report. State changes go through one setter that informs the callback, and load durations gather
 * in currentTimings_. Failures leave as WhisperError, while a requested stop leaves as
 * CancellationError.
 */
#include "Vocalith/Vocalith.hpp"

#include "Vocalith/ModelRepositoryModelFetcher.hpp"
#include "Vocalith/ModelRepositoryTokenizerFetcher.hpp"

#include <string>
#include <utility>

#include "KestrowCore/ModelUtilities.hpp"
#include "Platform/Foundation/CFormat.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/AudioEncoder.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/DecodingSupport.hpp"
#include "Vocalith/FeatureExtractor.hpp"
#include "Vocalith/ModelUtilities.hpp"
#include "Vocalith/SegmentSeeker.hpp"
#include "Vocalith/TextDecoder.hpp"
#include "Vocalith/TextDecoderContextPrefill.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using kestrow::Logging;
using kestrow::ModelState;

namespace {

// A decoder with exactly this many logits is taken as English-only; every other size counts as
// multilingual.
constexpr std::int64_t englishOnlyVocabulary = 51864;
// Applies only when setupModels is given no repository.
constexpr const char* defaultModelRepository = "duvirodeda/vocalith-coreml";

// Decoding reads the logits at every special id and suppresses the language ids: one beyond
// the decoder's vocabulary would fail every prediction (an end token beyond it could never be
// drawn, and each window would run to its token limit).
void requireTokensWithinLogits(const WhisperTokenizer& tokenizer, std::int64_t logitsSize)
{
    const SpecialTokens& special = tokenizer.specialTokens();
    // The names serve only the error text, so that a mismatch tells which id was out of range.
    const std::pair<const char*, std::int64_t> ids[] = {
        {"end", special.endToken},
        {"English", special.englishToken},
        {"no-speech", special.noSpeechToken},
        {"no-timestamps", special.noTimestampsToken},
        {"first special", special.specialTokenBegin},
        {"start-of-previous", special.startOfPreviousToken},
        {"start-of-transcript", special.startOfTranscriptToken},
        {"first time", special.timeTokenBegin},
        {"transcribe", special.transcribeToken},
        {"translate", special.translateToken},
        {"white-space", special.whitespaceToken},
    };
    const auto refuse = [logitsSize](const std::string& what, std::int64_t id) {
        throw WhisperError::tokenizerUnavailable("The tokenizer's " + what + " token id " + std::to_string(id) +
                                                 " is outside the text decoder's vocabulary of " + std::to_string(logitsSize) + " tokens");
    };
    // Ids index the logits from zero: with 51864 logits, id 51863 passes and 51864 is refused.
    for (const auto& [name, id] : ids) {
        if (id < 0 || id >= logitsSize) refuse(name, id);
    }
    for (const std::int64_t id : tokenizer.allLanguageTokens()) {
        if (id < 0 || id >= logitsSize) refuse("language", id);
    }
}

// Keeps a supplied stage and builds a Default only for a null pointer. Stage and Default are named
// at the call, and the new object converts to the interface pointer, so Default must derive from
// Stage.
template <typename Stage, typename Default>
std::shared_ptr<Stage> stageOrDefault(std::shared_ptr<Stage> given)
{
    return given ? std::move(given) : std::make_shared<Default>();
}

} // namespace

Vocalith::Vocalith(VocalithConfig config, std::stop_token stop)
    : Vocalith(std::move(config), std::make_shared<ModelRepositoryModelFetcher>(), std::make_shared<ModelRepositoryTokenizerFetcher>(),
               std::move(stop))
{
}

// The initialisers copy from config rather than move, since the body still reads it. The set-up,
// prewarm and load calls below are virtual, but during construction they run this class's
// versions, not a derived class's overrides. modelStateCallback is still empty here, so state
// changes made during construction are not reported to anyone.
Vocalith::Vocalith(VocalithConfig config, std::shared_ptr<ModelFetching> modelFetcher, std::shared_ptr<TokenizerFetching> tokenizerFetcher,
                   std::stop_token stop)
    : modelCompute(config.computeOptions.value_or(ModelComputeOptions())),
      audioInputConfig(config.audioInputConfig.value_or(AudioInputConfig{})),
      audioProcessor(stageOrDefault<AudioProcessing, AudioProcessor>(config.audioProcessor)),
      featureExtractor(stageOrDefault<FeatureExtracting, FeatureExtractor>(config.featureExtractor)),
      audioEncoder(stageOrDefault<AudioEncoding, AudioEncoder>(config.audioEncoder)),
      textDecoder(stageOrDefault<TextDecoding, TextDecoder>(config.textDecoder)),
      segmentSeeker(stageOrDefault<SegmentSeeking, SegmentSeeker>(config.segmentSeeker)),
      voiceActivityDetector(config.voiceActivityDetector),
      tokenizerFolder(config.tokenizerFolder ? config.tokenizerFolder : config.downloadBase),
      useBackgroundDownloadSession_(config.useBackgroundDownloadSession),
      modelFetcher_(std::move(modelFetcher)),
      tokenizerFetcher_(std::move(tokenizerFetcher))
{
    // Without configured filters the decoder keeps the ones it already has.
    if (config.logitsFilters) {
        textDecoder->logitsFilters = *config.logitsFilters;
    }
    // Must come before prewarming and loading, as loadModels throws when no model folder is set.
    setupModels(config.model, config.downloadBase, config.modelRepo, config.modelToken, config.modelFolder, config.download,
                std::string(Constants::defaultRemoteConfigName),
                config.modelEndpoint.value_or(std::string(Constants::defaultRemoteEndpoint)), stop);
    if (config.prewarm.value_or(false)) {
        Logging::info("Prewarming models...");
        prewarmModels(stop);
    }
    // An unset load option follows the model folder: a configured local folder is loaded at once,
    // while a downloaded model waits for an explicit loadModels call. An explicit value overrides
    // both cases.
    if (config.load.value_or(config.modelFolder.has_value())) {
        Logging::info("Loading models...");
        loadModels(false, stop);
    }
}

Vocalith::~Vocalith()
{
    // An exception leaving a destructor would end the program, so a failure to stop the recording
    // is only logged.
    try {
        audioProcessor->stopRecording();
    } catch (...) {
        Logging::error("Stopping the recording failed while the engine was released");
    }
}

std::shared_ptr<platform::Progress> Vocalith::progress() const
{
    // The pointer is copied under the lock, so the caller's progress object stays alive even if
    // the engine replaces its own afterwards.
    std::lock_guard guard(progressMutex_);
    return progress_;
}

// Keeps the engine and the decoder on the same tokenizer object. Passing null clears both, and the
// next loadTokenizerIfNeeded then loads a fresh one.
void Vocalith::setTokenizer(std::shared_ptr<WhisperTokenizer> tokenizer)
{
    tokenizer_ = std::move(tokenizer);
    textDecoder->tokenizer = tokenizer_;
}

void Vocalith::setModelState(ModelState state)
{
    // The new state is stored before the callback runs, so a callback that calls modelState() sees
    // it. The callback runs on the calling thread, and what it throws passes on to the operation
    // that changed the state.
    const ModelState old = modelState_;
    modelState_ = state;
    if (modelStateCallback) modelStateCallback(old, state);
}

void Vocalith::setupModels(const std::optional<std::string>& model, const std::optional<std::filesystem::path>& downloadBase,
                           const std::optional<std::string>& modelRepo, const std::optional<std::string>& modelToken,
                           const std::optional<std::string>& modelFolderPath, bool download, const std::string& remoteConfigName,
                           const std::string& endpoint, std::stop_token stop)
{
    // A given path wins over download and is not checked here; loadModels checks the files in it.
    if (modelFolderPath) {
        modelFolder = std::filesystem::path(*modelFolderPath);
        return;
    }
    // Leaves modelFolder as it was, so with none set before, a later loadModels throws.
    if (!download) return;
    const std::string repository = modelRepo.value_or(defaultModelRepository);
    try {
        if (!modelFetcher_) {
            throw WhisperError::modelsUnavailable("No model repository client is available; give a local model folder");
        }
        // The repository is asked for a recommendation only when no model is named.
        const std::string variant =
            model ? *model : modelFetcher_->recommendedModel(repository, downloadBase, modelToken, remoteConfigName, endpoint);
        modelFolder = modelFetcher_->download(variant, downloadBase, useBackgroundDownloadSession_, repository, modelToken, endpoint,
                                              std::move(stop));
    } catch (const platform::CancellationError&) {
        // Passed on unchanged, so that callers can tell a stopped download from a failed one.
        throw;
    } catch (const std::exception& error) {
        throw WhisperError::modelsUnavailable(std::string("Model not found. Please check the model or repo name and try again.\nError: ") +
                                              error.what());
    }
}

void Vocalith::prewarmModels(std::stop_token stop) { loadModels(true, std::move(stop)); }

void Vocalith::loadStage(WhisperMLModel& stage, const std::filesystem::path& path, platform::coreml::MLComputeUnits units, bool prewarmMode,
                         const std::stop_token& stop) const
{
    // A stop takes effect between models: the token is not handed to loadModel, so a load already
    // under way runs to its end.
    platform::CancellationError::throwIfRequested(stop);
    stage.loadModel(path, units, prewarmMode);
}

void Vocalith::loadModels(bool prewarmMode, std::stop_token stop)
{
    setModelState(prewarmMode ? ModelState::prewarming : ModelState::loading);
    const auto start = DecodingSupport::Clock::now();
    if (!modelFolder) throw WhisperError::modelsUnavailable("Model folder is not set.");
    const std::filesystem::path folder = *modelFolder;
    Logging::debug("Loading models from " + folder.string() + " with prewarmMode: " + (prewarmMode ? "true" : "false"));

    const auto melUrl = kestrow::ModelUtilities::detectModelURL(folder, "MelSpectrogram");
    const auto encoderUrl = kestrow::ModelUtilities::detectModelURL(folder, "AudioEncoder");
    const auto decoderUrl = kestrow::ModelUtilities::detectModelURL(folder, "TextDecoder");
    const auto prefillUrl = kestrow::ModelUtilities::detectModelURL(folder, "TextDecoderContextPrefill");
    // Checked before any stage loads, so an incomplete folder fails early. All three are required
    // even when a custom stage would not load its file; the prefill model is left out because it
    // is optional.
    for (const auto& required : {melUrl, encoderUrl, decoderUrl}) {
        if (!std::filesystem::exists(required)) throw WhisperError::modelsUnavailable("Model file not found at " + required.string());
    }

    // A supplied stage that is not a WhisperMLModel has no model to load here and is passed over;
    // the decoder and encoder below are treated alike.
    if (auto* mel = dynamic_cast<WhisperMLModel*>(featureExtractor.get())) {
        Logging::debug("Loading feature extractor");
        loadStage(*mel, melUrl, modelCompute.melCompute, prewarmMode, stop);
        Logging::debug("Loaded feature extractor");
    }
    if (std::filesystem::exists(prefillUrl)) {
        Logging::debug("Loading text decoder prefill data");
        textDecoder->prefillData = std::make_shared<TextDecoderContextPrefill>();
        loadStage(*textDecoder->prefillData, prefillUrl, modelCompute.prefillCompute, prewarmMode, stop);
        Logging::debug("Loaded text decoder prefill data");
    }
    // The same elapsed time goes to one of two fields: a prewarm that takes 20 s fills
    // specializationTime, and a following load of 2 s fills loadTime without touching the first.
    const auto loadTimed = [&](WhisperMLModel& stage, const char* name, const std::filesystem::path& url,
                               platform::coreml::MLComputeUnits units, double& loadTime, double& specializationTime) {
        Logging::debug(std::string("Loading ") + name);
        const auto stageStart = DecodingSupport::Clock::now();
        loadStage(stage, url, units, prewarmMode, stop);
        const double elapsed = DecodingSupport::secondsSince(stageStart);
        (prewarmMode ? specializationTime : loadTime) = elapsed;
        Logging::debug(std::string("Loaded ") + name + " in " + platform::formatC("%.2f", elapsed) + "s");
    };
    if (auto* decoder = dynamic_cast<WhisperMLModel*>(textDecoder.get())) {
        loadTimed(*decoder, "text decoder", decoderUrl, modelCompute.textDecoderCompute, currentTimings_.decoderLoadTime,
                  currentTimings_.decoderSpecializationTime);
    }
    if (auto* encoder = dynamic_cast<WhisperMLModel*>(audioEncoder.get())) {
        loadTimed(*encoder, "audio encoder", encoderUrl, modelCompute.audioEncoderCompute, currentTimings_.encoderLoadTime,
                  currentTimings_.encoderSpecializationTime);
    }

    // Prewarming stops short of the tokenizer. The state callback fires before the duration is
    // written, so it still sees the earlier prewarmLoadTime.
    if (prewarmMode) {
        setModelState(ModelState::prewarmed);
        currentTimings_.prewarmLoadTime = DecodingSupport::secondsSince(start);
        return;
    }
    loadTokenizerIfNeeded(stop);
    setModelState(ModelState::loaded);
    // Counts the prewarm as part of loading: 3 s here after a 20 s prewarm gives 23 s.
    currentTimings_.modelLoading = DecodingSupport::secondsSince(start) + currentTimings_.prewarmLoadTime;
    Logging::info("Loaded models for whisper size: " + description(modelVariant_) + " in " +
                  platform::formatC("%.2f", currentTimings_.modelLoading) + "s");
}

void Vocalith::loadTokenizerIfNeeded(std::stop_token stop)
{
    if (tokenizer_) {
        Logging::debug("Tokenizer already exists on Vocalith, skipping load");
        // The decoder may have been loaded since this tokenizer was set, so its ids are checked
        // again; without a known logits size the check is skipped.
        if (const auto logitsSize = textDecoder->logitsSize()) requireTokensWithinLogits(*tokenizer_, *logitsSize);
        return;
    }
    const auto logitsSize = textDecoder->logitsSize();
    const auto embedSize = audioEncoder->embedSize();
    // Both sizes are needed to detect the variant, which in turn names the tokenizer to load.
    if (!logitsSize || !embedSize) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    textDecoder->isModelMultilingual = *logitsSize != englishOnlyVocabulary;
    modelVariant_ = ModelUtilities::detectVariant(*logitsSize, *embedSize);
    Logging::debug("Loading tokenizer for " + description(modelVariant_));
    const auto start = DecodingSupport::Clock::now();
    std::vector<std::filesystem::path> searchPaths;
    // Without a model folder the list stays empty, leaving tokenizerFolder and the fetcher as
    // sources.
    if (modelFolder) {
        searchPaths = {*modelFolder,
                       ModelUtilities::tokenizerRepositoryFolder(ModelUtilities::tokenizerNameForVariant(modelVariant_), *modelFolder)};
    }
    auto loaded = ModelUtilities::loadTokenizer(modelVariant_, tokenizerFolder, searchPaths, useBackgroundDownloadSession_,
                                                tokenizerFetcher_.get(), std::move(stop));
    // Checked before setTokenizer, so a refused tokenizer is never installed and the next call
    // tries to load again.
    requireTokensWithinLogits(*loaded, *logitsSize);
    currentTimings_.tokenizerLoadTime = DecodingSupport::secondsSince(start);
    setTokenizer(std::move(loaded));
    Logging::debug("Loaded tokenizer in " + platform::formatC("%.2f", currentTimings_.tokenizerLoadTime) + "s");
}

void Vocalith::unloadModels()
{
    setModelState(ModelState::unloading);
    // Stages that are not a WhisperMLModel cast to null and are skipped. tokenizer_ is kept, so a
    // later load takes the early return in loadTokenizerIfNeeded.
    for (const auto& stage :
         {std::dynamic_pointer_cast<WhisperMLModel>(featureExtractor), std::dynamic_pointer_cast<WhisperMLModel>(audioEncoder),
          std::dynamic_pointer_cast<WhisperMLModel>(textDecoder)}) {
        if (stage) stage->unloadModel();
    }
    setModelState(ModelState::unloaded);
    Logging::info("Unloaded all models");
}

void Vocalith::clearState()
{
    audioProcessor->stopRecording();
    // Drops the load and prewarm durations too, while the models and the tokenizer stay in place.
    currentTimings_ = TranscriptionTimings{};
}

void Vocalith::loggingCallback(Logging::Callback callback) { Logging::shared().setLoggingCallback(std::move(callback)); }

} // namespace vocalith
