// The drafts of a long project: 20,000 recognised words in 5,000 drafts.
// Making the drafts with their review tokens (hunspell en_US, one word in ten
// doubtful enough for the dictionary) against the phrase splitter that makes
// the phrases they come from; one keystroke within a typing run and one that
// starts a run (and so copies the list into a snapshot) against a copy of the
// list; the heap that 50 snapshots hold against the list itself. Then a very
// long project, 18,000 drafts: a keystroke as the editor makes it (the text
// field's write included), an undo and a redo, each against a copy of that
// list; and the heap that one edit setting a draft's text to 1 MB of words
// adds, with the undo step it makes, against that draft alone. Medians are
// printed at the end.
#include <benchmark/benchmark.h>

#include "ProjectSeams.hpp"
#include "TimedIterations.hpp"
#include "VelmoraCore/PhraseSplitter.hpp"
#include "VelmoraSubtitlesApp/Project/DraftReview.hpp"
#include "VelmoraSubtitlesApp/Project/HunspellSpellChecker.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"

#include <QCoreApplication>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace velmora;
using namespace velmora::app;

using bench::NoDesktop;
using bench::NoPasteboard;

// Answers that every font is absent, whatever the name or size, so the benchmarks don't depend on
// what is installed on the machine.
class NoFonts final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string&, double) const override { return false; }
};

// 20,000 words at 4 to a draft make 5,000 drafts. Keep this a multiple of wordsPerDraft, because
// phrasesOf() takes whole groups only.
constexpr int wordCount = 20'000;
constexpr int wordsPerDraft = 4;
constexpr int longDraftCount = 18'000;

// Cycles through ten fixed texts, so the list is the same on every run. A word starts every 0.4 s
// and lasts 0.3 s, which leaves a gap of 0.1 s between neighbours.
std::vector<SpokenWord> recognisedWords(int count)
{
    static const char* const texts[] = {"we", "went", "home", "after", "the", "long", "meeting", "yesterday,", "and", "then."};
    std::vector<SpokenWord> words;
    for (int index = 0; index < count; ++index) {
        const double start = index * 0.4;
        // The fourth word of each ten gets the low confidence: index 13 gives "after" from 5.2 s
        // to 5.5 s at 0.5, while index 14 gives "the" at 0.9.
        words.emplace_back(texts[index % 10], start, start + 0.3, index % 10 == 3 ? 0.5F : 0.9F);
    }
    return words;
}

// Cuts the words into consecutive groups of wordsPerDraft, each a phrase of one line. The number
// of words must be a multiple of the group size, since the end of the last group is computed
// without a check against the end of the list.
std::vector<SubtitlePhrase> phrasesOf(const std::vector<SpokenWord>& words)
{
    std::vector<SubtitlePhrase> phrases;
    for (std::size_t first = 0; first < words.size(); first += wordsPerDraft) {
        SubtitlePhrase phrase;
        phrase.words.assign(words.begin() + static_cast<std::ptrdiff_t>(first),
                            words.begin() + static_cast<std::ptrdiff_t>(first + wordsPerDraft));
        std::string line;
        for (const auto& word : phrase.words) {
            line += line.empty() ? "" : " ";
            line += word.text;
        }
        phrase.lines = {line};
        // The phrase spans its first word's start to its last word's end: words 0 to 3 give 0 s to
        // 1.5 s.
        phrase.start = phrase.words.front().start;
        phrase.end = phrase.words.back().end;
        phrases.push_back(std::move(phrase));
    }
    return phrases;
}

struct Machine {
    // Members are initialised in the order of their declaration, not of this list, so `words` has
    // to stay declared above `phrases`, which is built from it.
    explicit Machine(int wordTotal = wordCount) : words(recognisedWords(wordTotal)), phrases(phrasesOf(words)) {}

    // A fixed starting point, so each run of the program begins at the same reading.
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    NoPasteboard pasteboard;
    NoDesktop desktop;
    NoFonts fonts;
    HunspellSpellChecker checker;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    // Reads `settings` while it is being initialised, so it must stay below that member.
    Localizer localizer{std::make_shared<const StringTable>(), settings};
    std::vector<SpokenWord> words;
    std::vector<SubtitlePhrase> phrases;

