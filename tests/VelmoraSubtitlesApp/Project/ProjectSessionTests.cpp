/*
 * Drives a real project model through loading, resetting, regenerating and choosing an FCPXML
 * file, and checks its fields, log lines, analytics events and callbacks. SetUp writes a readable
 * project and builds the model on the lifecycle fixture, and the tests then seed private state
 * through `Access` so that a change can be seen. A load reads on a worker and finishes through the
 * event loop, so tests pump events before looking at results, and drain both the tasks and the
 * loop before claiming that something did not happen. Two helper readers hold a document's read
 * open, which makes races between a running read and a newer load, a reset or the model's end
 * repeatable.
 */
#include "VelmoraSubtitlesApp/Project/ProjectSession.hpp"

#include "Platform/Foundation/CancellationError.hpp"
#include "VelmoraCore/FCPXMLDocument.hpp"
#include "VelmoraCore/FCPXMLError.hpp"
#include "VelmoraSubtitlesApp/L10n.hpp"
#include "tests/Support/InterviewProject.hpp"
#include "tests/Support/RussianLocale.hpp"
#include "tests/VelmoraSubtitlesApp/Project/LifecycleTestSupport.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <stop_token>
#include <thread>
#include <utility>

namespace velmora::app {
namespace {

namespace fs = std::filesystem;
using projecttest::logged;
using projecttest::logTexts;
using testing::ElementsAre;
using Access = ProjectLifecycleTestAccess;

using testsupport::interviewProject;

// Replaces whatever the file held and makes the folders above it first, so a test can name a path
// inside a bundle that does not exist yet.
void write(const fs::path& path, const std::string& text)
{
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// `text` with its first `from` replaced by `to`.
std::string edited(std::string text, const std::string& from, const std::string& to)
{
    // A missing `from` fails the test but does not stop it: the text comes back unchanged and the
    // failure names what was sought. Without that check a row meant to be broken would silently
    // hold a good document.
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
}

// The id is random, so two drafts with the same text are still told apart by their ids.
SubtitleDraft draft(const std::string& text)
{
    SubtitleDraft draft;
    draft.id = platform::UUID::random();
    draft.text = text;
    return draft;
}

// Holds one model per test, with a readable project on disk but not yet loaded. The three counters
// tell how often the model called back into the window's side.
class ProjectSessionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The media file exists but is no movie: these tests need its path to resolve, not its
        // content to play.
        media = fixture.folder / "media" / "a.mov";
        write(media, "not really a movie");
        good = fixture.folder / "Интервью.fcpxml";
        write(good, interviewProject(media));
        model = fixture.makeModel();
        // A test that sets its own loaded callback replaces this one and has to count by itself.
        model->setOnProjectLoaded([this] { ++loadedCalls; });
        model->setOnReset([this] { ++resetCalls; });
        model->setOnWorkspaceCollapse([this] { ++collapseCalls; });
    }

    // Loads and lets the two tasks it starts run.
    void load(const fs::path& url)
    {
        // Taken before the load, so that a discovery which has run by the time `loadProject`
        // returns still counts as new.
        const int discoveries = fixture.discovery.calls();
        ASSERT_TRUE(projecttest::loadProject(*model, url));
        // A refused load starts neither the preview nor the discovery, so waiting for them here
        // would run into the time limit.
        if (!model->errorMessage()) {
            ASSERT_TRUE(projecttest::processEventsUntil([&] { return fixture.discovery.calls() > discoveries; }));
            // The order matters: first the workers finish and post their results, then the event
            // loop delivers them. The other way round, a result posted late would stay in the
            // queue.
            model->tasks().waitUntilIdle();
            QCoreApplication::processEvents();
        }
    }
    // Keeps the two events these tests are about, in the order sent, so that other analytics do
    // not disturb the comparisons.
    [[nodiscard]] std::vector<std::string> importEvents()
    {
        std::vector<std::string> events;
        for (const auto& event : fixture.events()) {
            if (event == "project_import" || event == "regenerate") {
                events.push_back(event);
            }
        }
        return events;
    }

