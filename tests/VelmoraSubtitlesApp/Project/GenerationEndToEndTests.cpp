/*
 * Takes a project through recognition, bundling and export, on model folders and audio written
 * afresh for each test. The base fixture redirects the data folder into a temporary one and builds
 * view models with a fake file dialog, while the derived fixtures add the recognition model and
 * the sound. Generation, bundling and export run on in the background, so a test starts one,
 * processes events until the model stops working, and only then checks the result and goes on.
 * Random weights exercise the path whatever they recognise; scripted ones make words, times and
 * titles predictable.
 */
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/RationalTime.hpp"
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

// The real discovery, engine and exporter on a generated model, from loading a project to
// the exported bundle, headless.
class EndToEndFixture : public ::testing::Test {
protected:
    [[nodiscard]] std::unique_ptr<ProjectViewModel> makeModel()
    {
        // Kept in the fixture's list rather than in a local variable, so that it outlives this
        // call along with the model built on it.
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

    // The order of these members matters. The folder exists before the variables that name it, and
    // both variables are set before ModelFixture is built; destruction runs in reverse, so they
    // stay in force until the fixture is gone.
    testsupport::TemporaryFolder dataHome;
    const testsupport::ScopedEnvironment data{"XDG_DATA_HOME", dataHome.path().string()};
    // Names a folder that is not created here, which keeps resources installed on the machine out
    // of the run.
    const testsupport::ScopedEnvironment noResources{"VELMORA_RESOURCES_DIR", (dataHome.path() / "no-resources").string()};
    // Empty until a derived fixture's SetUp() fills it in.
    fs::path modelFolder;
    ModelFixture fixture;
    FakeFileDialog dialog;
    // Built from fixture.folder, so these paths have to stay below fixture in the declaration
    // order.
    fs::path media = fixture.folder / "interview.wav";
    fs::path temporary = fixture.folder / "private-tmp";
    fs::path project = fixture.folder / "Interview.fcpxml";

    // Lists what a run left directly in the temporary folder under a "velmora-" name. The folder
    // must exist, as directory_iterator throws otherwise, which is why the tests create it first.
    [[nodiscard]] std::vector<std::string> leftovers() const
    {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(temporary)) {
            if (entry.path().filename().string().starts_with("velmora-")) names.push_back(entry.path().filename().string());
        }
        return names;
    }

    // Loads the project, generates, writes the bundle and exports it to `destination`.
    void generateAndExport(ProjectViewModel& model, const fs::path& destination)
    {
        fs::create_directories(temporary);
        model.setLanguage("en");
        ASSERT_TRUE(projecttest::loadProject(model, project));
        model.createSubtitles();
        // A failed run stops working too, so the wait says nothing about success: the error and
        // the stage are checked after it.
        ASSERT_TRUE(processEventsUntil([&] { return !model.isWorking(); }));
        ASSERT_EQ(model.errorMessage(), std::nullopt) << logTexts(model).back();
        ASSERT_EQ(model.editorStage(), EditorStage::review);
        model.generateFCPXMLD();
        ASSERT_TRUE(processEventsUntil([&] { return !model.isWorking(); }));
        ASSERT_EQ(model.errorMessage(), std::nullopt) << logTexts(model).back();
        fs::create_directories(destination.parent_path());
        model.exportResult();
        ASSERT_TRUE(dialog.pending);
        // exportResult() has only asked for a place, and the fake dialog holds the answer's
        // callback in pending. The exchange empties pending before the callback runs, so a dialog
        // opened from within it would not be wiped afterwards.
        std::exchange(dialog.pending, nullptr)(destination);
        ASSERT_TRUE(processEventsUntil([&] { return !model.isWorking(); }));
        EXPECT_EQ(model.status(), "FCPXMLD экспортирован");
    }
};

