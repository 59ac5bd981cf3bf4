#pragma once

// The model as the generation and output tests build it: the real speech
// engine handle over a scripted recogniser (each clip's words, a failure, or
// a wait for the stop, in the order of the calls), generated media, project
// documents over them, a private temporary folder of the test's own, and a
// recorder of what the model showed on its way.

#include "tests/VelmoraSubtitlesApp/Project/LifecycleTestSupport.hpp"

#include "tests/Support/MediaFixtures.hpp"

#include <QObject>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <map>

namespace velmora::app::projecttest {

namespace fs = std::filesystem;

// What one transcription call does.
struct ClipScript {
    // Word, start, end in the clip's file, probability.
    std::vector<vocalith::WordTiming> words;
    // Non-empty: the call fails with it.
    std::string failure;
    // Waits for the stop, then fails with the cancellation.
    bool waitForStop = false;
    // Waits until the test releases it, stop or not, then gives the words:
    // an engine that finishes its clip late.
    bool waitForRelease = false;
};

inline ClipScript saying(std::vector<vocalith::WordTiming> words)
{
    ClipScript clip;
    clip.words = std::move(words);
    return clip;
}
inline ClipScript failing(std::string failure)
{
    ClipScript clip;
    clip.failure = std::move(failure);
    return clip;
}
inline ClipScript waitingForStop()
{
    ClipScript clip;
    clip.waitForStop = true;
    return clip;
}

inline ClipScript heldUntilReleased(std::vector<vocalith::WordTiming> words)
{
    ClipScript clip = saying(std::move(words));
    clip.waitForRelease = true;
    return clip;
}

inline vocalith::WordTiming timing(std::string word, float start, float end, float probability = 0.9F)
{
    return {.word = std::move(word), .tokens = {}, .start = start, .end = end, .probability = probability};
}

// The recogniser's calls and their script; shared by the recognisers the
// factory makes. Thread-safe.
class ScriptedRecognition {
public:
    struct Call {
        std::string audio;
        std::optional<std::string> language;
    };

    void script(std::vector<ClipScript> clips)
    {
        const std::lock_guard lock(mutex_);
        clips_ = std::move(clips);
    }
    // The preparation waits for the stop (a model load the user gives up on).
    std::atomic<bool> holdPreparation = false;
    // The preparation fails with this message.
    std::atomic<bool> failPreparation = false;

    [[nodiscard]] speech::SpeechRecognizerFactory factory()
    {
        return [this](const vocalith::VocalithConfig&, std::stop_token stop) -> std::shared_ptr<speech::SpeechRecognizer> {
            if (holdPreparation) {
                std::unique_lock lock(mutex_);
                ++waiting_;
                changed_.notify_all();
                changed_.wait(lock, stop, [] { return false; });
                --waiting_;
                throw platform::CancellationError();
            }
            if (failPreparation) {
                throw std::runtime_error("the model folder is gone");
            }
            return std::make_shared<Recognizer>(*this);
        };
    }
    [[nodiscard]] std::vector<Call> calls()
    {
        const std::lock_guard lock(mutex_);
        return calls_;
    }
    // Calls waiting for their stop or release now.
    [[nodiscard]] int waiting()
    {
        const std::lock_guard lock(mutex_);
        return waiting_;
    }
    // Lets the held calls go on, now and from then on.
    void release()
    {
        const std::lock_guard lock(mutex_);
        released_ = true;
        changed_.notify_all();
    }

private:
    class Recognizer final : public speech::SpeechRecognizer {
    public:
        explicit Recognizer(ScriptedRecognition& owner) : owner_(owner) {}
        [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override { return {}; }
        std::vector<std::shared_ptr<vocalith::TranscriptionResult>>
        transcribe(const std::string& audioPath, const vocalith::DecodingOptions& options, std::stop_token stop) override
        {
            return owner_.transcribe(audioPath, options, stop);
        }

    private:
        ScriptedRecognition& owner_;
    };

    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> transcribe(const std::string& audioPath,
                                                                           const vocalith::DecodingOptions& options, std::stop_token stop)
    {
        std::unique_lock lock(mutex_);
        const std::size_t index = calls_.size();
        calls_.push_back({audioPath, options.language});
        if (!fs::is_regular_file(audioPath)) {
            throw std::runtime_error("no audio file " + audioPath);
        }
        const ClipScript clip = index < clips_.size() ? clips_[index] : ClipScript{};
        if (clip.waitForStop) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, stop, [] { return false; });
            --waiting_;
            throw platform::CancellationError();
        }
        if (clip.waitForRelease) {
            ++waiting_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
            --waiting_;
        }
        if (!clip.failure.empty()) {
            throw std::runtime_error(clip.failure);
        }
        vocalith::TranscriptionSegment segment;
        segment.words = clip.words;
        return {std::make_shared<vocalith::TranscriptionResult>("", std::vector{segment}, "ru", vocalith::TranscriptionTimings{})};
    }

    std::mutex mutex_;
    std::condition_variable_any changed_;
    std::vector<ClipScript> clips_;
    std::vector<Call> calls_;
    int waiting_ = 0;
    bool released_ = false;
};

// One clip of a project: its media, its place on the timeline and in the media (seconds as FCPXML times).
struct ClipSpec {
    std::string name;
    fs::path media;
    std::string offset;
    std::string start;
    std::string duration;
};

