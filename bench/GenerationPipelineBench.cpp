// The generation through the project model on the Whisper "small"-sized
// generated model, headless: the wall time of steps 1 to 5 over a project of
// clips cut from synthetic speech (espeak-ng; generated tone bursts without
// it), next to the engine's own
// transcription of the same clips' audio in the same run (its pipeline's own
// work: range checks, exports, hand-overs, drafts), the peak resident memory
// of each, and the longest gap between ticks of a 10 ms timer on the main
// thread during the generation and during steps 6/7 and 7/7 of a project of
// many titles, next to the same document work done on the main thread.
//
// Random weights decode whatever they decode; to measure full windows the end
// token is kept out and the quality checks are off, so every window decodes
// its 224 tokens.
//
//   GenerationPipelineBench [--clips 60] [--minutes 10] [--titles 2000]
#include "BenchSupport.hpp"
#include "LongProject.hpp"
#include "ProjectSeams.hpp"
#include "VelmoraCore/AudioRangeExporter.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/TranscriptionEngine.hpp"
#include "VelmoraSubtitlesApp/Project/FontconfigFontCatalog.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Project/SystemClock.hpp"
#include "tests/Support/MediaFixtures.hpp"
#include "tests/Support/TemporaryFolder.hpp"

#include <nlohmann/json.hpp>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <numbers>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;
using namespace velmora;
using namespace velmora::app;
using Steady = std::chrono::steady_clock;

double secondsSince(Steady::time_point start) { return std::chrono::duration<double>(Steady::now() - start).count(); }

struct Options {
    int clips = 60;
    int minutes = 10;
    int titles = 2000;
};

Options parse(int argc, char** argv)
{
    Options options;
    for (int index = 1; index + 1 < argc; index += 2) {
        const int value = std::atoi(argv[index + 1]);
        if (std::strcmp(argv[index], "--clips") == 0) options.clips = value;
        if (std::strcmp(argv[index], "--minutes") == 0) options.minutes = value;
        if (std::strcmp(argv[index], "--titles") == 0) options.titles = value;
    }
    return options;
}

// Synthetic speech: espeak-ng reading a text, repeated to the length asked
// for, 16 kHz mono; none when espeak-ng is not there.
std::optional<fs::path> spokenFile(double seconds)
{
    const auto folder = benchModelCacheRoot().parent_path() / "velmora-bench-audio";
    const auto path = folder / ("espeak-" + std::to_string(static_cast<int>(seconds)) + "s.wav");
    if (fs::exists(path)) return path;
    fs::create_directories(folder);
    const std::string text = "The generation reads the project, checks every clip, prepares the model, exports the audio of each clip and "
                             "recognises the words. Then it splits them into phrases for the review. Subtitles follow the speaker, line by "
                             "line, with pauses between the sentences.";
    if (!mediafixtures::writeSpokenWav(path, text, seconds)) return std::nullopt;
    return path;
}

// Speech-like audio: tone bursts with pauses, 16 kHz mono (as TranscriptionBench's).
fs::path audioFile(double seconds)
{
    if (auto spoken = spokenFile(seconds)) return *spoken;
    const auto folder = benchModelCacheRoot().parent_path() / "velmora-bench-audio";
    const auto path = folder / ("speechlike-" + std::to_string(static_cast<int>(seconds)) + "s.wav");
    if (fs::exists(path)) return path;
    fs::create_directories(folder);
    mediafixtures::writePCMWav(path, 16000, 1, seconds, [](int, double t) {
        const double phrase = std::fmod(t, 7.0);
        if (phrase > 5.5) return 0.0f;
        const double envelope = 0.5 + 0.5 * std::sin(2 * std::numbers::pi * 3.0 * t);
        return static_cast<float>(envelope * (0.3 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t) +
                                              0.1 * std::sin(2 * std::numbers::pi * 1300 * t)));
    });
    return path;
}

// The id of "<|endoftext|>" in the model's tokenizer.
std::int64_t endToken(const fs::path& model)
{
    std::ifstream input(model / "tokenizer.json");
    const auto tokenizer = nlohmann::json::parse(input);
    for (const auto& token : tokenizer.at("added_tokens")) {
        if (token.at("content") == "<|endoftext|>") return token.at("id").get<std::int64_t>();
    }
    throw std::runtime_error("no <|endoftext|> in the tokenizer");
}

