// The review list of a long project, offscreen: 5,000 drafts of 4 words
// (20,000 words, a third of them doubtful). Painting one screen of the list,
// scrolling it by a page, toggling the doubtful-only filter (the relayout
// included) and one keystroke in the inline editor (the model's re-timing of
// the words included), each next to painting an empty QListView of the same
// size in the same run; and the heap of the list's rows against that of the
// drafts. Then a very long project, 18,000 drafts: a keystroke in the inline
// editor, an undo and a redo, each with the list's relayout and painting.
// Medians are printed at the end.

#include <benchmark/benchmark.h>

#include "ProjectSeams.hpp"
#include "TimedIterations.hpp"
#include "VelmoraSubtitlesApp/Project/ManualClock.hpp"
#include "VelmoraSubtitlesApp/Project/NullTimelinePreviewController.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleRowDelegate.hpp"

#include <QApplication>
#include <QImage>
#include <QListView>
#include <QScrollBar>
#include <QStringListModel>
#include <QTest>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace velmora;
using namespace velmora::app;

// Answers no for every font name, so the model's work here does not depend on the fonts installed
// on the machine.
class NoFonts final : public FontCatalog {
public:
    [[nodiscard]] bool hasFont(const std::string&, double) const override { return false; }
};

constexpr int draftCount = 5'000;
constexpr int longDraftCount = 18'000;
constexpr int wordsPerDraft = 4;

// The word counter runs on across drafts, so texts repeat every 10 words and doubt every 3. Draft
// 0 reads "we went home after" with words 0 and 3 doubtful; draft 1 holds words 4 to 7, with only
// word 6 doubtful. Any four words in a row include a multiple of three, so each draft has at least
// one doubtful word.
std::vector<SubtitleDraft> longProject(int count)
{
    static const char* const texts[] = {"we", "went", "home", "after", "the", "long", "meeting", "yesterday,", "and", "then."};
    std::vector<SubtitleDraft> drafts;
    drafts.reserve(count);
    int word = 0;
    for (int index = 0; index < count; ++index) {
        SubtitleDraft draft;
        draft.id = platform::UUID::random();
        // Drafts start 1.6 s apart and last 1.5 s, which leaves a gap of 0.1 s and no overlap:
        // draft 1 runs from 1.6 to 3.1.
        draft.start = index * 1.6;
        draft.end = draft.start + 1.5;
        for (int each = 0; each < wordsPerDraft; ++each, ++word) {
            const bool doubtful = word % 3 == 0;
            const std::string text = texts[word % 10];
            draft.text += (each == 0 ? std::string() : std::string(" ")) + text;
            WordReviewToken token;
            token.id = platform::UUID::random();
            token.text = text;
            token.probability = doubtful ? 0.4F : 0.9F;
            token.severity = doubtful ? WordReviewSeverity::critical : WordReviewSeverity::normal;
            token.reason = "уверенность Whisper";
            draft.reviewTokens.push_back(token);
            // Words start 0.375 s apart and last 0.3 s, so the fourth ends 1.425 s into the draft,
            // inside its 1.5 s.
            const double start = draft.start + each * 0.375;
            draft.words.emplace_back(text, start, start + 0.3, token.probability);
        }
        drafts.push_back(std::move(draft));
    }
    return drafts;
}

// Bytes in use as glibc's malloc counts them for the whole process. A single reading says little;
// the callers subtract two readings taken around the allocation they measure.
double heapBytes() { return static_cast<double>(mallinfo2().uordblks); }

