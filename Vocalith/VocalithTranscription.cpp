// The engine's transcription entry points: files, arrays, batches and
// language detection.
#include <algorithm>
#include <filesystem>
#include <utility>

#include "KestrowCore/BoundedWorkers.hpp"
#include "Platform/Foundation/CancellationError.hpp"
#include "Vocalith/AudioProcessor.hpp"
#include "Vocalith/Constants.hpp"
#include "Vocalith/DecodingSupport.hpp"
#include "Vocalith/GreedyTokenSampler.hpp"
#include "Vocalith/VADAudioChunker.hpp"
#include "Vocalith/Vocalith.hpp"
#include "Vocalith/WhisperError.hpp"

namespace vocalith {

using kestrow::Logging;

namespace {

// Lets a batch call report bad arguments through its return value instead of throwing.
TranscriptionOutcome failure(const WhisperError& error) { return std::make_exception_ptr(error); }

} // namespace

void Vocalith::reportTranscriptionState(TranscriptionState state) const
{
    if (transcriptionStateCallback) transcriptionStateCallback(state);
}

std::int64_t Vocalith::windowSamples() const { return featureExtractor->windowSamples().value_or(Constants::defaultWindowSamples); }

// Swaps in a new Progress under progressMutex_, so it must be called without that lock held. With
// always set, the old one goes whatever its state, since after a cancellation it might never reach
// its total. Otherwise an unfinished one stays, because other tasks of a batch may still report to
// it.
void Vocalith::renewProgress(bool always)
{
    std::lock_guard guard(progressMutex_);
    if (always || progress_->isFinished()) progress_ = std::make_shared<platform::Progress>();
}

// Loads the file, then hands the samples to the array overload. Once transcription has begun,
// finished is reported on success and on failure alike.
std::vector<std::shared_ptr<TranscriptionResult>> Vocalith::transcribe(const std::string& audioPath,
                                                                       const std::optional<DecodingOptions>& decodeOptions,
                                                                       const TranscriptionCallback& callback, std::stop_token stop)
{
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto start = DecodingSupport::Clock::now();
    std::vector<float> samples;
    std::exception_ptr loadError;
    try {
        samples = AudioProcessor::loadAudioAsFloatArray(audioPath, audioInputConfig.channelMode, 0.0, std::nullopt, stop);
    } catch (...) {
        // The error is held back so that the loading time and memory use are recorded for a failed
        // load too; it is rethrown right after.
        loadError = std::current_exception();
    }
    currentTimings_.audioLoading = DecodingSupport::secondsSince(start);
    Logging::debug("Audio loading and convert time:", currentTimings_.audioLoading);
    Logging::logCurrentMemoryUsage("Audio Loading and Convert");
    if (loadError) std::rethrow_exception(loadError);

    reportTranscriptionState(TranscriptionState::transcribing);
    std::vector<std::shared_ptr<TranscriptionResult>> results;
    try {
        results = transcribe(samples, decodeOptions, callback, {}, std::move(stop));
    } catch (...) {
        // A listener must see the end of the run even when it fails. The bare throw keeps the
        // error's own type, so a caller can still tell a cancellation from a failure.
        reportTranscriptionState(TranscriptionState::finished);
        throw;
    }
    reportTranscriptionState(TranscriptionState::finished);
    return results;
}

// Transcribes everything and keeps only the first result, so it saves no work over transcribe.
// Null means there was no result; errors still throw.
std::shared_ptr<TranscriptionResult> Vocalith::transcribeFirst(const std::string& audioPath,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               const TranscriptionCallback& callback, std::stop_token stop)
{
    const auto results = transcribe(audioPath, decodeOptions, callback, std::move(stop));
    return results.empty() ? nullptr : results.front();
}

std::shared_ptr<TranscriptionResult> Vocalith::transcribeFirst(const std::vector<float>& audioArray,
                                                               const std::optional<DecodingOptions>& decodeOptions,
                                                               const TranscriptionCallback& callback, std::stop_token stop)
{
    const auto results = transcribe(audioArray, decodeOptions, callback, {}, std::move(stop));
    return results.empty() ? nullptr : results.front();
}

std::vector<std::shared_ptr<TranscriptionResult>>
Vocalith::transcribe(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                     const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop)
{
    // Chunking needs options that ask for it and audio strictly longer than one window: if the
    // window is 480000 samples, 480000 run as one task and 480001 are chunked. The length test
    // also ends the recursion, since chunks come back here through transcribeWithOptions with the
    // same strategy and must fit a window to go straight to a task.
    const bool chunked = decodeOptions && decodeOptions->chunkingStrategy == ChunkingStrategy::vad &&
                         static_cast<std::int64_t>(audioArray.size()) > windowSamples();
    std::vector<std::shared_ptr<TranscriptionResult>> results;
    if (chunked) {
        results = transcribeChunked(audioArray, *decodeOptions, callback, std::move(stop));
    } else {
        results = runTranscribeTask(audioArray, decodeOptions, callback, segmentCallback ? segmentCallback : segmentDiscoveryCallback,
                                    std::move(stop));
    }
    if (decodeOptions && decodeOptions->verbose) {
        Logging::info("Total Transcription Results:", results.size());
        for (std::size_t i = 0; i < results.size(); ++i) {
            Logging::debug("[Result " + std::to_string(i) + "]");
            results[i]->logSegments();
        }
    }
    return results;
}

// Runs the chunks as a batch and lets the chunker relate the outcomes to the whole recording. The
// batch keeps input order, so outcomes[i] belongs to chunks[i].
std::vector<std::shared_ptr<TranscriptionResult>> Vocalith::transcribeChunked(const std::vector<float>& audioArray,
                                                                              const DecodingOptions& options,
                                                                              const TranscriptionCallback& callback, std::stop_token stop)
{
    VADAudioChunker chunker(16000, voiceActivityDetector);
    std::vector<AudioChunk> chunks = chunker.chunkAll(audioArray, windowSamples(), options);
    Logging::debug("Found " + std::to_string(chunks.size()) + " VAD chunks");
    {
        std::lock_guard guard(progressMutex_);
        // Each chunk's task later adds a child worth one unit, so the total is raised first: 5
        // chunks make it at least 5, and the maximum with 1 in runTranscribeTask leaves that
        // alone. Taking the maximum never lowers a total that other running work has set.
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), static_cast<std::int64_t>(chunks.size())));
    }
    DecodingOptions chunkOptions = options;
    // The chunker already received the clip times with the original options, and they count from
    // the start of the whole audio. Left in place, they would be applied again inside each chunk.
    chunkOptions.clipTimestamps.clear();
    std::vector<std::vector<float>> arrays;
    std::vector<std::int64_t> offsets;
    // Only the chunks' offsets and count are read after this: their samples move.
    for (auto& chunk : chunks) {
        arrays.push_back(std::move(chunk.audioSamples));
        offsets.push_back(chunk.seekOffsetIndex);
    }
    const std::vector<std::optional<DecodingOptions>> optionsList(chunks.size(), chunkOptions);
    const auto outcomes = transcribeWithOptions(arrays, optionsList, offsets, callback, std::move(stop));
    return chunker.updateSeekOffsetsForResults(outcomes, chunks);
}