    // Declared before the model and therefore destroyed after it: the model works with the
    // fixture's preview, dialog and folders until its own end.
    projecttest::LifecycleFixture fixture;
    std::unique_ptr<ProjectViewModel> model;
    fs::path media;
    fs::path good;
    int loadedCalls = 0;
    int resetCalls = 0;
    int collapseCalls = 0;
};

TEST_F(ProjectSessionTest, LoadingAFileFillsTheProjectAndStartsThePreviewAndTheModel)
{
    // Leftovers of an earlier project. Each has to be gone after the load, which a fresh model
    // could not show.
    Access::setDrafts(*model, {draft("старый")});
    Access::setOutput(*model, "/old.fcpxmld");
    model->setTitlesCopied(true);
    // A Russian desktop's locale, which Qt sets for the process, must not turn the log's point into a comma.
    const testsupport::RussianLocale russian;
    load(good);

    EXPECT_EQ(model->inputURL(), good);
    EXPECT_FALSE(model->outputURL());
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->summary()->sequenceName, "Интервью");
    EXPECT_EQ(model->summary()->assetCount, 3);
    // The tolerance tells the document's own frame duration from the fallback of 1/30 s: 0.0333667
    // and 0.0333333 differ by about 3.3e-5, far more than 1e-7.
    EXPECT_NEAR(model->sequenceFrameDuration(), 0.0333667, 1e-7);
    EXPECT_TRUE(model->subtitleDrafts().empty());
    EXPECT_FALSE(model->titlesCopied());
    EXPECT_EQ(model->editorStage(), EditorStage::settings);
    EXPECT_EQ(model->status(), "Проект загружен");
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(loadedCalls, 1);
    const auto texts = logTexts(*model);
    EXPECT_TRUE(logged(*model, "Получен объект: Интервью.fcpxml"));
    EXPECT_TRUE(logged(*model, "Проект «Интервью»: 3 клипа, 12.50 с"));
    EXPECT_THAT(importEvents(), ElementsAre("project_import"));
    ASSERT_EQ(fixture.preview->prepared.size(), 1U);
    // The expected slices come from a second, direct parse of the same file, so the test holds
    // without listing them.
    EXPECT_EQ(fixture.preview->prepared.front(), FCPXMLDocument(good).directlyResolvableMediaSlices());
    EXPECT_EQ(fixture.discovery.calls(), 1);
}

// The document is read on a worker: the window stays responsive while a big
// one parses, and the project arrives through the event loop in one piece.
TEST_F(ProjectSessionTest, TheProjectArrivesThroughTheEventLoop)
{
    bool ended = false;
    model->load(good, [&ended] { ended = true; });
    // Nothing has pumped the event loop yet, so even a read that is already over on its worker
    // cannot have been applied. The line naming the received file is the exception: it is written
    // at once.
    EXPECT_FALSE(ended);
    EXPECT_FALSE(model->inputURL());
    EXPECT_FALSE(model->summary());
    EXPECT_EQ(loadedCalls, 0);
    EXPECT_EQ(logTexts(*model).back(), "Получен объект: Интервью.fcpxml");

    // Copied inside the callback, because the tasks a load starts may log more lines before the
    // test looks.
    std::vector<std::string> linesAtCallback;
    model->setOnProjectLoaded([&] {
        ++loadedCalls;
        // The fields and the summary line come before the window is told.
        EXPECT_EQ(model->inputURL(), good);
        EXPECT_EQ(model->status(), "Проект загружен");
        linesAtCallback = logTexts(*model);
    });
    ASSERT_TRUE(projecttest::processEventsUntil([&ended] { return ended; }));
    EXPECT_EQ(loadedCalls, 1);
    ASSERT_TRUE(model->summary());
    EXPECT_EQ(model->summary()->sequenceName, "Интервью");
    // Fatal on purpose: the next check steps back two lines from the end, which a shorter log does
    // not have.
    ASSERT_GE(linesAtCallback.size(), 2U);
    EXPECT_THAT(std::vector(linesAtCallback.end() - 2, linesAtCallback.end()),
                ElementsAre("Получен объект: Интервью.fcpxml", "Проект «Интервью»: 3 клипа, 12.50 с"));
    // The end of the load does not mean that the preview has its slices; they come from a later
    // task and need a wait of their own.
    ASSERT_TRUE(projecttest::processEventsUntil([this] { return fixture.preview->prepared.size() == 1; }));
}

// A load started while another still reads wins; the first one is dropped.
TEST_F(ProjectSessionTest, ASecondLoadDuringAFirstWins)
{
    const auto other = fixture.folder / "Другой.fcpxml";
    std::string text = interviewProject(media);
    // The first occurrence is enough: it changes the sequence name the summary shows, which tells
    // the two projects apart in the checks below.
    text.replace(text.find("Интервью"), std::string("Интервью").size(), "Другой");
    write(other, text);

    bool firstEnded = false;
    model->load(good, [&firstEnded] { firstEnded = true; });
    ASSERT_TRUE(projecttest::loadProject(*model, other));
    // The load that lost still calls its completion, so a caller waiting for it is not left
    // hanging.
    EXPECT_TRUE(firstEnded);
    model->tasks().waitUntilIdle();
    ASSERT_TRUE(projecttest::processEventsUntil([this] { return fixture.preview->prepared.size() == 1; }));
    // One more turn of the loop gives a late result of the first load its chance to arrive;
    // without it, the checks for a single load and no first summary line could pass too early.
    QCoreApplication::processEvents();

    EXPECT_EQ(model->inputURL(), other);
    EXPECT_EQ(model->summary()->sequenceName, "Другой");
    EXPECT_EQ(loadedCalls, 1);
    EXPECT_THAT(importEvents(), ElementsAre("project_import"));
    EXPECT_EQ(fixture.preview->prepared.size(), 1U);
    EXPECT_FALSE(logged(*model, "Проект «Интервью»: 3 клипа, 12.50 с"));
    EXPECT_TRUE(logged(*model, "Проект «Другой»: 3 клипа, 12.50 с"));
}

