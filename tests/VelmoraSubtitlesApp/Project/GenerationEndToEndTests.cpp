#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraSpeech/SpeechFolders.hpp"
#include "tests/Support/ScopedEnvironment.hpp"
#include "tools/WhisperModelGenerator.hpp"

#include "tests/VelmoraSubtitlesApp/Project/PipelineTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace velmora::app {
namespace {

using namespace projecttest;
using testing::Contains;
using testing::HasSubstr;

// The real discovery, engine and exporter on a generated model and generated
// speech-like audio, from loading a project to the exported bundle, headless.
class GenerationEndToEndTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        modelFolder = *speech::SpeechFolders::modelsFolder() / "openai_whisper-small";
        tools::WhisperModelGenerator::writeModelFolder(modelFolder, tools::WhisperModelConfig::tiny());
        // Tone bursts with pauses, as a voice's rhythm.
        mediafixtures::writePCMWav(media, 16000, 1, 8.0, [](int, double t) {
            if (std::fmod(t, 3.0) > 2.2) return 0.0f;
            return static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t));
        });
    }

    [[nodiscard]] std::unique_ptr<ProjectViewModel> makeModel()
    {
        const Localizer& localizer = fixture.localizers.emplace_back(fixture.strings, fixture.store);
        return std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = fixture.store,
            .localizer = localizer,
            .clock = fixture.clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = fixture.pasteboard,
            .desktop = fixture.desktop,
            .fonts = fixture.fonts,
            .sessionLogFile = fixture.logFile,
            .settingsWriteDelay = fixture.settingsWriteDelay,
            .fileDialog = &dialog,
            .temporaryFolder = [folder = temporary] { return folder; },
        });
    }

    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment data{"XDG_DATA_HOME", dataHome.path().string()};
    const testsupport::ScopedEnvironment noResources{"VELMORA_RESOURCES_DIR", (dataHome.path() / "no-resources").string()};
    fs::path modelFolder;
    ModelFixture fixture;
    FakeFileDialog dialog;
    fs::path media = fixture.folder / "interview.wav";
    fs::path temporary = fixture.folder / "private-tmp";
    fs::path project = fixture.folder / "Interview.fcpxml";

    [[nodiscard]] std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with("velmora-")) names.push_back(entry.path().filename().string());
        }
        return names;
    }
};

TEST_F(GenerationEndToEndTest, ALoadedProjectBecomesAnExportedBundle)
{
    fs::create_directories(temporary);
    writeText(project, projectXML({{"Интервью", media, "0s", "0s", "8s"}}));
    auto model = makeModel();
    model->setLanguage("en");
    model->load(project);
    model->createSubtitles();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));

    const auto texts = logTexts(*model);
    for (const std::string marker : {"ШАГ 1/7", "ШАГ 2/7", "ШАГ 3/7 · Клип 1/1", "ШАГ 4/7 · Клип 1/1"}) {
        EXPECT_THAT(texts, Contains(HasSubstr(marker))) << marker;
    }
    EXPECT_TRUE(leftovers().empty());
    // Random weights may recognise nothing.
    if (model->editorStage() != EditorStage::review) {
        EXPECT_EQ(model->errorMessage(), "Речь не распознана — проверьте язык и звук клипов.");
        return;
    }
    EXPECT_THAT(texts, Contains(HasSubstr("ШАГ 5/7")));
    ASSERT_FALSE(model->subtitleDrafts().empty());

    model->generateFCPXMLD();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    ASSERT_EQ(model->errorMessage(), std::nullopt) << logTexts(*model).back();
    EXPECT_THAT(logTexts(*model), Contains(HasSubstr("ШАГ 6/7")));
    EXPECT_THAT(logTexts(*model), Contains(HasSubstr("ШАГ 7/7")));
    ASSERT_TRUE(model->outputURL().has_value());
    EXPECT_EQ(model->outputURL()->parent_path(), temporary);

    const auto destination = fixture.folder / "exports" / "Interview.fcpxmld";
    fs::create_directories(destination.parent_path());
    model->exportResult();
    ASSERT_TRUE(dialog.pending);
    std::exchange(dialog.pending, nullptr)(destination);
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(model->status(), "FCPXMLD экспортирован");
    const FCPXMLDocument exported(destination);
    std::int64_t written = 0;
    for (const auto& draft : model->subtitleDrafts()) {
        written += draft.text.find_first_not_of(" \t\n\r") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(exported.connectedTitleCount(), written);
}

// The model folder goes before the run looks for it: the run says so.
TEST_F(GenerationEndToEndTest, AModelFolderRemovedBeforeTheRunIsReported)
{
    fs::create_directories(temporary);
    writeText(project, projectXML({{"Интервью", media, "0s", "0s", "8s"}}));
    auto model = makeModel();
    model->load(project);
    fs::remove_all(modelFolder);
    model->createSubtitles();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(model->errorMessage(), "Встроенная модель распознавания Small не найдена. Переустановите приложение из полного пакета.");
    EXPECT_TRUE(leftovers().empty());
}

} // namespace
} // namespace velmora::app