// The model, its services and the widgets of one project size. Member order matters: the services
// come before the model, the model before the card, and emptyModel before the view that shows it.
// Destruction runs the other way, so each user goes before what it uses.
struct Machine {
    ManualClock clock{std::chrono::system_clock::time_point(std::chrono::hours(24 * 365 * 56))};
    bench::NoPasteboard pasteboard;
    bench::NoDesktop desktop;
    NoFonts fonts;
    std::shared_ptr<SettingsStore> settings = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), settings};
    std::unique_ptr<ProjectViewModel> model;
    std::unique_ptr<ReviewCard> card;
    QStringListModel emptyModel;
    std::unique_ptr<QListView> empty;
    QImage canvas;
    double draftsHeap = 0;
    // The undo and redo cases' ten steps, made once; the keystroke cases leave steps of their own.
    bool historyMade = false;
    double rowsHeap = 0;
    std::size_t rowsCount = 0;

    explicit Machine(int drafts = draftCount)
    {
        model = std::make_unique<ProjectViewModel>(ProjectViewModelServices{
            .settings = settings,
            .localizer = localizer,
            .clock = clock,
            .preview = std::make_unique<NullTimelinePreviewController>(),
            .pasteboard = pasteboard,
            .desktop = desktop,
            .fonts = fonts,
            .sessionLogFile = std::nullopt,
            .settingsWriteDelay = std::chrono::milliseconds(0),
        });
        // The second reading comes before the drafts are handed to the model, so the difference
        // covers the generated drafts and nothing the model allocates for them.
        const double before = heapBytes();
        auto made = longProject(drafts);
        draftsHeap = heapBytes() - before;
        model->setSubtitleDrafts(std::move(made));
        {
            // A list model made only to be measured. The second reading is taken while it is
            // alive, and the block ends its life before the card is built.
            const double rowsBefore = heapBytes();
            SubtitleListModel rows(*model);
            rowsHeap = heapBytes() - rowsBefore;
            rowsCount = static_cast<std::size_t>(rows.rowCount());
        }
        card = std::make_unique<ReviewCard>(*model, ReviewCard::TrackEvent{});
        card->resize(660, 800);
        card->show();
        // Lets the shown card finish its layout, because the viewport size read next sets the size
        // of both the reference list and the canvas.
        QApplication::processEvents();
        const QSize viewport = card->list().viewport()->size();
        empty = std::make_unique<QListView>();
        empty->setModel(&emptyModel);
        // A frame would take its width from the viewport; without it the empty list paints the
        // same area as the review list.
        empty->setFrameShape(QFrame::NoFrame);
        empty->resize(viewport);
        empty->show();
        QApplication::processEvents();
        canvas = QImage(viewport, QImage::Format_ARGB32_Premultiplied);
    }

    // Renders straight into the shared canvas within the call, so the painting falls inside the
    // timed body instead of waiting for a paint event.
    void paint(QWidget& viewport) { viewport.render(&canvas); }
};

// Made on first use, gone before the application: widgets must not outlive it.
std::unique_ptr<Machine>& machineInstance()
{
    static std::unique_ptr<Machine> instance;
    return instance;
}

Machine& machine()
{
    // The first caller pays for the whole construction, so the benchmarks call this before their
    // timed loop. A QApplication must already exist, as the constructor makes widgets.
    if (!machineInstance()) machineInstance() = std::make_unique<Machine>();
    return *machineInstance();
}

std::unique_ptr<Machine>& longMachineInstance()
{
    static std::unique_ptr<Machine> instance;
    return instance;
}

// A second, separate project of 18,000 drafts, built only when a long case asks for it; a run
// filtered to the other cases never makes it.
Machine& longMachine()
{
    if (!longMachineInstance()) longMachineInstance() = std::make_unique<Machine>(longDraftCount);
    return *longMachineInstance();
}