// A read of one document that blocks until the test lets it go, as the read
// of a document near the size limit takes seconds. Shared with the read,
// which may outlive the model.
class HeldRead {
public:
    explicit HeldRead(fs::path held) : held_(std::move(held)) {}

    // Blocks for the held path alone; any other document is read at once, which lets a newer load
    // overtake. The lock ends with the inner block, so the parse itself runs without it. If the
    // release came first, the wait returns immediately.
    FCPXMLDocument read(const fs::path& url)
    {
        if (url == held_) {
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return released_; });
        }
        return FCPXMLDocument(url);
    }
    void waitUntilStarted()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    // Lets the read go on, at once or, unless `stop` comes first, after `delay`.
    void release(std::chrono::seconds delay = {}, const std::stop_token& stop = {})
    {
        // An interruptible sleep: the predicate is never true, so only the delay or the stop ends
        // it. With the defaults the delay is zero and the empty token never reports a stop, so the
        // read is released at once. When the stop came first, the read stays held.
        std::unique_lock lock(mutex_);
        changed_.wait_for(lock, stop, delay, [] { return false; });
        if (!stop.stop_requested()) {
            released_ = true;
            changed_.notify_all();
        }
    }
    [[nodiscard]] bool released()
    {
        const std::lock_guard lock(mutex_);
        return released_;
    }

private:
    // Constant after construction, so `read` may compare it without taking the mutex.
    const fs::path held_;
    std::mutex mutex_;
    // The `_any` variant is needed because the plain condition variable has no wait that takes a
    // stop token.
    std::condition_variable_any changed_;
    bool started_ = false;
    bool released_ = false;
};

// Quitting destroys the model; a read nobody waits for any more (the load
// running at quit, or one a newer load took over) must not hold it up. The
// read goes on until its next check, in the fixture's UnwaitedWork.
TEST_F(ProjectSessionTest, TheModelsEndDoesNotWaitForAReadNobodyNeeds)
{
    const auto large = fixture.folder / "Большой.fcpxml";
    write(large, interviewProject(media));
    for (const bool superseded : {false, true}) {
        SCOPED_TRACE(superseded ? "a newer load took over" : "the load still reading");
        auto held = std::make_shared<HeldRead>(large);
        // Lets the read go when the round ends, also when a failed assertion leaves the test
        // early. Otherwise its worker would wait for a release that never comes.
        const struct Release {
            HeldRead& read;
            ~Release() { read.release(); }
        } releaseAtTheEnd{*held};
        // The stop token is dropped deliberately: this read cannot be talked into ending, so the
        // model can finish early only by not waiting for it. The captured shared pointer keeps the
        // held read alive past the model.
        fixture.readProject = [held](const fs::path& url, std::stop_token) { return held->read(url); };
        auto quitting = fixture.makeModel();
        bool ended = false;
        quitting->load(large, [&ended] { ended = true; });
        // Makes sure the read is really under way; a model destroyed before its worker began would
        // prove nothing.
        held->waitUntilStarted();
        if (superseded) {
            ASSERT_TRUE(projecttest::loadProject(*quitting, good));
            EXPECT_TRUE(ended);
            EXPECT_EQ(quitting->inputURL(), good);
        }
        {
            // Only this lets the read go if the model's end waits for it.
            const std::jthread rescue([held](std::stop_token stop) { held->release(std::chrono::seconds(20), stop); });
            // If this waited for the read, the rescue would free it after 20 s and `released`
            // would be true. If it does not, leaving the block asks the rescue to stop, which
            // wakes and joins it at once without releasing anything.
            quitting.reset();
            EXPECT_FALSE(held->released()) << "the model's end waited for the read";
        }
        // A load taken over by a newer one has reported its end; one cut off by the model's
        // destruction never calls back.
        EXPECT_EQ(ended, superseded);
    }
}

// A read of one document that waits until it is told to stop (should that
// never come, for 20 s), then reads it with the token it was given.
class ReadUntilStopped {
public:
    explicit ReadUntilStopped(fs::path held) : held_(std::move(held)) {}

    FCPXMLDocument read(const fs::path& url, const std::stop_token& stop)
    {
        // Other documents are read straight away but keep their token, so they stay cancellable.
        if (url != held_) {
            return FCPXMLDocument(url, FCPXMLDocument::maximumNodes, stop);
        }
        // Marks the end on every way out, the exception included, so that `outcome` cannot wait
        // forever.
        struct Ended {
            ReadUntilStopped& read;
            ~Ended()
            {
                const std::lock_guard lock(read.mutex_);
                read.ended_ = true;
                read.changed_.notify_all();
            }
        } ended{*this};
        {
            // The block around this lock has to close before the function returns: the destructor
            // of `ended` takes the same mutex, which is not recursive. It also keeps the parse out
            // of the lock.
            std::unique_lock lock(mutex_);
            started_ = true;
            changed_.notify_all();
            changed_.wait_for(lock, stop, std::chrono::seconds(20), [] { return false; });
            // Tells the two ways the wait can end apart: true for a stop, false when the 20 s ran
            // out.
            told_ = stop.stop_requested();
        }
        // The parse gets a token that is already stopped, so the document itself has to notice it
        // and throw.
        try {
            return FCPXMLDocument(url, FCPXMLDocument::maximumNodes, stop);
        } catch (const platform::CancellationError&) {
            // Written without the lock, yet `outcome` reads it in order: `ended` takes the mutex
            // after this write, and `outcome` reads only after seeing `ended_` under that mutex.
            cancelled_ = true;
            // Passed on, so that the model meets the cancellation just as it would from its own
            // reader.
            throw;
        }
    }
    void waitUntilStarted()
    {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return started_; });
    }
    // Whether the read was told to stop, and its document's parse ended cancelled.
    [[nodiscard]] std::pair<bool, bool> outcome()
    {
        // Blocks until the read has returned or thrown, so both flags are final.
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return ended_; });
        return {told_, cancelled_};
    }