// The engine as the application makes it, with every window decoded in full;
// `spent` adds up the seconds spent in its transcriptions.
speech::SpeechRecognizerFactory fullWindows(std::int64_t end, std::shared_ptr<std::atomic<double>> spent)
{
    class FullWindows final : public speech::SpeechRecognizer {
    public:
        FullWindows(std::shared_ptr<speech::SpeechRecognizer> engine, std::int64_t end, std::shared_ptr<std::atomic<double>> spent)
            : engine_(std::move(engine)),
              end_(end),
              spent_(std::move(spent))
        {
        }
        [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override { return engine_->currentTimings(); }
        std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
        transcribe(const std::string& audio, const vocalith::DecodingOptions& given, std::stop_token stop) override
        {
            vocalith::DecodingOptions options = given;
            options.supressTokens = {end_};
            options.compressionRatioThreshold.reset();
            options.logProbThreshold.reset();
            options.firstTokenLogProbThreshold.reset();
            options.noSpeechThreshold.reset();
            const auto start = Steady::now();
            auto results = engine_->transcribe(audio, options, std::move(stop));
            *spent_ = *spent_ + secondsSince(start);
            return results;
        }

    private:
        std::shared_ptr<speech::SpeechRecognizer> engine_;
        std::int64_t end_;
        std::shared_ptr<std::atomic<double>> spent_;
    };
    return [end, spent, make = speech::TranscriptionEngine::defaultRecognizerFactory()](
               const vocalith::VocalithConfig& config, std::stop_token stop) -> std::shared_ptr<speech::SpeechRecognizer> {
        return std::make_shared<FullWindows>(make(config, std::move(stop)), end, spent);
    };
}

void resetPeakResident() { std::ofstream("/proc/self/clear_refs") << "5"; }

double megabytes(std::optional<std::uint64_t> bytes) { return bytes ? static_cast<double>(*bytes) / 1e6 : -1; }

// The longest gap between the wake-ups of a thread sleeping 10 ms at a time:
// what the machine's scheduling alone costs a waiting thread.
class SleeperGap {
public:
    SleeperGap()
        : thread_([this](std::stop_token stop) {
              auto last = Steady::now();
              while (!stop.stop_requested()) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(10));
                  const auto now = Steady::now();
                  longest_ = std::max(longest_.load(), std::chrono::duration<double, std::milli>(now - last).count());
                  last = now;
              }
          })
    {
    }
    double stop()
    {
        thread_.request_stop();
        thread_.join();
        return longest_;
    }

private:
    std::atomic<double> longest_ = 0;
    std::jthread thread_;
};

// The longest gap between ticks of a 10 ms timer while `done` is false.
double longestGapWhile(const std::function<bool()>& done)
{
    QTimer timer;
    QElapsedTimer sinceTick;
    qint64 longest = 0;
    // The loop sleeps between events as the application's does: processEvents() with a time
    // limit returns at once when nothing is pending, and spinning on it took a core from the
    // engine (its transcriptions ran 30-40 % slower than in a process of their own).
    QEventLoop loop;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        longest = std::max(longest, sinceTick.restart());
        if (done()) loop.quit();
    });
    timer.start(10);
    sinceTick.start();
    if (!done()) loop.exec();
    longest = std::max(longest, sinceTick.elapsed());
    return static_cast<double>(longest);
}

struct Clip {
    TimelineMediaSlice slice;
    std::string offset;
    std::string start;
    std::string duration;
};

std::string projectOf(const fs::path& media, const std::vector<Clip>& clips)
{
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE fcpxml>\n<fcpxml version=\"1.11\">\n  <resources>\n"
                      "    <format id=\"r1\" frameDuration=\"1/25s\" width=\"1920\" height=\"1080\"/>\n"
                      "    <asset id=\"a1\" name=\"speech\" start=\"0s\" duration=\"36000s\" hasAudio=\"1\" audioChannels=\"1\" "
                      "audioRate=\"16000\" format=\"r1\">\n      <media-rep kind=\"original-media\" src=\"file://";
    xml += media.string();
    xml += "\"/>\n    </asset>\n  </resources>\n  <library><event name=\"Bench\"><project name=\"Bench\">\n"
           "    <sequence format=\"r1\" duration=\"36000s\" tcStart=\"0s\"><spine>\n";
    for (const auto& clip : clips) {
        xml += "      <asset-clip ref=\"a1\" offset=\"" + clip.offset + "\" name=\"C\" start=\"" + clip.start + "\" duration=\"" +
               clip.duration + "\" format=\"r1\"/>\n";
    }
    xml += "    </spine></sequence>\n  </project></event></library>\n</fcpxml>\n";
    return xml;
}

