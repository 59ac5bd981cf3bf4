#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/StartScreen.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"
#include "Vocalith/TranscriptionResult.hpp"

#include <QAbstractItemModel>
#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

// The same words at the start of every clip it hears.
class ScriptedRecognizer final : public velmora::speech::SpeechRecognizer {
public:
    explicit ScriptedRecognizer(std::vector<vocalith::WordTiming> words) : words_(std::move(words)) {}

    // All-zero timings: nothing is measured here.
    [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override { return {}; }

    // The audio path, the options and the stop token are ignored, so the answer depends on the
    // constructor's words alone.
    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> transcribe(const std::string&, const vocalith::DecodingOptions&,
                                                                           std::stop_token) override
    {
        vocalith::TranscriptionSegment segment;
        // `words_` must not be empty, since the segment takes its bounds from the first and last
        // word.
        segment.start = words_.front().start;
        segment.end = words_.back().end;
        for (const auto& word : words_) {
            // No separator is added because each scripted word brings its own leading space: "
            // Привет" and " мир" join to " Привет мир".
            segment.text += word.word;
        }
        segment.words = words_;
        return {std::make_shared<vocalith::TranscriptionResult>("", std::vector{segment}, "ru", vocalith::TranscriptionTimings{})};
    }

private:
    std::vector<vocalith::WordTiming> words_;
};

// The save dialog answering with one location, as the user would.
class AnsweringFileDialog final : public FileDialog {
public:
    explicit AnsweringFileDialog(std::filesystem::path answer) : answer_(std::move(answer)) {}
    // Answers at once with no choice; the tests hand the project's path straight to the model
    // instead.
    void chooseFileOrFolder(const std::string&, const std::filesystem::path&, Completion completion) override { completion(std::nullopt); }
    Close chooseSaveLocation(const std::filesystem::path&, const std::string& proposedName, const std::string&,
                             Completion completion) override
    {
        // Recorded before `completion` runs, so whatever the answer sets off already finds the
        // name in place. The answer arrives inside this call, before the caller has the returned
        // `Close`.
        proposed = proposedName;
        completion(answer_);
        return {};
    }
    std::string proposed;

private:
    std::filesystem::path answer_;
};

// 20 s of 16 kHz mono silence as 16-bit PCM.
void writeSilence(const std::filesystem::path& path)
{
    // 16,000 samples a second for 20 s make 320,000 samples, and at two bytes each 640,000 bytes
    // of data.
    constexpr std::uint32_t rate = 16'000;
    constexpr std::uint32_t samples = rate * 20;
    constexpr std::uint32_t bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    // Both helpers write the value's bytes as they lie in memory, which gives the little-endian
    // order RIFF wants on a little-endian host.
    const auto u32 = [&out](std::uint32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
    const auto u16 = [&out](std::uint16_t value) { out.write(reinterpret_cast<const char*>(&value), 2); };
    out.write("RIFF", 4);
    // The RIFF size leaves out its own 8-byte header: 4 bytes for "WAVE", 24 for the format chunk
    // and 8 for the data header make 36, so the field holds 640,036.
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
    // The format chunk's body is 16 bytes: PCM, one channel, the sample rate, 32,000 bytes a
    // second, 2 bytes a frame and 16 bits a sample. The order and widths of these writes are the
    // file layout.
    u32(16);
    u16(1);
    u16(1);
    u32(rate);
    u32(rate * 2);
    u16(2);
    u16(16);
    out.write("data", 4);
    u32(bytes);
    const std::vector<char> zeros(bytes, 0);
    out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
}

// The editor over a project of 20 s of silence, with the recogniser saying
// `words` in every clip and the save dialog answering `destination`.
struct EditorRun {
    // The recogniser factory keeps its own copy of `words`, as the model can call it after this
    // constructor has returned. Other callbacks hold `this`, so a run has to stay at one address
    // for its whole life.
    EditorRun(std::vector<vocalith::WordTiming> words, const std::string& frameDuration, const std::string& spine)
        : model(ProjectViewModelServices{
              .settings = store,
              .localizer = localizer,
              .clock = clock,
              .preview = std::make_unique<NullTimelinePreviewController>(),
              .pasteboard = pasteboard,
              .desktop = desktop,
              .fonts = fonts,
              .sessionLogFile = std::nullopt,
              .settingsWriteDelay = std::chrono::milliseconds(0),
              .speechRecognizers = [words](const vocalith::VocalithConfig&, std::stop_token)
                  -> std::shared_ptr<velmora::speech::SpeechRecognizer> { return std::make_shared<ScriptedRecognizer>(words); },
              .discoverModels =
                  [folder = modelFolder] {
                      // One installed model is reported so that there is something to pick; its
                      // folder is created empty, which is enough because the scripted recogniser
                      // reads no weights.
                      return std::vector<velmora::speech::DiscoveredWhisperModel>{
                          {.name = "small", .folder = folder, .sourceApplication = "Velmora Subtitles", .sizeBytes = 1}};
                  },
              .fileDialog = &saveDialog,
              .temporaryFolder = [this] { return folder.path() / "private"; },
          })
    {
        std::filesystem::create_directories(modelFolder);
        // Only the parent is created; the bundle itself is left for the export to write.
        std::filesystem::create_directories(destination.parent_path());
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        view = new ContentView(
            {.model = model, .settings = *store, .clock = clock, .alerts = alerts, .updates = nullptr, .temporaryFolder = folder.path()},
            {.makeSettingsCard = [this](QWidget* parent) -> QWidget* { return new SettingsCard(model, parent); },
             .makeReviewCard = [this](QWidget* parent) -> QWidget* { return new ReviewCard(model, {}, parent); },
             .makeMediaPreviewCard = {}});
        // The view is built without a parent. Adding it to the window's layout makes the window
        // its owner, so it is deleted along with the window.
        layout->addWidget(view);
        window.resize(1160, 760);
        // Child widgets count as visible only under a shown window, and the helpers and tests
        // check `isVisible`.
        window.show();

        writeSilence(folder.path() / "a.wav");
        // The temporary stream closes at the end of this statement, so the project is complete on
        // disk before anything loads it. `frameDuration` and `spine` go in as raw XML; clips in
        // `spine` refer to the 20 s asset as `r2`.
        std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration=")" +
                                      frameDuration +
                                      R"(" width="1920" height="1080"/>
    <asset id="r2" name="A" start="0s" duration="20s" hasAudio="1" audioSources="1" audioChannels="1" audioRate="16000" format="r1">
      <media-rep kind="original-media" src="file://)" +
                                      (folder.path() / "a.wav").string() +
                                      R"("/>
    </asset>
  </resources>
  <library><event name="День 1"><project name="Интервью">
    <sequence format="r1" duration="10s" tcStart="0s">
      <spine>
)" + spine + R"(
      </spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
    }

    // Declaration order matters from here on: the paths build on `folder`, `saveDialog` copies
    // `destination`, and `model` takes the services above it. Destruction runs in reverse, so the
    // window and its cards go before the model they refer to.
    testsupport::TemporaryFolder folder;
    std::filesystem::path modelFolder = folder.path() / "openai_whisper-small";
    std::filesystem::path project = folder.path() / "Интервью.fcpxml";
    std::filesystem::path destination = folder.path() / "Экспорт" / "Интервью.fcpxmld";
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    windowstest::FakePasteboard pasteboard;
    windowstest::FakeDesktop desktop;
    windowstest::FakeFonts fonts;
    AnsweringFileDialog saveDialog{destination};
    ProjectViewModel model;
    FakeAlerts alerts;
    QWidget window;
    // Not owned here; null until the constructor body sets it.
    ContentView* view = nullptr;
};

// Loads the project and creates the subtitles from the settings card.
void loadAndCreate(EditorRun& run)
{
    bool loaded = false;
    run.model.load(run.project, [&loaded] { loaded = true; });
    ASSERT_TRUE(windowstest::processEventsUntil([&loaded] { return loaded; }));
    // The callback only says that loading has ended; a summary is what shows that it succeeded.
    ASSERT_TRUE(run.model.summary().has_value()) << run.model.errorMessage().value_or("");
    ASSERT_FALSE(run.view->startScreen().isVisible());

    QTest::mouseClick(run.window.findChild<QPushButton*>("createSubtitlesButton"), Qt::LeftButton);
    // The click is delivered synchronously, so this holds only if the button's handler starts the
    // work before it returns. Without it, the wait below could pass on a model that never began.
    EXPECT_TRUE(run.model.isWorking());
    ASSERT_TRUE(windowstest::processEventsUntil([&run] { return !run.model.isWorking(); }));
    // The message is dereferenced only when the assertion fails, which is exactly when there is
    // one.
    ASSERT_FALSE(run.model.errorMessage().has_value()) << *run.model.errorMessage();
    EXPECT_EQ(run.model.editorStage(), EditorStage::review);
    ASSERT_FALSE(run.model.subtitleDrafts().empty());
}

// Writes the bundle from the review card and exports it from the result dialog.
void generateAndExport(EditorRun& run)
{
    QTest::mouseClick(run.window.findChild<QPushButton*>("generateButton"), Qt::LeftButton);
    // Being idle does not tell success from failure, so the wait also asks for the result popup; a
    // run that ends without it times out here and prints the model's error.
    ASSERT_TRUE(windowstest::processEventsUntil([&run] { return !run.model.isWorking() && run.model.showResultPopup(); }))
        << run.model.errorMessage().value_or("");
    ASSERT_TRUE(run.model.outputURL().has_value());
    EXPECT_TRUE(std::filesystem::exists(*run.model.outputURL()));
    QDialog* result = run.view->resultDialog();
    ASSERT_NE(result, nullptr);

    QTest::mouseClick(result->findChild<QPushButton*>("exportResultButton"), Qt::LeftButton);
    ASSERT_TRUE(windowstest::processEventsUntil([&run] { return !run.model.isWorking(); }));
    EXPECT_FALSE(run.model.errorMessage().has_value()) << run.model.errorMessage().value_or("");
    // Looks inside the bundle, which is a folder, at the place the save dialog answered.
    ASSERT_TRUE(std::filesystem::exists(run.destination / "Info.fcpxml"));
}

// Times count from the start of a clip; the last word ends at 1.8 s, well within the 5 s clips
// that use this list.
const std::vector<vocalith::WordTiming> twoWords = {
    {.word = " Привет", .start = 0.2F, .end = 0.9F, .probability = 0.95F},
    {.word = " мир", .start = 1.0F, .end = 1.8F, .probability = 0.9F},
};

// The editor through the main road: load, create, review, the FCPXMLD bundle
// and its result dialog, the export. Runs where generation is available.
TEST(EditorEndToEndTest, LoadCreateReviewGenerateExport)
{
    windowstest::application();
    // Two adjoining clips, 0–5 s and 5–10 s, fill the 10 s sequence. A frame lasts 1001/30000 s,
    // about 33.37 ms, so whole seconds do not fall on frame boundaries.
    EditorRun run(twoWords, "1001/30000s", R"(        <asset-clip ref="r2" offset="0s" name="A" start="0s" duration="5s"/>
        <asset-clip ref="r2" offset="5s" name="A" start="5s" duration="5s"/>)");
    loadAndCreate(run);
    EXPECT_TRUE(run.window.findChild<QWidget*>("reviewCard")->isVisible());
    EXPECT_FALSE(run.window.findChild<QWidget*>("progressCard")->isVisible());

    generateAndExport(run);
    // The proposal differs from the name in `destination`, so the two cannot be mistaken for each
    // other.
    EXPECT_EQ(run.saveDialog.proposed, "Интервью — Velmora.fcpxmld");
    // The bundle at the chosen place reads back with a title per draft.
    EXPECT_EQ(velmora::FCPXMLDocument(run.destination).connectedTitleCount(), static_cast<std::int64_t>(run.model.subtitleDrafts().size()));
    // Nothing of the run is left in the private folder but the bundle.
    for (const auto& entry : std::filesystem::directory_iterator(run.folder.path() / "private")) {
        EXPECT_EQ(entry.path().extension(), ".fcpxmld") << entry.path();
    }
}

// The engine's last word runs past the end of a 4 s project, and the
// splitter's shortest subtitle would reach further still: the review's rows
// show each subtitle when the exported bundle shows it.
TEST(EditorEndToEndTest, TheReviewShowsTheTimesTheBundleWrites)
{
    windowstest::application();
    // The clip plays 4 s of the asset from its 2 s mark, so clip time and timeline time differ by
    // 2 s. At 25 frames a second the last word starts on frame 96 (3.84 s) and the clip ends on
    // frame 100, while the word itself runs on to 4.88 s.
    EditorRun run(
        {
            {.word = " Раз", .start = 0.0F, .end = 0.5F, .probability = 0.95F},
            {.word = " два", .start = 1.6F, .end = 2.0F, .probability = 0.95F},
            {.word = " три", .start = 2.8F, .end = 3.2F, .probability = 0.95F},
            {.word = " четыре", .start = 3.84F, .end = 4.88F, .probability = 0.95F},
        },
        "1/25s", R"(        <asset-clip ref="r2" offset="0s" name="A" start="2s" duration="4s"/>)");
    loadAndCreate(run);
    generateAndExport(run);

    const velmora::FCPXMLDocument bundle(run.destination);
    std::vector<std::string> written;
    for (const auto& node : bundle.document().nodes("//spine/asset-clip/title")) {
        const auto title = *node.asElement();
        // The query matches only titles directly under a spine clip, so the parent is that clip.
        const auto clip = *title.parent()->asElement();
        // A connected title's offset is in its clip's own time.
        const auto start =
            velmora::RationalTime::fromFCPXML(*clip.attribute("offset")) +
            (velmora::RationalTime::fromFCPXML(*title.attribute("offset")) - velmora::RationalTime::fromFCPXML(*clip.attribute("start")));
        // For example, a title at offset 146/25s (5.84 s) in a clip with start 2s and offset 0s
        // begins at 0 + (5.84 − 2) = 3.84 s; a duration of 4/25s ends it at 4 s. The sums stay
        // rational and turn into floating point only for the text.
        const auto end = start + velmora::RationalTime::fromFCPXML(*title.attribute("duration"));
        written.push_back(WordReviewDisplay::timeSpan(start.seconds(), end.seconds()).toStdString());
    }
    std::vector<std::string> shown;
    const auto* card = run.window.findChild<ReviewCard*>();
    ASSERT_NE(card, nullptr);
    const QAbstractItemModel* rows = card->list().model();
    for (int row = 0; row < rows->rowCount(); ++row) {
        // Keeps only the row's text before the first line break, where the time span stands.
        shown.push_back(rows->index(row, 0).data().toString().section(QLatin1Char('\n'), 0, 0).toStdString());
    }
    // Compares count, order and text together, so the list and the bundle must run in the same
    // order.
    EXPECT_EQ(shown, written);
    // Two empty lists would also be equal; the fixed count rules that out and guards the index
    // below.
    ASSERT_EQ(shown.size(), 4U);
    // The last subtitle stops at the clip's end, although its word was heard until 4.88 s.
    EXPECT_EQ(shown[3], "00:03.840 — 00:04.000");
}

} // namespace