private:
    const fs::path held_;
    std::mutex mutex_;
    std::condition_variable_any changed_;
    bool started_ = false;
    bool ended_ = false;
    bool told_ = false;
    bool cancelled_ = false;
};

// A read that a newer load took over, or that a reset put away, is told to
// stop: its parse ends there instead of building a tree nobody takes.
TEST_F(ProjectSessionTest, AReadNobodyWaitsForIsToldToStop)
{
    const auto large = fixture.folder / "Большой.fcpxml";
    // A name of its own, so that a summary line of this document cannot be mistaken for one of the
    // project that replaced it.
    write(large, edited(interviewProject(media), "Интервью", "Большой"));
    for (const bool superseded : {true, false}) {
        SCOPED_TRACE(superseded ? "a newer load took over" : "reset");
        const auto held = std::make_shared<ReadUntilStopped>(large);
        fixture.readProject = [held](const fs::path& url, std::stop_token stop) { return held->read(url, stop); };
        auto loading = fixture.makeModel();
        loading->load(large);
        held->waitUntilStarted();
        if (superseded) {
            ASSERT_TRUE(projecttest::loadProject(*loading, good));
            EXPECT_EQ(loading->inputURL(), good);
        } else {
            loading->reset();
        }
        // Told to stop, and the parse ended by it. A read nobody told would come back after 20 s
        // with false for both.
        EXPECT_EQ(held->outcome(), std::make_pair(true, true));
        // Lets the cancelled read's result reach the model, if it is going to, before the checks
        // that it left no trace.
        loading->tasks().waitUntilIdle();
        QCoreApplication::processEvents();
        EXPECT_FALSE(logged(*loading, "Проект «Большой»: 3 клипа, 12.50 с"));
        EXPECT_EQ(loading->inputURL(), superseded ? std::optional(good) : std::nullopt);
        // A cancelled read is not an error the user should see.
        EXPECT_FALSE(loading->errorMessage());
    }
}

// While a project is read the windows show that something is loading, until
// the load ends whichever way.
TEST_F(ProjectSessionTest, LoadingHoldsFromTheLoadsStartToItsEnd)
{
    const auto corrupt = fixture.folder / "corrupt.fcpxml";
    write(corrupt, "<fcpxml version=\"1.11\"><resources>");
    std::vector<bool> seen;
    // Records the value at each signal, so a repeated or missing change shows in the list and not
    // just the final state.
    QObject::connect(model.get(), &ProjectViewModel::isLoadingChanged, [this, &seen] { seen.push_back(model->isLoading()); });

    const struct Row {
        const char* name;
        fs::path url;
        bool refused;
    } rows[] = {{"applied", good, false}, {"refused", corrupt, true}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        seen.clear();
        bool ended = false;
        model->load(row.url, [&ended] { ended = true; });
        EXPECT_TRUE(model->isLoading());
        ASSERT_TRUE(projecttest::processEventsUntil([&ended] { return ended; }));
        EXPECT_FALSE(model->isLoading());
        // Exactly one rise and one fall, for the refused document as for the applied one.
        EXPECT_EQ(seen, (std::vector<bool>{true, false}));
        EXPECT_EQ(model->errorMessage().has_value(), row.refused);
        // Clears the refused document's message before the steps that follow.
        model->setErrorMessage(std::nullopt);
    }

    // Another extension reads nothing; a reset ends the read still running.
    seen.clear();
    // This file was never written: the extension alone turns it away, before anything is opened,
    // so loading never begins and no signal is sent.
    model->load(fixture.folder / "notes.txt");
    EXPECT_FALSE(model->isLoading());
    EXPECT_TRUE(seen.empty());
    model->load(good);
    model->reset();
    EXPECT_FALSE(model->isLoading());
    // The event loop does not run between the load and the reset, so the fall has to come from the
    // reset itself.
    EXPECT_EQ(seen, (std::vector<bool>{true, false}));
}

