/*
 * Checks what the user is told before an open project is given up. lostWork() reads three flags
 * from the model: a running generation, a transcript and the user's edits. The questions for
 * quitting, changing the project, opening another and relaunching turn such flags into a message.
 * The first test brings models into various states and compares the flags; the second hands fixed
 * flags to the questions and searches their messages for the matching words.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ProjectViewModelTestAccess.hpp"

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

using Access = ProjectViewModelTestAccess;

TEST(LostWorkTest, ReadsWhatForgettingTheProjectWouldLose)
{
    const struct {
        const char* name;
        // Brings a fresh model into the state of the row; the three flags after it are what
        // lostWork() must then report.
        std::function<void(ProjectViewModel&)> state;
        bool generation;
        bool transcript;
        bool edits;
    } rows[] = {
        {"a project merely loaded", [](ProjectViewModel&) {}, false, false, false},
        {"a generation under way",
         [](ProjectViewModel& m) {
             // Stage and working flag count together: the next row is working too, but in review,
             // and expects no generation.
             Access::setStage(m, EditorStage::processing);
             Access::setWorking(m, true);
         },
         true, false, false},
        // The bundle's writing in review stops too, but is made again at will.
        {"drafts while the bundle is written",
         [](ProjectViewModel& m) {
             m.setSubtitleDrafts({editortest::draft("Привет", 0)});
             Access::setStage(m, EditorStage::review);
             Access::setWorking(m, true);
         },
         false, true, false},
        {"a deleted draft",
         [](ProjectViewModel& m) {
             // Two drafts, so that one is left after the deletion and there is still a transcript
             // to lose.
             m.setSubtitleDrafts({editortest::draft("Привет", 0), editortest::draft("мир", 2)});
             m.deleteDraft(m.subtitleDrafts()[0].id);
         },
         false, true, true},
        {"an edit undone stays the user's",
         [](ProjectViewModel& m) {
             m.setSubtitleDrafts({editortest::draft("Привет", 0), editortest::draft("мир", 2)});
             m.deleteDraft(m.subtitleDrafts()[0].id);
             // Undo brings the draft back, yet edits stays true: the flag tells that the user has
             // edited, not that the drafts differ now.
             m.undo();
         },
         false, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        editortest::LanguageModel fixture;
        // Set before the row's own state, so each row starts from a model with a loaded timeline,
        // even the one whose function does nothing.
        Access::setSummary(*fixture.model, velmora::TimelineSummary{});
        row.state(*fixture.model);
        const LostWork lost = lostWork(*fixture.model);
        EXPECT_EQ(lost.generation, row.generation);
        EXPECT_EQ(lost.transcript, row.transcript);
        EXPECT_EQ(lost.edits, row.edits);
    }
}

// Every question before the open project goes names only what would really
// go, in both languages: no generation when none runs, no edits when the
// user made none.
TEST(LostWorkTest, TheQuestionsNameOnlyWhatWouldBeLost)
{
    // The words are searched for byte by byte, so a message must hold them in exactly this form
    // and in lower case.
    const struct {
        const char* language;
        const char* generation;
        const char* transcript;
        const char* edits;
    } languages[] = {
        {"ru", "генерация", "транскрипт", "правки"},
        {"en", "generation", "transcript", "edits"},
    };
    const LostWork states[] = {
        {.generation = false, .transcript = false, .edits = false},
        {.generation = true, .transcript = false, .edits = false},
        {.generation = false, .transcript = true, .edits = false},
        {.generation = false, .transcript = true, .edits = true},
    };
    using Question = std::function<EditorAlerts::Alert(const Localizer&, const LostWork&)>;
    // openDocumentQuestion() also wants a path, so lambdas give the four questions one signature.
    // The loops then check 2 languages * 4 questions * 4 states = 32 messages.
    const std::pair<const char*, Question> questions[] = {
        {"quit", [](const Localizer& text, const LostWork& lost) { return LifecyclePolicy::quitQuestion(text, lost); }},
        {"change project", [](const Localizer& text, const LostWork& lost) { return ContentView::changeProjectQuestion(text, lost); }},
        {"open another project",
         [](const Localizer& text, const LostWork& lost) { return AppController::openDocumentQuestion(text, "/b.fcpxml", lost); }},
        {"relaunch", [](const Localizer& text, const LostWork& lost) { return AppSettingsView::relaunchQuestion(text, lost); }},
    };
    for (const auto& language : languages) {
        const editortest::LanguageModel fixture(language.language);
        for (const auto& [name, question] : questions) {
            for (const LostWork& lost : states) {
                const std::string details = question(*fixture.localizer, lost).message.toStdString();
                SCOPED_TRACE(std::string(language.language) + ", " + name + ": " + details);
                // A generation is expected to be named alone, and edits only beside a transcript:
                // flags false, true, true expect both "transcript" and "edits", while a running
                // generation expects neither.
                const bool transcript = lost.transcript && !lost.generation;
                EXPECT_EQ(details.find(language.generation) != std::string::npos, lost.generation);
                EXPECT_EQ(details.find(language.transcript) != std::string::npos, transcript);
                EXPECT_EQ(details.find(language.edits) != std::string::npos, transcript && lost.edits);
                // Looked up: no Russian in the English interface.
                if (std::string(language.language) == "en") {
                    // In UTF-8 the Russian letters begin with byte D0 or D1, as "п" is D0 BF, so
                    // finding neither byte means that no Russian letter is there.
                    EXPECT_EQ(details.find_first_of("\xD0\xD1"), std::string::npos);
                }
            }
        }
    }
}

} // namespace