    // Makes the whole list afresh on each call, review object included. BM_MakeDrafts times
    // exactly this; the other benchmarks call it before their loops. The space is reserved first
    // so that growing the vector doesn't enter the figure.
    std::vector<SubtitleDraft> drafts()
    {
        DraftReview review(localizer, &checker);
        std::vector<SubtitleDraft> made;
        made.reserve(phrases.size());
        for (const auto& phrase : phrases) {
            made.push_back(review.makeDraft(phrase, "en"));
        }
        return made;
    }

    // Each call gives a new model filled with newly made drafts, but the models of one Machine
    // share its clock, settings and spell checker. Call it outside the measured step, as it costs
    // a full drafts().
    std::unique_ptr<ProjectViewModel> model()
    {
        auto made = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = settings,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = std::nullopt,
            .settingsWriteDelay = std::chrono::milliseconds(0),
            .spellChecker = &checker,
        });
        made->setSubtitleDrafts(drafts());
        return made;
    }
};

Machine& machine()
{
    // Built at the first call and kept until the program ends, so the benchmarks and the summary
    // work on the same words. Clock advances made by one benchmark remain for the next.
    static Machine instance;
    return instance;
}

Machine& longMachine()
{
    // 18,000 drafts of 4 words need 72,000 words. This is a separate instance, built only once a
    // long benchmark or the summary asks for it.
    static Machine instance(longDraftCount * wordsPerDraft);
    return instance;
}

void BM_MakeDrafts(benchmark::State& state)
{
    auto& m = machine();
    std::vector<SubtitleDraft> drafts;
    // The old list is cleared in the preparing step, so freeing it isn't counted as part of making
    // the new one. The key "drafts" is what printSummary() looks the median up by.
    benchsupport::timedLoop(
        state, "drafts", [&] { drafts.clear(); }, [&] { drafts = m.drafts(); });
}
BENCHMARK(BM_MakeDrafts)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

void BM_ReferencePhraseSplitter(benchmark::State& state)
{
    auto& m = machine();
    PhraseSplitOptions options;
    options.maxCharsPerLine = 42;
    std::vector<SubtitlePhrase> phrases;
    benchsupport::timedLoop(
        state, "splitter", [&] { phrases.clear(); }, [&] { phrases = PhraseSplitter::split(m.words, options); });
}
BENCHMARK(BM_ReferencePhraseSplitter)->UseManualTime()->Iterations(20)->Unit(benchmark::kMillisecond);

// What the editor does for one keystroke in the middle draft.
void keystroke(ProjectViewModel& model, int round)
{
    // With 5,000 drafts this is index 2,500.
    const std::size_t index = model.subtitleDrafts().size() / 2;
    const auto& draft = model.subtitleDrafts()[index];
    // The id and text are copied because `draft` refers into the model's own list, which the calls
    // below may change.
    const auto id = draft.id;
    const std::string old = draft.text;
    // Even rounds add a letter and odd rounds drop the last one, so the text doesn't grow with the
    // number of iterations. An empty text would stay empty, as size() - 1 then wraps round to
    // npos.
    const std::string text = round % 2 == 0 ? old + "s" : old.substr(0, old.size() - 1);
    model.recordTextEdit(id, old);
    model.updateReviewTokensAfterEdit(id, text);
}

void BM_KeystrokeInARun(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.model();
    int round = 0;
    // This unmeasured keystroke opens the run. The clock stands still afterwards, so the measured
    // ones continue it and none of them pays for the snapshot.
    keystroke(*model, round++);
    benchsupport::timedLoop(state, "keystroke", {}, [&] { keystroke(*model, round++); });
}
BENCHMARK(BM_KeystrokeInARun)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeStartingARun(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.model();
    int round = 0;
    // The three seconds before each keystroke are what make it start a new run. Without them only
    // the first would, and the rest would repeat BM_KeystrokeInARun.
    benchsupport::timedLoop(
        state, "first keystroke", [&] { m.clock.advance(std::chrono::seconds(3)); }, [&] { keystroke(*model, round++); });
}
BENCHMARK(BM_KeystrokeStartingARun)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ReferenceListCopy(benchmark::State& state)
{
    auto& m = machine();
    const auto drafts = m.drafts();
    std::vector<SubtitleDraft> copy;
    // Clearing first makes the assignment construct every draft anew instead of reusing the
    // strings of the previous copy. The vector keeps its own capacity, so later rounds don't
    // allocate that block again.
    benchsupport::timedLoop(
        state, "list copy", [&] { copy.clear(); }, [&] { copy = drafts; });
}
BENCHMARK(BM_ReferenceListCopy)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