TEST_F(ProjectSessionTest, ABundleAnUpperCaseNameAndASequenceWithoutFrameDurationLoad)
{
    const auto bundle = fixture.folder / "Интервью.fcpxmld";
    // The `false` leaves the frame duration out of the document; the bundle is a plain folder with
    // the document inside.
    write(bundle / "Info.fcpxml", interviewProject(media, false));
    load(bundle);
    // The model keeps the bundle the user chose, not the `Info.fcpxml` within it.
    EXPECT_EQ(model->inputURL(), bundle);
    // Without a frame duration in the document the model falls back to thirty frames per second.
    EXPECT_DOUBLE_EQ(model->sequenceFrameDuration(), 1.0 / 30.0);

    const auto upper = fixture.folder / "INTERVIEW.FCPXML";
    write(upper, interviewProject(media));
    load(upper);
    EXPECT_EQ(model->inputURL(), upper);
    EXPECT_EQ(loadedCalls, 2);
    EXPECT_THAT(importEvents(), ElementsAre("project_import", "project_import"));
}

// A media file that is gone does not stop the loading: the preview reports it.
TEST_F(ProjectSessionTest, ADocumentWhoseMediaAreMissingStillLoads)
{
    const auto orphan = fixture.folder / "orphan.fcpxml";
    write(orphan, interviewProject(fixture.folder / "gone" / "a.mov"));
    load(orphan);
    EXPECT_EQ(model->inputURL(), orphan);
    EXPECT_FALSE(model->errorMessage());
    // The slices are handed to the preview although their file is missing.
    EXPECT_EQ(fixture.preview->prepared.size(), 1U);
}

// One way for a load to be refused. `make` builds the input in the row's folder and returns what
// to load; a `%1` in the message stands for that path. `readerError` is false when the name alone
// is refused, in which case no error line is logged.
struct BadInput {
    std::string name;
    std::function<fs::path(const fs::path& folder)> make;
    // Empty: the sentence of what the document reader throws.
    std::string message;
    bool readerError = true;
};