std::vector<std::shared_ptr<TranscriptionResult>>
Vocalith::runTranscribeTask(const std::vector<float>& audioArray, const std::optional<DecodingOptions>& decodeOptions,
                            const TranscriptionCallback& callback, const SegmentDiscoveryCallback& segmentCallback, std::stop_token stop)
{
    std::shared_ptr<WhisperTokenizer> taskTokenizer;
    TranscriptionTimings timings;
    {
        // Tasks of one batch may all find the models unloaded; one loads them.
        std::lock_guard guard(loadMutex_);
        if (modelState_ != kestrow::ModelState::loaded) loadModels(false, stop);
        // Read under the same lock as the load, so a call that waited for another thread's load
        // gets the tokenizer and timings which that load left. The timings are a copy made for
        // this call.
        taskTokenizer = tokenizer_;
        timings = currentTimings_;
    }
    if (!taskTokenizer) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    // A stop may have arrived during the model load or the wait for it, so it is checked before a
    // task is built.
    if (stop.stop_requested()) {
        renewProgress(true);
        throw platform::CancellationError();
    }
    auto child = std::make_shared<platform::Progress>();
    {
        std::lock_guard guard(progressMutex_);
        progress_->setTotalUnitCount(std::max<std::int64_t>(progress_->totalUnitCount(), 1));
        progress_->addChild(child, 1);
    }
    const auto task =
        setupTranscribeTask(timings, child, audioProcessor, audioEncoder, featureExtractor, segmentSeeker, textDecoder, taskTokenizer);
    task->segmentDiscoveryCallback = segmentCallback;
    std::shared_ptr<TranscriptionResult> result;
    try {
        result = task->run(audioArray, decodeOptions, callback, std::move(stop));
    } catch (const platform::CancellationError&) {
        // A cancelled child may never complete its unit, which would keep the shared Progress from
        // finishing, so it is replaced at once. Tasks still running hold their own child objects
        // and are not cut off from them.
        renewProgress(true);
        throw;
    }
    if (decodeOptions && decodeOptions->verbose) result->logTimings();
    // Replaces the Progress only when it is finished: after the first of 5 chunks it stands at 1
    // of 5 and stays, so chunks not yet started still add to the same object.
    renewProgress(false);
    return {result};
}