// The text field's write of a draft's text, as the editor makes it.
void writeText(ProjectViewModel& model, std::size_t index, const std::string& text)
{
    model.setDraftText(model.subtitleDrafts()[index].id, text);
}

// One keystroke in the draft at `index` as the editor makes it.
void editorKeystroke(ProjectViewModel& model, std::size_t index, const std::string& text)
{
    // Both are copied before the write, since recordTextEdit() needs the text as it was and the
    // model no longer holds it after writeText().
    const auto id = model.subtitleDrafts()[index].id;
    const std::string old = model.subtitleDrafts()[index].text;
    writeText(model, index, text);
    model.recordTextEdit(id, old);
    model.updateReviewTokensAfterEdit(id, text);
}

void editorKeystroke(ProjectViewModel& model, int round)
{
    // Index 9,000 in the long project. The text alternates as in keystroke(), and the
    // three-argument overload does the edit.
    const std::size_t index = model.subtitleDrafts().size() / 2;
    const std::string old = model.subtitleDrafts()[index].text;
    editorKeystroke(model, index, round % 2 == 0 ? old + "s" : old.substr(0, old.size() - 1));
}

void BM_LongKeystrokeInARun(benchmark::State& state)
{
    auto& m = longMachine();
    auto model = m.model();
    int round = 0;
    editorKeystroke(*model, round++);
    benchsupport::timedLoop(state, "long keystroke", {}, [&] { editorKeystroke(*model, round++); });
}
BENCHMARK(BM_LongKeystrokeInARun)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_LongKeystrokeStartingARun(benchmark::State& state)
{
    auto& m = longMachine();
    auto model = m.model();
    int round = 0;
    benchsupport::timedLoop(
        state, "long first keystroke", [&] { m.clock.advance(std::chrono::seconds(3)); }, [&] { editorKeystroke(*model, round++); });
}
BENCHMARK(BM_LongKeystrokeStartingARun)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// A model with ten undo steps, each a typing run in another draft.
std::unique_ptr<ProjectViewModel> modelWithHistory(Machine& m)
{
    auto model = m.model();
    for (std::size_t step = 0; step < 10; ++step) {
        m.clock.advance(std::chrono::seconds(3));
        // Edits drafts 0, 1000 and so on up to 9000, so the list must hold more than 9,000 drafts;
        // the long machine fits, the ordinary one doesn't.
        const std::size_t index = step * 1000;
        editorKeystroke(*model, index, model->subtitleDrafts()[index].text + " typed");
    }
    return model;
}

void BM_LongUndo(benchmark::State& state)
{
    auto& m = longMachine();
    auto model = modelWithHistory(m);
    // Each redo puts back the step the previous undo took, so the history stays near its end
    // instead of running out after ten iterations. Only before the first undo is there nothing to
    // redo.
    benchsupport::timedLoop(
        state, "long undo", [&] { model->redo(); }, [&] { model->undo(); });
}
BENCHMARK(BM_LongUndo)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_LongRedo(benchmark::State& state)
{
    auto& m = longMachine();
    auto model = modelWithHistory(m);
    // The undo comes first because a redo needs an undone step. The pair leaves the model where it
    // was, so every iteration redoes the same edit.
    benchsupport::timedLoop(
        state, "long redo", [&] { model->undo(); }, [&] { model->redo(); });
}
BENCHMARK(BM_LongRedo)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_ReferenceLongListCopy(benchmark::State& state)
{
    auto& m = longMachine();
    const auto drafts = m.drafts();
    std::vector<SubtitleDraft> copy;
    benchsupport::timedLoop(
        state, "long list copy", [&] { copy.clear(); }, [&] { copy = drafts; });
}
BENCHMARK(BM_ReferenceLongListCopy)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

// In use, the arena and the large blocks glibc maps on their own alike.
double heapBytes()
{
    const auto info = mallinfo2();
    // Large blocks are mapped outside the arena and appear only in hblkhd, so leaving it out would
    // miss most of a long list or a 1 MB text.
    return static_cast<double>(info.uordblks + info.hblkhd);
}