// Every row is loaded over the same good project, which has to survive them all. The expected
// texts come partly from the row and partly from reading the input directly, so the reader's
// wording is not repeated here.
TEST_F(ProjectSessionTest, BadInputGivesItsMessageAndKeepsTheLoadedProject)
{
    const std::vector<BadInput> rows = {
        {"missing file", [](const fs::path& folder) { return folder / "missing.fcpxml"; }, "Файл не найден: %1"},
        {"folder that is not a bundle",
         [](const fs::path& folder) {
             // The extension is that of a bundle, but the folder holds no document.
             fs::create_directories(folder / "empty.fcpxmld");
             write(folder / "empty.fcpxmld" / "notes.txt", "x");
             return folder / "empty.fcpxmld";
         },
         "В пакете нет FCPXML: %1"},
        {"no sequence",
         [](const fs::path& folder) {
             write(folder / "nosequence.fcpxml", R"(<?xml version="1.0"?><fcpxml version="1.11"><resources/><library/></fcpxml>)");
             return folder / "nosequence.fcpxml";
         },
         "В FCPXML отсутствует обязательный элемент <sequence>"},
        {"corrupt document",
         [](const fs::path& folder) {
             write(folder / "corrupt.fcpxml", "<fcpxml version=\"1.11\"><resources>");
             return folder / "corrupt.fcpxml";
         },
         ""},
        // There but unreadable: the read's reason, which names the loop.
        {"symbolic link loop",
         [](const fs::path& folder) {
             // The link points to itself, so following it can never reach a file.
             fs::create_symlink(folder / "loop.fcpxml", folder / "loop.fcpxml");
             return folder / "loop.fcpxml";
         },
         ""},
        {"FIFO",
         [](const fs::path& folder) {
             const auto fifo = folder / "pipe.fcpxml";
             // Opening a FIFO for reading normally blocks until someone writes to it. Nobody does
             // here, so the load has to refuse it rather than hang.
             EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
             return fifo;
         },
         ""},
        {"another extension",
         [](const fs::path& folder) {
             write(folder / "notes.txt", "x");
             return folder / "notes.txt";
         },
         "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.", false},
        {"zip of a project",
         [](const fs::path& folder) {
             write(folder / "Интервью.fcpxml.zip", "x");
             return folder / "Интервью.fcpxml.zip";
         },
         "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.", false},
        {"no extension", [](const fs::path& folder) { return folder / "Интервью"; }, "Поддерживаются файлы .fcpxml и пакеты .fcpxmld.",
         false},
        {"larger than a drop may be",
         [](const fs::path& folder) {
             // Sparse: no bytes written beyond the start.
             write(folder / "huge.fcpxml", "<fcpxml/>");
             // One byte over the limit, 104857601 in all, which is the smallest size that has to
             // be refused.
             fs::resize_file(folder / "huge.fcpxml", FCPXMLDocument::maximumBytes + 1);
             return folder / "huge.fcpxml";
         },
         "XML read error: %1: document too large (more than 104857600 bytes)"},
        // Clip times that the summary passes but the media slices cannot take.
        {"clip duration over zero",
         [this](const fs::path& folder) {
             write(folder / "zero.fcpxml", edited(interviewProject(media), "duration=\"5/2s\"", "duration=\"8/0s\""));
             return folder / "zero.fcpxml";
         },
         ""},
        {"clip offset at the largest time",
         [this](const fs::path& folder) {
             // The largest signed 64-bit number: the offset can be stored, but adding any positive
             // whole number to it overflows.
             write(folder / "late.fcpxml", edited(interviewProject(media), "offset=\"10s\"", "offset=\"9223372036854775807s\""));
             return folder / "late.fcpxml";
         },
         ""},
        {"clip start at the smallest time",
         [this](const fs::path& folder) {
             // The second edit matters: taking 0 from the smallest 64-bit number still fits,
             // taking 1 does not.
             const auto text = edited(edited(interviewProject(media), "start=\"10s\"", "start=\"-9223372036854775808s\""),
                                      "name=\"A\" start=\"0s\"", "name=\"A\" start=\"1s\"");
             write(folder / "early.fcpxml", text);
             return folder / "early.fcpxml";
         },
         ""},
    };
    load(good);
    const auto words = std::vector<SpokenWord>{SpokenWord("слово", 0, 1, 0.9F)};
    // Set after the load, which would have cleared them.
    Access::setDrafts(*model, {draft("правка")});
    // `auto` makes copies here, so the later comparisons are against the state before the bad
    // loads, not the model's own current values.
    const auto drafts = model->subtitleDrafts();
    const auto summary = model->summary();

    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A folder per row keeps inputs with equal names apart.
        const auto scratch = fixture.folder / ("case " + row.name);
        fs::create_directories(scratch);
        const fs::path url = row.make(scratch);
        std::string message = row.message;
        // For the missing file, for example, `%1` becomes the row's folder followed by
        // `/missing.fcpxml`.
        if (const auto at = message.find("%1"); at != std::string::npos) {
            message.replace(at, 2, url.string());
        }
        std::string readerText;
        if (row.readerError) {
            // Takes the steps of a load by hand: parse, ask for a sequence, resolve the media
            // slices. Whichever throws first gives the raw text for the log and, where the row has
            // no message, the localized one for the user.
            try {
                FCPXMLDocument document(url);
                if (document.summaries().empty()) {
                    throw FCPXMLError::missingElement("sequence");
                }
                (void)document.directlyResolvableMediaSlices();
                // An input that reads well would test nothing, so the row itself fails.
                ADD_FAILURE() << "the fixture reads";
            } catch (const std::exception& error) {
                readerText = error.what();
                if (message.empty()) {
                    message = L10n::error(fixture.localizers.back(), error);
                }
            }
        }
        const auto before = model->logLines().size();
        // Without this, the message of the previous row could pass for this one's.
        model->setErrorMessage(std::nullopt);
        ASSERT_TRUE(projecttest::loadProject(*model, url));

        EXPECT_EQ(model->errorMessage(), message);
        std::vector<std::string> lines = logTexts(*model);
        // Drops what was logged before this row, leaving just the lines its load wrote.
        lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(before));
        std::vector<std::string> expected = {"Получен объект: " + url.filename().string()};
        if (row.readerError) {
            // The log gets the reader's own text, while the error message above is the localized
            // sentence.
            expected.push_back("ОШИБКА: " + readerText);
        }
        EXPECT_EQ(lines, expected);
        EXPECT_EQ(model->inputURL(), good);
        EXPECT_EQ(model->summary()->sequenceName, summary->sequenceName);
        EXPECT_EQ(model->subtitleDrafts(), drafts);
        EXPECT_EQ(model->status(), "Проект загружен");
    }
    // Tasks a refused load had wrongly started would show up after this, in the counts below.
    model->tasks().waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_EQ(loadedCalls, 1);
    EXPECT_THAT(importEvents(), ElementsAre("project_import"));
    EXPECT_EQ(fixture.preview->prepared.size(), 1U);
}

// A generation of the previous project must not write its drafts into this one.
TEST_F(ProjectSessionTest, LoadingCancelsTheRunningGenerationAndForgetsTheHistory)
{
    load(good);
    std::atomic<bool> started = false;
    TaskHandle generation = model->tasks().start(
        [&started](std::stop_token stop) {
            started = true;
            // Bounded, so that a load that does not cancel fails the test instead of hanging it.
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        },
        [this](TaskOutcome<std::monostate>&) { Access::setDrafts(*model, {draft("из старого проекта")}); });
    // The model can cancel only the generation it knows of, so the handle is handed over before
    // the load.
    Access::setGeneration(*model, generation);
    Access::setUndo(*model, {{draft("шаг")}}, {{draft("вперёд")}});
    // The load must meet a task that is running; one cancelled before its start would never reach
    // the loop above.
    while (!started) {
        std::this_thread::yield();
    }

    ASSERT_TRUE(projecttest::loadProject(*model, good));
    EXPECT_TRUE(generation.isCancelled());
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_TRUE(model->redoStack().empty());
    // By now the task has ended and its completion has had its turn. The drafts are still empty
    // only if a cancelled task's completion is not applied.
    model->tasks().waitUntilIdle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(model->subtitleDrafts().empty());
}