std::shared_ptr<TranscribeTask>
Vocalith::setupTranscribeTask(const TranscriptionTimings& timings, std::shared_ptr<platform::Progress> progress,
                              std::shared_ptr<AudioProcessing> taskAudioProcessor, std::shared_ptr<AudioEncoding> taskAudioEncoder,
                              std::shared_ptr<FeatureExtracting> taskFeatureExtractor, std::shared_ptr<SegmentSeeking> taskSegmentSeeker,
                              std::shared_ptr<TextDecoding> taskTextDecoder, std::shared_ptr<WhisperTokenizer> taskTokenizer)
{
    return std::make_shared<TranscribeTask>(timings, std::move(progress), std::move(taskAudioProcessor), std::move(taskAudioEncoder),
                                            std::move(taskFeatureExtractor), std::move(taskSegmentSeeker), std::move(taskTextDecoder),
                                            std::move(taskTokenizer));
}

// Runs each input through transcribe and returns one outcome per input, in input order. Mismatched
// list sizes are the exception: 3 arrays with 2 options give a single failure and nothing runs, so
// a caller must not index by input in that case.
std::vector<TranscriptionOutcome> Vocalith::transcribeWithOptions(const std::vector<std::vector<float>>& audioArrays,
                                                                  const std::vector<std::optional<DecodingOptions>>& decodeOptionsArray,
                                                                  const std::optional<std::vector<std::int64_t>>& seekOffsets,
                                                                  const TranscriptionCallback& callback, std::stop_token stop)
{
    if (audioArrays.size() != decodeOptionsArray.size()) {
        return {failure(WhisperError::transcriptionFailed("The number of audio arrays and decoding options must be balanced."))};
    }
    if (seekOffsets && seekOffsets->size() != audioArrays.size()) {
        return {failure(WhisperError::transcriptionFailed("The number of audio arrays and seek offset indexes must be balanced."))};
    }
    // A worker count of 0 or below (or none at all) runs every input at once.
    std::int64_t workers = 0;
    // One limit serves the whole batch, the largest asked for: counts of 4, none and 2 give 4.
    // Starting from 0 turns negative counts into 0.
    for (const auto& options : decodeOptionsArray) workers = std::max(workers, options ? options->concurrentWorkerCount : 0);

    // Sized before the workers start, so filling a slot never reallocates the vector under another
    // worker.
    std::vector<TranscriptionOutcome> outcomes(audioArrays.size());
    // Each worker writes its own slot; an input's error stays in its slot.
    kestrow::BoundedWorkers::forEachIndex(
        audioArrays.size(), static_cast<std::size_t>(std::max<std::int64_t>(workers, 0)), [&](std::size_t p) {
            // Stays empty when the caller gave no callback; a wrapper would look set and then
            // throw when it called the empty function.
            TranscriptionCallback childCallback;
            if (callback) {
                // The index is copied but callback is captured by reference, so the wrapper must
                // not outlive this call. The input's index replaces windowId to let the caller
                // tell inputs apart. Nothing here serialises the calls, so with several workers
                // the callback must cope with concurrent entry.
                childCallback = [&callback, p](const TranscriptionProgress& progress) {
                    TranscriptionProgress copy = progress;
                    copy.windowId = static_cast<std::int64_t>(p);
                    return callback(copy);
                };
            }
            SegmentDiscoveryCallback segmentCallback = segmentDiscoveryCallback;
            if (seekOffsets) {
                // A task counts seek from the start of its own chunk, so listeners get shifted
                // copies: seek 32000 in a chunk at offset 400000 is reported as 432000. The
                // segments in the results are not changed here.
                segmentCallback = [this, offset = (*seekOffsets)[p]](const std::vector<TranscriptionSegment>& segments) {
                    std::vector<TranscriptionSegment> moved = segments;
                    for (auto& segment : moved) segment.seek += offset;
                    if (segmentDiscoveryCallback) segmentDiscoveryCallback(moved);
                };
            }
            try {
                outcomes[p] = transcribe(audioArrays[p], decodeOptionsArray[p], childCallback, segmentCallback, stop);
            } catch (...) {
                // Cancellation is caught here too, so a stop request does not throw out of the
                // batch but appears as an error in the slots it hit.
                outcomes[p] = std::current_exception();
            }
        });
    return outcomes;
}