void BM_ReferenceEmptyListPaint(benchmark::State& state)
{
    auto& m = machine();
    benchsupport::timedLoop(state, "empty paint", {}, [&] { m.paint(*m.empty->viewport()); });
}
BENCHMARK(BM_ReferenceEmptyListPaint)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_PaintOneScreen(benchmark::State& state)
{
    auto& m = machine();
    benchsupport::timedLoop(state, "screen", {}, [&] { m.paint(*m.card->list().viewport()); });
}
BENCHMARK(BM_PaintOneScreen)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ScrollAPage(benchmark::State& state)
{
    auto& m = machine();
    QScrollBar* bar = m.card->list().verticalScrollBar();
    bar->setValue(bar->maximum() / 2);
    int direction = 1;
    benchsupport::timedLoop(state, "page scroll", {}, [&] {
        // Turns round when a full page no longer fits on either side. With a maximum of 1000 and a
        // page of 110, scrolling up from 500 reaches 940; 1050 would pass the end, so the next
        // step goes back to 830. Each step thus moves a whole page and is not clamped at an end.
        if (bar->value() + bar->pageStep() > bar->maximum() || bar->value() - bar->pageStep() < 0) direction = -direction;
        bar->setValue(bar->value() + direction * bar->pageStep());
        m.paint(*m.card->list().viewport());
    });
}
BENCHMARK(BM_ScrollAPage)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_ToggleFilter(benchmark::State& state)
{
    auto& m = machine();
    auto& list = m.card->list();
    benchsupport::timedLoop(state, "filter", {}, [&] {
        // Each pass flips the current state, so the median mixes switching the filter on and
        // switching it off.
        m.model->setShowOnlyUncertain(!m.model->showOnlyUncertain());
        // The relayout the view postponed, then the screen.
        (void)list.visualRect(list.model()->index(0, 0));
        m.paint(*list.viewport());
    });
    // The other cases share this machine and expect the full list.
    m.model->setShowOnlyUncertain(false);
}
BENCHMARK(BM_ToggleFilter)->UseManualTime()->Iterations(40)->Unit(benchmark::kMillisecond);

// Opens the inline editor on the middle draft, index 2500 of 5,000 or 9000 of 18,000, and times
// single keystrokes in it under the given key.
void typeInTheMiddle(benchmark::State& state, Machine& m, const std::string& key)
{
    auto& list = m.card->list();
    const auto& middle = m.model->subtitleDrafts()[m.model->subtitleDrafts().size() / 2];
    m.model->setSelectedDraftID(middle.id);
    m.model->setEditingDraftID(middle.id);
    QApplication::processEvents();
    SubtitleTextEditor* editor = m.card->delegate().editor();
    // Without an editor there is nothing to type into; the case is then reported as an error and
    // no median is recorded by this call.
    if (editor == nullptr) {
        state.SkipWithError("no editor");
        return;
    }
    int round = 0;
    benchsupport::timedLoop(state, key, {}, [&] {
        // Even rounds type a letter and odd rounds delete it, so the text is back to its start
        // after every two rounds and does not grow over the run. The median covers both kinds of
        // keystroke.
        if (round++ % 2 == 0) {
            QTest::keyClick(editor, Qt::Key_S);
        } else {
            QTest::keyClick(editor, Qt::Key_Backspace);
        }
        m.paint(*list.viewport());
    });
    m.model->setEditingDraftID(std::nullopt);
}

void BM_Keystroke(benchmark::State& state) { typeInTheMiddle(state, machine(), "keystroke"); }
BENCHMARK(BM_Keystroke)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

void BM_LongKeystroke(benchmark::State& state) { typeInTheMiddle(state, longMachine(), "long keystroke"); }
BENCHMARK(BM_LongKeystroke)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

// Ten undo steps, each a change of another draft's text as the editor makes it.
void makeHistory(Machine& m)
{
    // exchange sets the flag and returns its old value, so whichever of the undo and redo cases
    // runs second reuses the steps already made.
    if (std::exchange(m.historyMade, true)) return;
    for (std::size_t step = 0; step < 10; ++step) {
        m.clock.advance(std::chrono::seconds(3));
        // Touches drafts 0, 1000 and so on up to 9000, so the project needs more than 9,000
        // drafts; the long machine has them, the ordinary one does not.
        const std::size_t index = step * 1000;
        const auto id = m.model->subtitleDrafts()[index].id;
        // Copied before the edit, because recordTextEdit needs the old text after setDraftText has
        // replaced it.
        const std::string old = m.model->subtitleDrafts()[index].text;
        m.model->setDraftText(id, old + " typed");
        m.model->recordTextEdit(id, old);
        m.model->updateReviewTokensAfterEdit(id, old + " typed");
    }
    // Handles what the edits have queued, so that it does not land in the first timed pass.
    QApplication::processEvents();
}