TEST_F(ProjectSessionTest, ResetForgetsTheProjectButNotTheViewSettings)
{
    load(good);
    // The work is empty and may be over before the reset; the handle has to report the
    // cancellation all the same.
    TaskHandle generation = model->tasks().start([](std::stop_token) {}, [](TaskOutcome<std::monostate>&) {});
    Access::setGeneration(*model, generation);
    Access::setDrafts(*model, {draft("правка")});
    Access::setUndo(*model, {{draft("шаг")}}, {{draft("вперёд")}});
    model->setShowOnlyUncertain(true);
    model->setShowResultPopup(true);
    model->setErrorMessage("ошибка");
    const auto editing = platform::UUID::random();
    model->setEditingDraftID(editing);
    const auto lines = model->logLines();

    model->reset();
    EXPECT_TRUE(generation.isCancelled());
    EXPECT_FALSE(model->inputURL());
    EXPECT_FALSE(model->summary());
    EXPECT_TRUE(model->subtitleDrafts().empty());
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_TRUE(model->redoStack().empty());
    EXPECT_FALSE(model->errorMessage());
    EXPECT_EQ(model->status(), "Перетащите FCPXML из Final Cut Pro");
    EXPECT_EQ(model->editorStage(), EditorStage::settings);
    EXPECT_EQ(resetCalls, 1);
    // A reset neither clears the log nor adds to it.
    EXPECT_EQ(model->logLines(), lines);
    EXPECT_TRUE(model->showOnlyUncertain());
    // The result dialog went with the project it was about.
    EXPECT_FALSE(model->showResultPopup());
    // The draft being edited and the frame duration stay as they were, though the project is gone;
    // regeneration, in contrast, clears the former.
    EXPECT_EQ(model->editingDraftID(), editing);
    EXPECT_NEAR(model->sequenceFrameDuration(), 0.0333667, 1e-7);
}

TEST_F(ProjectSessionTest, RegenerationClearsTheTranscriptAndKeepsTheProject)
{
    // Without a project, or while working: nothing at all.
    model->prepareForRegeneration();
    load(good);
    // Set by hand, as no generation runs here. The flag is taken back before the real call, which
    // would otherwise be ignored too.
    Access::setWorking(*model, true);
    model->prepareForRegeneration();
    Access::setWorking(*model, false);
    EXPECT_EQ(collapseCalls, 0);
    EXPECT_FALSE(logged(*model, "Подготовка к повторному распознаванию: транскрипт и ручные правки очищены"));

    Access::setDrafts(*model, {draft("правка")});
    Access::setUndo(*model, {{draft("шаг")}}, {{draft("вперёд")}});
    model->setShowOnlyUncertain(true);
    model->setShowResultPopup(true);
    model->setSelectedDraftID(platform::UUID::random());
    model->setEditingDraftID(platform::UUID::random());
    model->prepareForRegeneration();

    EXPECT_THAT(importEvents(), ElementsAre("project_import", "regenerate"));
    // One pause in total: the two ignored calls did not touch the preview.
    EXPECT_EQ(fixture.preview->pauses, 1);
    EXPECT_TRUE(model->subtitleDrafts().empty());
    EXPECT_TRUE(model->undoStack().empty());
    EXPECT_TRUE(model->redoStack().empty());
    EXPECT_FALSE(model->showOnlyUncertain());
    EXPECT_FALSE(model->showResultPopup());
    EXPECT_FALSE(model->selectedDraftID());
    EXPECT_FALSE(model->editingDraftID());
    EXPECT_EQ(model->status(), "Настройте параметры и создайте субтитры заново");
    EXPECT_TRUE(logged(*model, "Подготовка к повторному распознаванию: транскрипт и ручные правки очищены"));
    EXPECT_EQ(collapseCalls, 1);
    EXPECT_EQ(model->inputURL(), good);
    EXPECT_TRUE(model->summary());
}

