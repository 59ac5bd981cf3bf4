#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"

#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/SpeechRecognizer.hpp"
#include "VelmoraSubtitlesApp/Project/FileDialog.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/StartScreen.hpp"
#include "Vocalith/TranscriptionResult.hpp"

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>

using namespace velmora::app;
using namespace velmora::app::editortest;

namespace {

// Two words at the start of every clip it hears.
class ScriptedRecognizer final : public velmora::speech::SpeechRecognizer {
public:
    [[nodiscard]] vocalith::TranscriptionTimings currentTimings() const override { return {}; }

    std::vector<std::shared_ptr<vocalith::TranscriptionResult>> transcribe(const std::string&, const vocalith::DecodingOptions&,
                                                                           std::stop_token) override
    {
        vocalith::TranscriptionSegment segment;
        segment.start = 0.2F;
        segment.end = 1.8F;
        segment.text = " Привет мир";
        segment.words = std::vector<vocalith::WordTiming>{
            {.word = " Привет", .start = 0.2F, .end = 0.9F, .probability = 0.95F},
            {.word = " мир", .start = 1.0F, .end = 1.8F, .probability = 0.9F},
        };
        return {std::make_shared<vocalith::TranscriptionResult>("", std::vector{segment}, "ru", vocalith::TranscriptionTimings{})};
    }
};

// The save dialog answering with one location, as the user would.
class AnsweringFileDialog final : public FileDialog {
public:
    explicit AnsweringFileDialog(std::filesystem::path answer) : answer_(std::move(answer)) {}
    void chooseFileOrFolder(const std::string&, const std::filesystem::path&, Completion completion) override { completion(std::nullopt); }
    Close chooseSaveLocation(const std::filesystem::path&, const std::string& proposedName, const std::string&,
                             Completion completion) override
    {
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
    constexpr std::uint32_t rate = 16'000;
    constexpr std::uint32_t samples = rate * 20;
    constexpr std::uint32_t bytes = samples * 2;
    std::ofstream out(path, std::ios::binary);
    const auto u32 = [&out](std::uint32_t value) { out.write(reinterpret_cast<const char*>(&value), 4); };
    const auto u16 = [&out](std::uint16_t value) { out.write(reinterpret_cast<const char*>(&value), 2); };
    out.write("RIFF", 4);
    u32(36 + bytes);
    out.write("WAVEfmt ", 8);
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

// The editor through the main road: load, create, review, the FCPXMLD bundle
// and its result dialog, the export. Runs where generation is available.
TEST(EditorEndToEndTest, LoadCreateReviewGenerateExport)
{
    windowstest::application();
    testsupport::TemporaryFolder folder;
    const auto modelFolder = folder.path() / "openai_whisper-small";
    std::filesystem::create_directories(modelFolder);
    auto store = SettingsStore::inMemory();
    const Localizer localizer(std::make_shared<const StringTable>(), store);
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    windowstest::FakePasteboard pasteboard;
    windowstest::FakeDesktop desktop;
    windowstest::FakeFonts fonts;
    const auto destination = folder.path() / "Экспорт" / "Интервью.fcpxmld";
    std::filesystem::create_directories(destination.parent_path());
    AnsweringFileDialog saveDialog(destination);
    ProjectViewModel model(ProjectViewModelServices{
        .settings = store,
        .localizer = localizer,
        .clock = clock,
        .preview = std::make_unique<NullTimelinePreviewController>(),
        .pasteboard = pasteboard,
        .desktop = desktop,
        .fonts = fonts,
        .sessionLogFile = std::nullopt,
        .settingsWriteDelay = std::chrono::milliseconds(0),
        .speechRecognizers = [](const vocalith::VocalithConfig&, std::stop_token) -> std::shared_ptr<velmora::speech::SpeechRecognizer> {
            return std::make_shared<ScriptedRecognizer>();
        },
        .discoverModels =
            [modelFolder] {
                return std::vector<velmora::speech::DiscoveredWhisperModel>{
                    {.name = "small", .folder = modelFolder, .sourceApplication = "Velmora Subtitles", .sizeBytes = 1}};
            },
        .fileDialog = &saveDialog,
        .temporaryFolder = [&folder] { return folder.path() / "private"; },
    });
    FakeAlerts alerts;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* view = new ContentView(
        {.model = model, .settings = *store, .clock = clock, .alerts = alerts, .updates = nullptr, .temporaryFolder = folder.path()},
        {.makeSettingsCard = [&model](QWidget* parent) -> QWidget* { return new SettingsCard(model, parent); },
         .makeReviewCard = [&model](QWidget* parent) -> QWidget* { return new ReviewCard(model, {}, parent); },
         .makeMediaPreviewCard = {}});
    layout->addWidget(view);
    window.resize(1160, 760);
    window.show();

    writeSilence(folder.path() / "a.wav");
    const auto project = folder.path() / "Интервью.fcpxml";
    std::ofstream(project) << R"(<?xml version="1.0" encoding="UTF-8"?>
<!DOCTYPE fcpxml>
<fcpxml version="1.11">
  <resources>
    <format id="r1" frameDuration="1001/30000s" width="1920" height="1080"/>
    <asset id="r2" name="A" start="0s" duration="20s" hasAudio="1" audioSources="1" audioChannels="1" audioRate="16000" format="r1">
      <media-rep kind="original-media" src="file://)" +
                                  (folder.path() / "a.wav").string() +
                                  R"("/>
    </asset>
  </resources>
  <library><event name="День 1"><project name="Интервью">
    <sequence format="r1" duration="10s" tcStart="0s">
      <spine>
        <asset-clip ref="r2" offset="0s" name="A" start="0s" duration="5s"/>
        <asset-clip ref="r2" offset="5s" name="A" start="5s" duration="5s"/>
      </spine>
    </sequence>
  </project></event></library>
</fcpxml>
)";
    bool loaded = false;
    model.load(project, [&loaded] { loaded = true; });
    ASSERT_TRUE(windowstest::processEventsUntil([&loaded] { return loaded; }));
    ASSERT_TRUE(model.summary().has_value()) << model.errorMessage().value_or("");
    ASSERT_FALSE(view->startScreen().isVisible());

    QTest::mouseClick(window.findChild<QPushButton*>("createSubtitlesButton"), Qt::LeftButton);
    EXPECT_TRUE(model.isWorking());
    ASSERT_TRUE(windowstest::processEventsUntil([&model] { return !model.isWorking(); }));
    ASSERT_FALSE(model.errorMessage().has_value()) << *model.errorMessage();
    EXPECT_EQ(model.editorStage(), EditorStage::review);
    ASSERT_FALSE(model.subtitleDrafts().empty());
    EXPECT_TRUE(window.findChild<QWidget*>("reviewCard")->isVisible());
    EXPECT_FALSE(window.findChild<QWidget*>("progressCard")->isVisible());

    QTest::mouseClick(window.findChild<QPushButton*>("generateButton"), Qt::LeftButton);
    ASSERT_TRUE(windowstest::processEventsUntil([&model] { return !model.isWorking() && model.showResultPopup(); }))
        << model.errorMessage().value_or("");
    ASSERT_TRUE(model.outputURL().has_value());
    EXPECT_TRUE(std::filesystem::exists(*model.outputURL()));
    QDialog* result = view->resultDialog();
    ASSERT_NE(result, nullptr);

    QTest::mouseClick(result->findChild<QPushButton*>("exportResultButton"), Qt::LeftButton);
    ASSERT_TRUE(windowstest::processEventsUntil([&model] { return !model.isWorking(); }));
    EXPECT_FALSE(model.errorMessage().has_value()) << model.errorMessage().value_or("");
    EXPECT_EQ(saveDialog.proposed, "Интервью — Velmora.fcpxmld");
    // The bundle at the chosen place reads back with a title per draft.
    ASSERT_TRUE(std::filesystem::exists(destination / "Info.fcpxml"));
    EXPECT_EQ(velmora::FCPXMLDocument(destination).connectedTitleCount(), static_cast<std::int64_t>(model.subtitleDrafts().size()));
    // Nothing of the run is left in the private folder but the bundle.
    for (const auto& entry : std::filesystem::directory_iterator(folder.path() / "private")) {
        EXPECT_EQ(entry.path().extension(), ".fcpxmld") << entry.path();
    }
}

} // namespace