// An undo or a redo, the relayout it starts and the screen.
void history(benchmark::State& state, const std::string& key, bool undo)
{
    auto& m = longMachine();
    auto& list = m.card->list();
    makeHistory(m);
    benchsupport::timedLoop(
        state, key,
        [&] {
            // Untimed preparation: takes the opposite step, so that the timed one has something to
            // act on. The same history step therefore goes back and forth, and ten steps are
            // enough for 50 iterations.
            undo ? m.model->redo() : m.model->undo();
            (void)list.visualRect(list.model()->index(0, 0));
            // Finishes the work the opposite step has queued, which would otherwise be charged to
            // the timed step.
            QApplication::processEvents();
        },
        [&] {
            undo ? m.model->undo() : m.model->redo();
            (void)list.visualRect(list.model()->index(0, 0));
            m.paint(*list.viewport());
        });
}

void BM_LongUndo(benchmark::State& state) { history(state, "long undo", true); }
BENCHMARK(BM_LongUndo)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void BM_LongRedo(benchmark::State& state) { history(state, "long redo", false); }
BENCHMARK(BM_LongRedo)->UseManualTime()->Iterations(50)->Unit(benchmark::kMillisecond);

void printSummary()
{
    // Builds the ordinary machine if no case in this run did, since the viewport size and the heap
    // figures are read from it.
    auto& m = machine();
    // Medians are in seconds and become milliseconds here. A case that did not run has no median
    // and prints as 0.
    const auto ms = [](const char* key) { return benchsupport::median(key).value_or(0) * 1e3; };
    const double reference = ms("empty paint");
    const auto row = [&](const char* title, const char* key) {
        // The floor keeps the division defined when the reference is 0. A 4 ms case against a 0.5
        // ms reference prints as 8.0x.
        std::printf("  %-44s %8.3f ms (%.1fx the empty list)\n", title, ms(key), ms(key) / std::max(reference, 1e-9));
    };
    std::printf("\nMedians (%d drafts, %d words, list viewport %dx%d):\n", draftCount, draftCount * wordsPerDraft,
                m.card->list().viewport()->width(), m.card->list().viewport()->height());
    std::printf("  reference: painting an empty QListView       %8.3f ms\n", reference);
    row("painting one screen of the list", "screen");
    row("scrolling by a page and painting", "page scroll");
    row("toggling the filter, relayout and painting", "filter");
    row("one keystroke in the editor and painting", "keystroke");
    std::printf("%d drafts, the same reference:\n", longDraftCount);
    row("one keystroke in the editor and painting", "long keystroke");
    row("one undo, the relayout and painting", "long undo");
    row("one redo, the relayout and painting", "long redo");
    // These heap figures belong to the 5,000-draft project, although they are printed after the
    // rows of the long one. MB here means a million bytes.
    std::printf("  heap of the drafts                           %8.2f MB\n", m.draftsHeap / 1e6);
    std::printf("  heap of the list's rows (%zu rows)          %8.3f MB (%.4fx the drafts)\n", m.rowsCount, m.rowsHeap / 1e6,
                m.rowsHeap / std::max(m.draftsHeap, 1.0));
}

} // namespace

int main(int argc, char** argv)
{
    // Qt reads this variable while QApplication is constructed, so it must be set first. A
    // platform already chosen in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    // Applied before any benchmark runs, so the widgets, which are made on first use, are created
    // with the theme in place.
    Theme::apply(application);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // Must come before the resets below: it reads the ordinary machine, and would build a new one
    // if it were gone.
    printSummary();
    std::fflush(stdout);
    machineInstance().reset();
    longMachineInstance().reset();
    return 0;
}
