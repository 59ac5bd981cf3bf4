// The drafts of a long project: 20,000 recognised words in 5,000 drafts.
// Making the drafts with their review tokens (hunspell en_US, one word in ten
// doubtful enough for the dictionary) against the phrase splitter that makes
// the phrases they come from; one keystroke within a typing run and one that
// starts a run (and so copies the list into a snapshot) against a copy of the
// list; the heap that 50 snapshots hold against the list itself. Medians are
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

class NoFonts final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string&, double) const override { return false; }
};

constexpr int wordCount = 20'000;
constexpr int wordsPerDraft = 4;

std::vector<SpokenWord> recognisedWords()
{
    static const char* const texts[] = {"we", "went", "home", "after", "the", "long", "meeting", "yesterday,", "and", "then."};
    std::vector<SpokenWord> words;
    for (int index = 0; index < wordCount; ++index) {
        const double start = index * 0.4;
        words.emplace_back(texts[index % 10], start, start + 0.3, index % 10 == 3 ? 0.5F : 0.9F);
    }
    return words;
}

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
        phrase.start = phrase.words.front().start;
        phrase.end = phrase.words.back().end;
        phrases.push_back(std::move(phrase));
    }
    return phrases;
}

struct Machine {
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    NoPasteboard pasteboard;
    NoDesktop desktop;
    NoFonts fonts;
    HunspellSpellChecker checker;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), settings};
    std::vector<SpokenWord> words = recognisedWords();
    std::vector<SubtitlePhrase> phrases = phrasesOf(words);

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
    static Machine instance;
    return instance;
}

void BM_MakeDrafts(benchmark::State& state)
{
    auto& m = machine();
    std::vector<SubtitleDraft> drafts;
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
    const std::size_t index = model.subtitleDrafts().size() / 2;
    const auto& draft = model.subtitleDrafts()[index];
    const auto id = draft.id;
    const std::string old = draft.text;
    const std::string text = round % 2 == 0 ? old + "s" : old.substr(0, old.size() - 1);
    model.recordTextEdit(id, old);
    model.updateReviewTokensAfterEdit(id, text);
}

void BM_KeystrokeInARun(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.model();
    int round = 0;
    keystroke(*model, round++);
    benchsupport::timedLoop(state, "keystroke", {}, [&] { keystroke(*model, round++); });
}
BENCHMARK(BM_KeystrokeInARun)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_KeystrokeStartingARun(benchmark::State& state)
{
    auto& m = machine();
    auto model = m.model();
    int round = 0;
    benchsupport::timedLoop(
        state, "first keystroke", [&] { m.clock.advance(std::chrono::seconds(3)); }, [&] { keystroke(*model, round++); });
}
BENCHMARK(BM_KeystrokeStartingARun)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

void BM_ReferenceListCopy(benchmark::State& state)
{
    auto& m = machine();
    const auto drafts = m.drafts();
    std::vector<SubtitleDraft> copy;
    benchsupport::timedLoop(
        state, "list copy", [&] { copy.clear(); }, [&] { copy = drafts; });
}
BENCHMARK(BM_ReferenceListCopy)->UseManualTime()->Iterations(200)->Unit(benchmark::kMicrosecond);

double heapBytes() { return static_cast<double>(mallinfo2().uordblks); }

void printSummary()
{
    auto& m = machine();
    const double empty = heapBytes();
    auto model = m.model();
    const double withList = heapBytes();
    const auto unknown = platform::UUID::random();
    for (int index = 0; index < 50; ++index) {
        model->deleteDraft(unknown);
    }
    const double withSnapshots = heapBytes();
    const double list = withList - empty;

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
}

} // namespace

int main(int argc, char** argv) { return velmora::app::bench::runUnderCoreApplication(argc, argv, printSummary); }