// A sequence of the clips at 25 frames per second, one asset per clip.
inline std::string projectXML(const std::vector<ClipSpec>& clips)
{
    std::string assets;
    std::string spine;
    for (std::size_t index = 0; index < clips.size(); ++index) {
        const auto& clip = clips[index];
        // Appended piece by piece: GCC 12 warns wrongly about a literal + string chain here.
        std::string id = "a";
        id.append(std::to_string(index + 1));
        for (const std::string& piece : {std::string("    <asset id=\""), id, std::string("\" name=\""), clip.name,
                                         std::string("\" start=\"0s\" duration=\"3600s\" hasAudio=\"1\" audioSources=\"1\" "
                                                     "audioChannels=\"1\" audioRate=\"48000\" format=\"r1\">\n      <media-rep "
                                                     "kind=\"original-media\" src=\"file://"),
                                         clip.media.string(), std::string("\"/>\n    </asset>\n")}) {
            assets.append(piece);
        }
        for (const std::string& piece :
             {std::string("        <asset-clip ref=\""), id, std::string("\" offset=\""), clip.offset, std::string("\" name=\""), clip.name,
              std::string("\" start=\""), clip.start, std::string("\" duration=\""), clip.duration, std::string("\" format=\"r1\"/>\n")}) {
            spine.append(piece);
        }
    }
    return R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="1/25s" width="1920" height="1080"/>
)" + assets +
           R"(  </resources>
  <library><event name="Съёмка"><project name="Интервью">
    <sequence format="r1" duration="3600s" tcStart="0s">
      <spine>
)" + spine +
           R"(      </spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
}

inline void writeText(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// What the model showed, in order, as its change signals told.
struct Observed {
    std::vector<double> progress;
    std::vector<std::string> statuses;
};

inline std::shared_ptr<Observed> observe(ProjectViewModel& model)
{
    auto observed = std::make_shared<Observed>();
    QObject::connect(&model, &ProjectViewModel::progressChanged, &model,
                     [&model, observed] { observed->progress.push_back(model.progress()); });
    QObject::connect(&model, &ProjectViewModel::statusChanged, &model,
                     [&model, observed] { observed->statuses.push_back(model.status()); });
    return observed;
}

// Runs `action` when a log line starting with `prefix` is written (once).
inline void onLogLine(ProjectViewModel& model, std::string prefix, std::function<void()> action)
{
    auto done = std::make_shared<bool>(false);
    QObject::connect(&model, &ProjectViewModel::logLinesChanged, &model, [&model, prefix, action, done] {
        if (*done || model.logLines().empty()) return;
        const auto& line = model.logLines().back();
        if (line.size() > 11 && line.substr(11).starts_with(prefix)) {
            *done = true;
            action();
        }
    });
}

// Lines equal, except that an expected line ending in "*" matches any line it begins.
inline bool sameLines(const std::vector<std::string>& actual, const std::vector<std::string>& expected)
{
    if (actual.size() != expected.size()) return false;
    for (std::size_t index = 0; index < actual.size(); ++index) {
        const auto& want = expected[index];
        if (!want.empty() && want.back() == '*' ? !actual[index].starts_with(want.substr(0, want.size() - 1)) : actual[index] != want) {
            return false;
        }
    }
    return true;
}

inline std::string joinedLines(const std::vector<std::string>& lines)
{
    std::string text;
    for (const auto& line : lines) text += line + "\n";
    return text;
}

// The generated media of the tests, made once per program and removed at its end:
// CTest runs every case in a process of its own.
inline const fs::path& pipelineMedia()
{
    struct Folder {
        fs::path path;
        ~Folder()
        {
            std::error_code ignored;
            fs::remove_all(path, ignored);
        }
    };
    static const Folder folder{[] {
        const auto made = mediafixtures::makeTemporaryFolder("velmora-pipeline-media");
        using namespace mediafixtures;
        writeMediaFile(made / "speech.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 1, 20.0, tone(300, 0.5))}));
        writeMediaFile(made / "video-only.mp4", mediaFile("mp4", {}, 5));
        writeMediaFile(made / "short.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 1, 2.0, tone(300, 0.5))}));
        writeMediaFile(made / "silent.wav", mediaFile("wav", {audioTrack("pcm_s16le", 48000, 1, 6.0, silence())}));
        std::ofstream(made / "not-media.wav") << "text, not audio\n";
        ::mkfifo((made / "fifo.wav").c_str(), 0600);
        return made;
    }()};
    return folder.path;
}

struct PipelineFixture : LifecycleFixture {
    ScriptedRecognition recognition;
    // The model's private temporary folder.
    fs::path temporary = folder / "private-tmp";
    fs::path projects = folder / "projects";

    PipelineFixture()
    {
        fs::create_directories(temporary);
        fs::create_directories(projects);
        discovery.set({smallModel("/models/openai_whisper-small")});
    }

    [[nodiscard]] std::unique_ptr<ProjectViewModel> makePipelineModel(FileDialog* fileDialog = nullptr)
    {
        const Localizer& localizer = localizers.emplace_back(strings, store);
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = store,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = logFile,
            .settingsWriteDelay = settingsWriteDelay,
            .speechRecognizers = recognition.factory(),
            .discoverModels = discovery.function(),
            .analytics = analytics.get(),
            .fileDialog = fileDialog != nullptr ? fileDialog : &dialog,
            .temporaryFolder = [folder = temporary] { return folder; },
        });
    }

    // Writes the project and loads it.
    fs::path writeProject(const std::vector<ClipSpec>& clips, const std::string& name = "Interview.fcpxml")
    {
        const auto path = projects / name;
        writeText(path, projectXML(clips));
        return path;
    }

    // The working folders left in the private temporary folder.
    [[nodiscard]] std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with("velmora-")) names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

// Starts a generation and runs the event loop until it has ended.
// `limitMilliseconds`: generous, for runs under the sanitizers.
inline bool generate(ProjectViewModel& model, qint64 limitMilliseconds = 30'000)
{
    model.createSubtitles();
    return processEventsUntil([&] { return !model.isWorking(); }, limitMilliseconds);
}

} // namespace velmora::app::projecttest