std::vector<TranscriptionOutcome> Vocalith::transcribeWithResults(const std::vector<std::vector<float>>& audioArrays,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback, std::stop_token stop)
{
    // One copy of the options per array keeps the two sizes equal, so the mismatch failure cannot
    // occur.
    const std::vector<std::optional<DecodingOptions>> optionsList(audioArrays.size(), decodeOptions);
    return transcribeWithOptions(audioArrays, optionsList, std::nullopt, callback, std::move(stop));
}

std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
Vocalith::transcribe(const std::vector<std::vector<float>>& audioArrays, const std::optional<DecodingOptions>& decodeOptions,
                     const TranscriptionCallback& callback, std::stop_token stop)
{
    return toOptionalArrays(transcribeWithResults(audioArrays, decodeOptions, callback, std::move(stop)));
}

// Transcribes the files that loaded as one batch, then puts the load errors back in their places,
// so one unreadable file does not stop the others.
std::vector<TranscriptionOutcome> Vocalith::transcribeWithResults(const std::vector<std::string>& audioPaths,
                                                                  const std::optional<DecodingOptions>& decodeOptions,
                                                                  const TranscriptionCallback& callback, std::stop_token stop)
{
    reportTranscriptionState(TranscriptionState::convertingAudio);
    const auto start = DecodingSupport::Clock::now();
    std::vector<AudioLoadResult> loads =
        audioProcessor->loadAudio(audioPaths, audioInputConfig.channelMode, decodeOptions ? decodeOptions->concurrentWorkerCount : 0);
    // Only the load errors are read after this: the loaded samples move.
    std::vector<std::vector<float>> arrays;
    for (auto& load : loads) {
        if (auto* samples = std::get_if<std::vector<float>>(&load)) arrays.push_back(std::move(*samples));
    }
    currentTimings_.audioLoading = DecodingSupport::secondsSince(start);
    Logging::debug("Total Audio Loading and Converting Time:", currentTimings_.audioLoading);
    reportTranscriptionState(TranscriptionState::transcribing);

    const auto transcribed = transcribeWithResults(arrays, decodeOptions, callback, std::move(stop));
    std::vector<TranscriptionOutcome> merged;
    std::size_t cursor = 0;
    // The cursor moves only past files that loaded. With loads of good, bad, good, arrays holds 2
    // entries and merged becomes transcribed[0], the load error, transcribed[1]. A moved-from
    // vector still occupies its variant, so the kind of each load can be told here.
    for (const auto& load : loads) {
        if (const auto* error = std::get_if<std::exception_ptr>(&load)) {
            merged.emplace_back(*error);
        } else {
            merged.push_back(transcribed.at(cursor++));
        }
    }
    reportTranscriptionState(TranscriptionState::finished);
    return merged;
}