// A model of random weights on tone bursts.
class GenerationEndToEndTest : public EndToEndFixture {
protected:
    void SetUp() override
    {
        // Asked for after the base has redirected XDG_DATA_HOME, so the model lands in the
        // temporary data folder, where the run will look for it.
        modelFolder = *speech::SpeechFolders::modelsFolder() / "openai_whisper-small";
        tools::WhisperModelGenerator::writeModelFolder(modelFolder, tools::WhisperModelConfig::tiny());
        // Tone bursts with pauses, as a voice's rhythm.
        mediafixtures::writePCMWav(media, 16000, 1, 8.0, [](int, double t) {
            // Each 3 s hold 2.2 s of tone and 0.8 s of silence: t = 5.5 leaves 2.5 and is silent,
            // t = 6.5 leaves 0.5 and sounds. The 8 s file ends within its third burst.
            if (std::fmod(t, 3.0) > 2.2) return 0.0f;
            // The frequency factor swings between 140 and 220, and the amplitude of 0.4 stays well
            // below full scale.
            return static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * (180 + 40 * std::sin(t)) * t));
        });
    }
};

TEST_F(GenerationEndToEndTest, ALoadedProjectBecomesAnExportedBundle)
{
    fs::create_directories(temporary);
    writeText(project, projectXML({{"Интервью", media, "0s", "0s", "8s"}}));
    auto model = makeModel();
    model->setLanguage("en");
    ASSERT_TRUE(projecttest::loadProject(*model, project));
    model->createSubtitles();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));

    const auto texts = logTexts(*model);
    // These steps are logged even by a run that recognises nothing, so they are checked before the
    // test branches. Steps 5 to 7 are expected only once there are drafts.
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
    // The bundle waits in the temporary folder until exportResult() brings it to the chosen
    // destination.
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
        // Blank drafts get no title, so one made of spaces adds 0 to the number the exported
        // document has to match.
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
    ASSERT_TRUE(projecttest::loadProject(*model, project));
    // Removed after the project has loaded, so the run has to look at the disk itself and cannot
    // rely on what was there earlier.
    fs::remove_all(modelFolder);
    model->createSubtitles();
    ASSERT_TRUE(processEventsUntil([&] { return !model->isWorking(); }));
    EXPECT_EQ(model->errorMessage(),
              "Модель распознавания Small не найдена. Установите её командой scripts/get-model в ~/.local/share/Velmora Subtitles/Models.");
    EXPECT_TRUE(leftovers().empty());
}

// The scripted model says "Hello world." over 0-1.2 s and "This is a test." over 1.2-2.6 s
// of every clip, whatever it hears; its words come back timed by the engine's own alignment.
class SpokenGenerationEndToEndTest : public EndToEndFixture {
protected:
    void SetUp() override
    {
        modelFolder = *speech::SpeechFolders::modelsFolder() / "openai_whisper-small";
        tools::WhisperModelGenerator::writeModelFolder(modelFolder, tools::WhisperModelConfig::scripted());
        // The scripted model answers with the first two sentences; the rest gives the file speech
        // to fill its 10 s, of which the second clip plays 4-7 s.
        const std::string text = "Hello world. This is a test. The subtitles follow the speaker.";
        // Speech only: tones in its place pass with the same times and would show nothing.
        ASSERT_TRUE(mediafixtures::writeSpokenWav(media, text, 10.0))
            << "espeak-ng did not speak the clip's text: install it (scripts/install-deps.sh lists it)";
    }

    // Times in seconds: offset is the clip's place on the timeline, start its place in the source
    // file.
    struct Clip {
        std::string name;
        double offset;
        double start;
        double duration;
    };
};