void printSummary()
{
    auto& m = machine();
    // Read after machine() has built its words and phrases, so that they don't count towards the
    // list.
    const double empty = heapBytes();
    auto model = m.model();
    const double withList = heapBytes();
    const auto unknown = platform::UUID::random();
    for (int index = 0; index < 50; ++index) {
        // A random id matches no draft, so the list keeps its contents and the growth measured is
        // that of the 50 snapshots.
        model->deleteDraft(unknown);
    }
    const double withSnapshots = heapBytes();
    const double list = withList - empty;
    model.reset();

    // Ten edits, each of another draft of the long project to 1 MB of words,
    // each a new undo step; measured after one more step, which is when the
    // history takes the last one's draft.
    std::string megabyte;
    // Stops at the first word that reaches 1,000,000 bytes, about 127,000 words. The numbers
    // repeat after word999.
    for (int word = 0; megabyte.size() < 1'000'000; ++word) {
        megabyte += "word" + std::to_string(word % 1000) + " ";
    }
    auto& l = longMachine();
    auto longModel = l.model();
    constexpr int bigEdits = 10;
    const double beforeEdits = heapBytes();
    // Runs eleven times: edits 0 to 9 set the large text in drafts 0 to 9000, and the last adds
    // only "!" to draft 10,000.
    for (int edit = 0; edit <= bigEdits; ++edit) {
        l.clock.advance(std::chrono::seconds(3));
        const std::size_t index = static_cast<std::size_t>(edit) * 1000;
        editorKeystroke(*longModel, index, edit < bigEdits ? megabyte : longModel->subtitleDrafts()[index].text + "!");
    }
    // Divided by the ten large edits; the small eleventh step is spread over them.
    const double perEdit = (heapBytes() - beforeEdits) / bigEdits;
    const double beforeDraft = heapBytes();
    // Has to be a copy, not a reference, as the heap it takes is the figure. Draft 0 received the
    // large text in the first edit.
    const SubtitleDraft bigDraft = longModel->subtitleDrafts()[0];
    const double draftBytes = heapBytes() - beforeDraft;

    // Turns seconds into milliseconds. A key without a median, such as that of a benchmark left
    // out by a filter, prints as 0.
    const auto ms = [](const char* key) { return benchsupport::median(key).value_or(0) * 1e3; };
    std::printf("\nMedians:\n");
    std::printf("  %d drafts with tokens from %d words        %8.3f ms\n", wordCount / wordsPerDraft, wordCount, ms("drafts"));
    std::printf("  reference: the phrase splitter on them       %8.3f ms (%.1fx)\n", ms("splitter"),
                ms("drafts") / std::max(ms("splitter"), 1e-9));
    std::printf("  one keystroke within a typing run            %8.4f ms\n", ms("keystroke"));
    std::printf("  one keystroke starting a run (snapshot)      %8.4f ms\n", ms("first keystroke"));
    std::printf("  reference: a copy of the list                %8.4f ms\n", ms("list copy"));
    std::printf("  heap of the list (with the model)            %8.1f MB\n", list / 1e6);
    std::printf("  heap of 50 snapshots                         %8.1f MB (%.1fx the list)\n", (withSnapshots - withList) / 1e6,
                (withSnapshots - withList) / std::max(list, 1.0));
    std::printf("%d drafts:\n", longDraftCount);
    std::printf("  one keystroke within a typing run (editor)   %8.4f ms\n", ms("long keystroke"));
    std::printf("  one keystroke starting a run (editor)        %8.4f ms\n", ms("long first keystroke"));
    std::printf("  one undo                                     %8.4f ms\n", ms("long undo"));
    std::printf("  one redo                                     %8.4f ms\n", ms("long redo"));
    std::printf("  reference: a copy of the list                %8.3f ms\n", ms("long list copy"));
    std::printf("  heap added by a 1 MB text edit (undo step)   %8.1f MB (%.2fx the edited draft)\n", perEdit / 1e6,
                perEdit / std::max(draftBytes, 1.0));
    std::printf("  reference: the edited draft alone            %8.1f MB\n", draftBytes / 1e6);
}

} // namespace

int main(int argc, char** argv) { return velmora::app::bench::runUnderCoreApplication(argc, argv, printSummary); }