std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
Vocalith::transcribe(const std::vector<std::string>& audioPaths, const std::optional<DecodingOptions>& decodeOptions,
                     const TranscriptionCallback& callback, std::stop_token stop)
{
    return toOptionalArrays(transcribeWithResults(audioPaths, decodeOptions, callback, std::move(stop)));
}

// Drops the reason for a failure: an error becomes nullopt, while a successful input without
// results stays a present, empty vector. Positions are kept.
std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>>
Vocalith::toOptionalArrays(const std::vector<TranscriptionOutcome>& outcomes)
{
    std::vector<std::optional<std::vector<std::shared_ptr<TranscriptionResult>>>> mapped;
    for (const auto& outcome : outcomes) {
        const auto* results = std::get_if<std::vector<std::shared_ptr<TranscriptionResult>>>(&outcome);
        mapped.push_back(results ? std::optional(*results) : std::nullopt);
    }
    return mapped;
}

// Channels are summed here whatever audioInputConfig says. Only the opening part of the file is
// loaded, as the overload for samples looks at a single window.
LanguageDetection Vocalith::detectLanguage(const std::string& audioPath, std::stop_token stop)
{
    if (!std::filesystem::exists(audioPath)) throw WhisperError::loadAudioFailed("Resource path does not exist " + audioPath);
    const auto samples = AudioProcessor::loadAudioAsFloatArray(audioPath, AudioInputConfig::SumChannels{}, 0.0, 30.0, stop);
    return detectLangauge(samples, std::move(stop));
}

// Takes one window of audio through features and encoder, then lets the decoder pick the language,
// without building a TranscribeTask. Speech after that first window has no influence.
LanguageDetection Vocalith::detectLangauge(const std::vector<float>& audioArray, std::stop_token stop)
{
    {
        std::lock_guard guard(loadMutex_);
        if (modelState_ != kestrow::ModelState::loaded) loadModels(false, stop);
    }
    if (!textDecoder->isModelMultilingual) throw WhisperError::decodingFailed("Language detection not supported for this model");
    if (!tokenizer_) throw WhisperError::tokenizerUnavailable("Tokenizer is unavailable");
    DecodingOptions options;
    options.verbose = Logging::shared().logLevel() != Logging::LogLevel::none;
    const SpecialTokens& special = tokenizer_->specialTokens();
    // The prompt stops at the start token because in Whisper's token order the language token
    // comes next, and that is what the decoder must predict.
    const auto inputs = textDecoder->prepareDecoderInputs({special.startOfTranscriptToken});
    const auto window = audioProcessor->padOrTrim(audioArray, 0, windowSamples());
    if (!window) {
        const auto cause = AudioProcessing::windowFailure(audioArray.size(), 0, windowSamples());
        throw WhisperError::transcriptionFailed("Audio samples are nil" +
                                                (cause ? ": " + *cause + " (" + std::to_string(audioArray.size()) + " samples)" : ""));
    }
    const auto features = featureExtractor->logMelSpectrogram(*window, stop);
    if (!features) throw WhisperError::transcriptionFailed("Mel output is nil");
    const auto encoded = audioEncoder->encodeFeatures(*features, stop);
    // Two cases share the error below: no encoder output at all, and an output that holds no
    // multi-array.
    const auto* encoderOutput = encoded ? multiArrayValue(*encoded) : nullptr;
    if (!encoderOutput) throw WhisperError::transcriptionFailed("Encoder output is nil");
    GreedyTokenSampler sampler(0.0f, special.endToken, options);
    try {
        const DecodingResult result = textDecoder->detectLanguage(*encoderOutput, *inputs, sampler, options, 0.0f, std::move(stop));
        return {result.language, result.languageProbs};
    } catch (const platform::CancellationError&) {
        // Must come before the std::exception handler, which could otherwise turn a cancellation
        // into a decodingFailed error.
        throw;
    } catch (const std::exception& error) {
        throw WhisperError::decodingFailed(std::string("Language detection failed: ") + error.what());
    } catch (...) {
        throw WhisperError::decodingFailed("Language detection failed");
    }
}

} // namespace vocalith