// Two clips of one file with a gap between them: each clip's words land inside it on the
// timeline, and each title of the bundle hangs on the clip it was spoken in.
TEST_F(SpokenGenerationEndToEndTest, TheEnginesWordsBecomeTitlesOnTheirOwnClips)
{
    // The first clip covers 0-3 s in both timeline and source. The second stands at 5-8 s but
    // plays 4-7 s, so confusing offset with start shows up as a shift of one second.
    const std::vector<Clip> clips = {{"Первый", 0.0, 0.0, 3.0}, {"Второй", 5.0, 4.0, 3.0}};
    std::vector<ClipSpec> specs;
    for (const auto& clip : clips) {
        // The cast drops fractions, so clip times have to be whole seconds: 4.0 becomes "4s".
        specs.push_back({clip.name, media, std::to_string(static_cast<int>(clip.offset)) + "s",
                         std::to_string(static_cast<int>(clip.start)) + "s", std::to_string(static_cast<int>(clip.duration)) + "s"});
    }
    writeText(project, projectXML(specs));
    auto model = makeModel();
    const auto destination = fixture.folder / "exports" / "Interview.fcpxmld";
    // A fatal check inside the helper ends just the helper. This wrapper ends the test as well,
    // before it reads a bundle that may not exist.
    ASSERT_NO_FATAL_FAILURE(generateAndExport(*model, destination));

    const std::vector<std::string> sentence = {"Hello", "world.", "This", "is", "a", "test."};
    std::vector<std::string> texts;
    std::vector<std::string> expectedWords;
    for (std::size_t c = 0; c < clips.size(); ++c) expectedWords.insert(expectedWords.end(), sentence.begin(), sentence.end());
    std::size_t index = 0;
    for (const auto& draft : model->subtitleDrafts()) {
        texts.push_back(draft.text);
        for (const auto& word : draft.words) {
            SCOPED_TRACE(word.text + " in \"" + draft.text + "\"");
            // index counts words across all drafts: 0 to 5 belong to the first clip, later ones to
            // the second. A word of the second clip must then lie within 5-8 s, and by the script
            // end no later than 5 + 2.6 + 0.04 = 7.64 s.
            const Clip& clip = clips[index++ < sentence.size() ? 0 : 1];
            EXPECT_LT(word.start, word.end);
            EXPECT_GE(word.start, clip.offset);
            EXPECT_LE(word.end, clip.offset + clip.duration);
            // Inside the script's 0-2.6 s of the clip, give or take a frame of rounding.
            EXPECT_LE(word.end, clip.offset + 2.6 + 0.04);
            EXPECT_GE(draft.start, clip.offset);
            EXPECT_LE(draft.end, clip.offset + clip.duration);
        }
    }
    std::vector<std::string> words;
    for (const auto& draft : model->subtitleDrafts())
        for (const auto& word : draft.words) words.push_back(word.text);
    // Compared as one list of twelve words, so a lost, doubled or misplaced word fails here even
    // if its times fitted a clip above.
    EXPECT_EQ(words, expectedWords);
    EXPECT_EQ(texts, (std::vector<std::string>{"Hello world.", "This is a test.", "Hello world.", "This is a test."}));

    // Every title hangs on its clip, at an offset inside the clip's source range.
    const FCPXMLDocument exported(destination);
    EXPECT_EQ(exported.connectedTitleCount(), 4);
    for (const auto& clip : clips) {
        SCOPED_TRACE(clip.name);
        // Takes titles directly inside the clip. In XPath a comparison with a missing attribute is
        // false, so a title without a lane is left out like one on lane 0.
        const auto titles = exported.document().nodes("//asset-clip[@name='" + clip.name + "']/title[@lane != '0']");
        std::vector<std::string> names;
        for (const auto& node : titles) {
            const auto title = *node.asElement();
            names.push_back(title.attribute("name").value_or(""));
            const double offset = RationalTime::fromFCPXML(title.attribute("offset").value_or("")).seconds();
            const double duration = RationalTime::fromFCPXML(title.attribute("duration").value_or("")).seconds();
            // A title's offset is counted in the time of the clip that holds it, hence start and
            // not the timeline offset: the second clip allows 4-7 s, not 5-8 s.
            EXPECT_GE(offset, clip.start);
            // The small margin absorbs rounding in the sum when a title ends exactly with its
            // clip.
            EXPECT_LE(offset + duration, clip.start + clip.duration + 1e-9);
        }
        EXPECT_EQ(names, (std::vector<std::string>{"Hello world. - Basic Title", "This is a test. - Basic Title"}));
    }
}

} // namespace
} // namespace velmora::app