// What another load, a reset or quitting would lose: what recognition made,
// what the user edited, and work that runs; never a project merely loaded.
TEST_F(ProjectSessionTest, WorkWouldBeLostOnlyWithDraftsWordsOrRunningWork)
{
    EXPECT_FALSE(model->wouldLoseWork()); // nothing loaded
    load(good);
    EXPECT_FALSE(model->wouldLoseWork());
    // The first three rows set a single flag, so each kind of work has to be enough by itself.
    const struct {
        const char* name;
        bool drafts;
        bool words;
        bool working;
    } rows[] = {
        {"drafts", true, false, false},
        {"every draft deleted, the words kept", false, true, false},
        {"a generation or the bundle running", false, false, true},
        {"all of them", true, true, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // All three states are set anew in each row, so nothing is carried over from the one
        // before.
        Access::setDrafts(*model, row.drafts ? std::vector<SubtitleDraft>{draft("правка")} : std::vector<SubtitleDraft>{});
        Access::setWords(*model, row.words ? std::vector<SpokenWord>{SpokenWord("правка", 0, 1, 0.9F)} : std::vector<SpokenWord>{});
        Access::setWorking(*model, row.working);
        EXPECT_TRUE(model->wouldLoseWork());
    }
    // The last row leaves the model working, and regeneration does nothing then.
    Access::setWorking(*model, false);
    model->prepareForRegeneration();
    // Drafts and words were both set by the last row, so this also shows that regeneration clears
    // the words.
    EXPECT_FALSE(model->wouldLoseWork());
    Access::setDrafts(*model, {draft("правка")});
    model->reset();
    EXPECT_FALSE(model->wouldLoseWork());
}

TEST_F(ProjectSessionTest, HidingThePopupOnlyWhileItIsShown)
{
    // Hiding a popup that is not shown must leave no trace, in the flag or in the log.
    const auto lines = model->logLines();
    model->hideModelPreparationPopup();
    EXPECT_FALSE(model->modelPreparationPopupDismissed());
    EXPECT_EQ(model->logLines(), lines);

    Access::showPopup(*model);
    model->hideModelPreparationPopup();
    EXPECT_TRUE(model->modelPreparationPopupDismissed());
    EXPECT_FALSE(model->showModelPreparationPopup());
    EXPECT_TRUE(logged(*model, "Окно подготовки скрыто пользователем; Core ML продолжает работу в фоне"));
}

TEST_F(ProjectSessionTest, ChoosingAFileGoesThroughTheDialog)
{
    model->chooseInput();
    ASSERT_THAT(fixture.dialog.messages, ElementsAre("Выберите .fcpxml или пакет .fcpxmld"));
    EXPECT_TRUE(logged(*model, "Открыт диалог выбора FCPXML"));
    // The fixture's dialog keeps the answer callback instead of asking; calling it with no path
    // plays the user's cancel.
    fixture.dialog.pending(std::nullopt);
    EXPECT_TRUE(logged(*model, "Выбор FCPXML отменён"));
    EXPECT_FALSE(model->inputURL());

    model->chooseInput();
    fixture.dialog.pending(good);
    EXPECT_TRUE(logged(*model, "Выбран FCPXML: " + good.string()));
    // The answer just starts the load, so the project needs the event loop to arrive.
    ASSERT_TRUE(projecttest::processEventsUntil([this] { return model->inputURL().has_value(); }));
    EXPECT_EQ(model->inputURL(), good);

    // With the windows' route for documents, the answer takes it: they ask
    // first when the project holds work by then.
    std::vector<std::filesystem::path> routed;
    model->setOnDocumentChosen(
        [&routed](const std::filesystem::path& document, const std::function<void()>&) { routed.push_back(document); });
    model->reset();
    const auto received = [this] {
        const auto texts = logTexts(*model);
        return std::count_if(texts.begin(), texts.end(), [](const std::string& line) { return line.starts_with("Получен объект"); });
    };
    // Counted after the reset and before the choice, so the earlier load's line is not mistaken
    // for a new one.
    const auto receivedBefore = received();
    model->chooseInput();
    fixture.dialog.pending(good);
    EXPECT_THAT(routed, ElementsAre(good));
    EXPECT_EQ(received(), receivedBefore); // not loaded behind the question

    // The dialog may answer after the model is gone.
    model->chooseInput();
    // A copy of the callback, held as an open dialog would hold it. The next line destroys the
    // model, unlike `model->reset()`, which clears its project, and the late answer must then not
    // touch it.
    auto late = fixture.dialog.pending;
    model.reset();
    late(good);
}

// The chooser opens where the user last opened a document, not in the
// process's working folder; a document that was refused does not count.
TEST_F(ProjectSessionTest, TheChooserOpensInTheFolderOfTheLastDocumentOpened)
{
    // Opens the chooser, notes the folder it was given and cancels, so asking has no effect on the
    // project.
    const auto choose = [this] {
        model->chooseInput();
        const auto folder = fixture.dialog.folders.back();
        // Empties the fixture's slot before the call, so an answer is given once and cannot be
        // used again by the next round.
        std::exchange(fixture.dialog.pending, nullptr)(std::nullopt);
        return folder;
    };
    EXPECT_EQ(choose(), fs::path()); // none yet: the dialog's own choice
    load(good);
    EXPECT_EQ(choose(), fixture.folder.path());

    const auto projects = fixture.folder / "Проекты";
    write(projects / "Интервью.fcpxmld" / "Info.fcpxml", interviewProject(media));
    // The trailing slash is the point: the parent of `X.fcpxmld/` is `X.fcpxmld` itself, so taking
    // the parent directly would open the chooser inside the bundle instead of beside it.
    load(fs::path((projects / "Интервью.fcpxmld").string() + "/"));
    EXPECT_EQ(choose(), projects);

    const auto broken = fixture.folder / "Сломанные" / "Плохой.fcpxml";
    write(broken, "not a document");
    load(broken);
    // Fatal, since the last check means something only if the document really was refused.
    ASSERT_TRUE(model->errorMessage());
    EXPECT_EQ(choose(), projects);
}

} // namespace
} // namespace velmora::app