std::unique_ptr<ProjectViewModel> makeModel(const Localizer& localizer, Clock& clock, bench::NoPasteboard& pasteboard,
                                            bench::NoDesktop& desktop, const FontCatalog& fonts, std::shared_ptr<SettingsStore> store,
                                            speech::SpeechRecognizerFactory recognizers, const fs::path& models, const fs::path& temporary)
{
    return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
        .settings = std::move(store),
        .localizer = localizer,
        .clock = clock,
        .preview = std::make_unique<NullTimelinePreviewController>(),
        .pasteboard = pasteboard,
        .desktop = desktop,
        .fonts = fonts,
        .sessionLogFile = std::nullopt,
        .speechRecognizers = std::move(recognizers),
        .discoverModels =
            [models] {
                return std::vector<speech::DiscoveredWhisperModel>{{"small", models, "bench", 0}};
            },
        .temporaryFolder = [temporary] { return temporary; },
    });
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    const Options options = parse(argc, argv);
    const double total = options.minutes * 60.0;
    const fs::path models = benchModelFolder(velmora::tools::WhisperModelConfig::small());
    const fs::path audio = audioFile(total);
    const auto spent = std::make_shared<std::atomic<double>>(0.0);
    const auto recognizers = fullWindows(endToken(models), spent);
    testsupport::TemporaryFolder scratch;
    const fs::path temporary = scratch / "private";
    fs::create_directories(temporary);
    fs::permissions(temporary, fs::perms::owner_all);

    // Clips of equal length over the whole file, one second apart on the timeline.
    const double length = total / options.clips;
    std::vector<Clip> clips;
    for (int index = 0; index < options.clips; ++index) {
        const auto at = [](double seconds) { return std::to_string(static_cast<long long>(std::llround(seconds * 1000))) + "/1000s"; };
        Clip clip{{}, at(index * (length + 1.0)), at(index * length), at(length)};
        clip.slice.asset.url = audio;
        clip.slice.mediaOffset = RationalTime(static_cast<std::int64_t>(std::llround(index * length * 1000)), 1000);
        clip.slice.duration = RationalTime(static_cast<std::int64_t>(std::llround(length * 1000)), 1000);
        clips.push_back(clip);
    }
    const fs::path project = scratch / "Bench.fcpxml";
    std::ofstream(project) << projectOf(audio, clips);

    // 1. The engine alone on the clips' audio, exported beforehand, in a
    // process of its own so that neither phase's memory counts in the other's.
    std::vector<fs::path> files;
    const auto exportStart = Steady::now();
    for (std::size_t index = 0; index < clips.size(); ++index) {
        files.push_back(scratch / ("reference-" + std::to_string(index) + ".m4a"));
        (void)AudioRangeExporter::exportRange(clips[index].slice, files.back());
    }
    const double exportSeconds = secondsSince(exportStart);
    struct Reference {
        double seconds = 0;
        double peak = 0;
        double gap = 0;
        std::size_t words = 0;
    } reference;
    int channel[2];
    if (::pipe(channel) != 0) return 1;
    if (const pid_t child = ::fork(); child == 0) {
        ::close(channel[0]);
        speech::TranscriptionEngine engine("small", models, recognizers);
        (void)engine.prepare();
        resetPeakResident();
        SleeperGap sleeper;
        const auto start = Steady::now();
        Reference measured;
        for (const auto& file : files) {
            measured.words += engine.transcribe(file, "en").size();
        }
        measured.seconds = secondsSince(start);
        measured.peak = megabytes(peakResidentBytes());
        measured.gap = sleeper.stop();
        (void)!::write(channel[1], &measured, sizeof measured);
        ::_exit(0);
    } else {
        ::close(channel[1]);
        (void)!::read(channel[0], &reference, sizeof reference);
        ::close(channel[0]);
        ::waitpid(child, nullptr, 0);
    }
    for (const auto& file : files) fs::remove(file);
    const double engineSeconds = reference.seconds;
    const double enginePeak = reference.peak;
    const std::size_t engineWords = reference.words;

    // 2. The same through the project model, its engine prepared first.
    const auto store = SettingsStore::inMemory();
    const Localizer localizer(std::make_shared<const StringTable>(), store);
    SystemClock clock;
    bench::NoPasteboard pasteboard;
    bench::NoDesktop desktop;
    FontconfigFontCatalog fonts;
    auto model = makeModel(localizer, clock, pasteboard, desktop, fonts, store, recognizers, models, temporary);
    model->setLanguage("en");
    model->load(project);
    const std::string prepared = "Установлено: small · загружена в память";
    (void)longestGapWhile([&] { return model->modelAvailability() == prepared; });
    resetPeakResident();
    SleeperGap sleeper;
    *spent = 0.0;
    const auto start = Steady::now();
    model->createSubtitles();
    const double generationGap = longestGapWhile([&] { return !model->isWorking(); });
    const double sleeperGap = sleeper.stop();
    const double pipelineSeconds = secondsSince(start);
    const double recognitionSeconds = *spent;
    const double pipelinePeak = megabytes(peakResidentBytes());
    const std::size_t pipelineWords = model->recognizedWords().size();
    const std::size_t drafts = model->subtitleDrafts().size();
    if (model->errorMessage()) std::fprintf(stderr, "generation failed: %s\n", model->errorMessage()->c_str());
    if (std::getenv("VELMORA_BENCH_DEBUG") != nullptr) {
        for (const auto& line : model->logLines()) std::fprintf(stderr, "%s\n", line.c_str());
    }

    // 3. Steps 6/7 and 7/7 of a project of many titles, and the same document work on the main thread.
    const fs::path longFile = scratch / "Long.fcpxml";
    std::ofstream(longFile) << longProject(options.titles);
    std::vector<SubtitleDraft> titles;
    for (int index = 0; index < options.titles; ++index) {
        SubtitleDraft draft;
        draft.id = platform::UUID::random();
        draft.text = "Титр номер " + std::to_string(index);
        draft.start = index * 4 + 1.0;
        draft.end = index * 4 + 2.5;
        titles.push_back(draft);
    }
    bool loaded = false;
    model->load(longFile, [&loaded] { loaded = true; });
    (void)longestGapWhile([&loaded] { return loaded; });
    model->setSubtitleDrafts(titles);
    const auto outputStart = Steady::now();
    model->generateFCPXMLD();
    const double outputGap = longestGapWhile([&] { return !model->isWorking(); });
    const double outputSeconds = secondsSince(outputStart);
    if (!model->outputURL()) std::fprintf(stderr, "bundle failed: %s\n", model->errorMessage().value_or("").c_str());
    const auto mainStart = Steady::now();
    {
        FCPXMLDocument document(longFile);
        std::vector<SubtitlePhrase> phrases;
        for (const auto& draft : titles) phrases.push_back(draft.phrase());
        (void)document.insertSubtitles(phrases, FCPXMLDocument::defaultBasicTitleUID, 1, SubtitleTitleStyle::plain, "Helvetica");
        document.write(scratch / "main-thread.fcpxmld");
        (void)FCPXMLDocument(scratch / "main-thread.fcpxmld").connectedTitleCount();
    }
    const double documentSeconds = secondsSince(mainStart);
    model.reset();

    std::printf("\n%d clips of %.1f s over %d min of %s, small-sized model, full windows\n", options.clips, length, options.minutes,
                audio.filename().c_str());
    std::printf("| Figure | Measured | Reference (same run) | Ratio | Goal |\n|---|---|---|---|---|\n");
    std::printf(
        "| Steps 1-5 wall time (model prepared) | %.1f s, %zu words, %zu drafts | engine alone on the clips' audio: %.1f s, %zu words "
        "| +%.1f %% | <= +5 %% |\n",
        pipelineSeconds, pipelineWords, drafts, engineSeconds, engineWords, 100.0 * (pipelineSeconds - engineSeconds) / engineSeconds);
    std::printf("| Pipeline's own work in steps 1-5 (wall time less the engine's transcriptions inside it) | %.2f s | the engine's "
                "transcriptions inside it: %.1f s | %.1f %% | <= 5 %% |\n",
                pipelineSeconds - recognitionSeconds, recognitionSeconds,
                100.0 * (pipelineSeconds - recognitionSeconds) / recognitionSeconds);
    std::printf("| The same clips' exports to M4A alone, before any engine ran | %.2f s | | | |\n", exportSeconds);
    std::printf("| Peak RSS during steps 1-5 | %.0f MB | engine alone: %.0f MB | +%.0f MB | <= +100 MB |\n", pipelinePeak, enginePeak,
                pipelinePeak - enginePeak);
    std::printf(
        "| Longest main-thread gap (10 ms timer), steps 1-5 | %.0f ms | a thread sleeping 10 ms at a time: %.0f ms (engine alone: %.0f "
        "ms) | | < 50 ms |\n",
        generationGap, sleeperGap, reference.gap);
    std::printf(
        "| Steps 6/7 and 7/7, %d titles: wall time; longest gap | %.2f s; %.0f ms | the same document work on the main thread: %.2f s "
        "| | < 50 ms |\n",
        options.titles, outputSeconds, outputGap, documentSeconds);
    return 0;
}
