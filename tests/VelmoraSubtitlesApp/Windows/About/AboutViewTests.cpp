/*
 * Drives the about view through a real update checker whose HTTP client is a gate operated by the
 * test. A check blocks inside the gate until a pass is given, then its outcome travels from the
 * checker to the view, where the tests read widgets by object name. Link clicks end in a recording
 * desktop, so nothing is opened for real. After a check the order matters: give the pass, wait for
 * the checker to become idle, then let posted events run before looking at the widgets.
 */
#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"

#include "Platform/Http/HttpError.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QLabel>
#include <QLayout>

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>

using namespace velmora::app;

namespace {

// A manifest server held in the hand: each request waits until the test
// lets it through, then gets the body or fails.
class GatedHttp final : public platform::HttpClient {
public:
    // Blocks its caller, so it has to run on another thread than the test: the test thread is the
    // one that later gives the pass.
    platform::HttpResponse send(const platform::HttpRequest& request) override
    {
        std::unique_lock lock(mutex_);
        // Passes are counted rather than signalled, so one given before the request arrives is not
        // lost. The condition is tested under the lock, which also covers spurious wakeups.
        changed_.wait(lock, [this] { return passes_ > 0; });
        --passes_;
        // The missing body stands for an unreachable server and is reported as a transport error,
        // not as an HTTP status.
        if (!body_) {
            throw platform::HttpError::transportFailed(request.url, "offline");
        }
        return {.status = 200, .headers = {}, .body = *body_, .bodyBytes = body_->size()};
    }
    platform::HttpResponse download(const platform::HttpRequest&, const std::filesystem::path&) override { return {}; }

    // The next request answers with `body`, or fails without one.
    void letThrough(std::optional<std::string> body)
    {
        const std::lock_guard lock(mutex_);
        // There is one slot for the body, not a queue: two calls before the first request would
        // make both requests answer with the later body. Give a pass for one request at a time.
        body_ = std::move(body);
        ++passes_;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int passes_ = 0;
    std::optional<std::string> body_;
};

class RecordingDesktop final : public DesktopServices {
public:
    bool openURL(const QUrl& url) override
    {
        opened.push_back(url.toString());
        return true;
    }
    std::vector<QString> opened;
};

// The checker and the view are pointers because they are built in the constructor body, after the
// application object exists; Qt widgets cannot be created before it.
struct AboutFixture {
    std::shared_ptr<SettingsStore> store = SettingsStore::inMemory();
    Localizer localizer{std::make_shared<const StringTable>(), store};
    std::shared_ptr<GatedHttp> http = std::make_shared<GatedHttp>();
    std::unique_ptr<UpdateChecker> updates;
    RecordingDesktop desktop;
    int guides = 0;
    std::unique_ptr<AboutView> view;

    explicit AboutFixture(AboutView::Links links = AboutView::standardLinks())
    {
        windowstest::application();
        // Stored before the checker is built, so the host is there from its first read on.
        store->setString(UpdateChecker::hostKey, "updates.example.org");
        // The baseline for the tables: a manifest with 1.2.0 means up to date, 1.3 and 2.0 are
        // newer.
        updates = std::make_unique<UpdateChecker>(store, http, localizer, UpdateChecker::Configuration{.currentVersion = "1.2.0"});
        view = std::make_unique<AboutView>(*updates, localizer, desktop, std::move(links), [this] { ++guides; });
        view->show();
    }

    // The view was given references to the checker, the localizer and the desktop, so it goes
    // first; the checker follows while the store and the HTTP client are still alive.
    ~AboutFixture()
    {
        view.reset();
        updates.reset();
    }

    void check(bool manual, std::optional<std::string> body)
    {
        // The pass comes before the check, so the request finds it waiting and the wait below can
        // end.
        http->letThrough(std::move(body));
        updates->check(manual);
        updates->waitUntilIdle();
        // Delivers what was posted to this thread during the check; without it the widgets could
        // still show the state from before.
        QCoreApplication::sendPostedEvents();
    }

    template <class T = QWidget>
    [[nodiscard]] T* find(const QString& name) const
    {
        return view->findChild<T*>(name);
    }
    // Asks whether the widget is hidden within the view, whatever the state of the view's own
    // window. The name must exist, since the lookup result is used without a null test.
    [[nodiscard]] bool shown(const QString& name) const { return find(name)->isVisibleTo(view.get()); }
};

// The notes are raw JSON members, quotes and key included, so a row can pass one note or several
// joined by commas.
std::string manifest(const std::string& version, const std::string& notes)
{
    return R"({"version":")" + version + R"(","dmg_url":"https://example.org/download/linux",)" + notes + "}";
}

TEST(AboutViewTest, TheUpdateBlockShowsTheNewerVersionFirstThenTheMessage)
{
    struct Check {
        // Decides whether a failure is told to the user: the same failed request leaves a message
        // when manual and nothing when automatic.
        bool manual;
        std::optional<std::string> body;
    };
    struct Case {
        const char* name;
        std::vector<Check> checks;
        // Here and in the two fields below, nullopt means the widget must be hidden; a value means
        // it is visible with exactly this text. The texts are Russian although no language is
        // stored, so that is the language the view starts with here.
        std::optional<QString> download;
        std::optional<QString> notes;
        std::optional<QString> message;
    };
    const std::vector<Case> cases = {
        {"no check yet", {}, std::nullopt, std::nullopt, std::nullopt},
        {"up to date", {{false, manifest("1.2.0", R"("notes":"")")}}, std::nullopt, std::nullopt, "У вас последняя версия (1.2.0)"},
        {"newer with notes", {{true, manifest("1.3", R"("notes":"Fixes")")}}, "Скачать версию 1.3", "Fixes", std::nullopt},
        {"interface-language notes win",
         {{true, manifest("1.3", R"("notes":"Fixes","notes_ru":"Исправления")")}},
         "Скачать версию 1.3",
         "Исправления",
         std::nullopt},
        {"empty notes show nothing", {{true, manifest("1.3", R"("notes":"")")}}, "Скачать версию 1.3", std::nullopt, std::nullopt},
        {"failed manual check", {{true, std::nullopt}}, std::nullopt, std::nullopt, "Не удалось проверить обновления"},
        {"failed automatic check leaves nothing", {{false, std::nullopt}}, std::nullopt, std::nullopt, std::nullopt},
        {"a failure keeps the newer version offered",
         {{true, manifest("1.3", R"("notes":"Fixes")")}, {true, std::nullopt}},
         "Скачать версию 1.3",
         "Fixes",
         std::nullopt},
    };
    for (const Case& c : cases) {
        // A fresh fixture for each row, while the checks within a row share it. That is how the
        // last row sees a failure after a success: the offer of 1.3 stays and takes the place of
        // the failure message.
        AboutFixture f;
        for (const Check& check : c.checks) {
            f.check(check.manual, check.body);
        }
        EXPECT_EQ(f.shown("downloadButton"), c.download.has_value()) << c.name;
        if (c.download) {
            EXPECT_EQ(f.find<QPushButton>("downloadButton")->text(), *c.download) << c.name;
        }
        EXPECT_EQ(f.shown("releaseNotes"), c.notes.has_value()) << c.name;
        if (c.notes) {
            EXPECT_EQ(f.find<QLabel>("releaseNotes")->text(), *c.notes) << c.name;
        }
        EXPECT_EQ(f.shown("updateMessage"), c.message.has_value()) << c.name;
        if (c.message) {
            EXPECT_EQ(f.find<QLabel>("updateMessage")->text(), *c.message) << c.name;
        }
    }
}

TEST(AboutViewTest, TheCheckButtonIsDisabledWhileACheckRuns)
{
    AboutFixture f;
    auto* button = f.find<QPushButton>("checkUpdatesButton");
    EXPECT_TRUE(button->isEnabled());
    EXPECT_FALSE(f.shown("checkProgress"));
    // No pass has been given, so the request stays held in the gate and the running state can be
    // observed for as long as needed.
    button->click();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return !button->isEnabled(); }));
    EXPECT_TRUE(f.shown("checkProgress"));
    // The previous state stays until the check ends.
    EXPECT_FALSE(f.shown("updateMessage"));
    // Has to come before waiting for idle: with the gate still closed, that wait would never
    // return.
    f.http->letThrough(std::nullopt);
    f.updates->waitUntilIdle();
    ASSERT_TRUE(windowstest::processEventsUntil([&] { return button->isEnabled(); }));
    EXPECT_FALSE(f.shown("checkProgress"));
    EXPECT_EQ(f.find<QLabel>("updateMessage")->text(), "Не удалось проверить обновления");
}

TEST(AboutViewTest, LinksOpenInTheDesktopAndAnInvalidOneOpensNothing)
{
    // Two usable addresses and two that must be ignored: a host with a space in it and an empty
    // string.
    AboutView::Links links{
        .applications = {"Все приложения автора", "grid", "https://example.org/services"},
        .author = {{"Telegram", "paperplane", "https://t.me/someone"}, {"ВК", "people", "https://exa mple.org/broken"}},
        .coffeeURL = "",
    };
    AboutFixture f(links);
    f.find<QPushButton>("applicationsButton")->click();
    f.find<QPushButton>("authorLink:Telegram")->click();
    f.find<QPushButton>("authorLink:ВК")->click();
    f.find<QPushButton>("coffeeButton")->click();
    // Comparing the whole list checks the order of the opened links and also that the two bad ones
    // added nothing.
    EXPECT_EQ(f.desktop.opened, (std::vector<QString>{"https://example.org/services", "https://t.me/someone"}));
    // The author links read as given in either language.
    EXPECT_EQ(f.find<QPushButton>("authorLink:ВК")->text(), "ВК");

    f.check(true, manifest("2.0", R"("notes":"")"));
    f.find<QPushButton>("downloadButton")->click();
    EXPECT_EQ(f.desktop.opened.back(), "https://example.org/download/linux");
    f.find<QPushButton>("guideButton")->click();
    EXPECT_EQ(f.guides, 1);
}

} // namespace

namespace {

// No band is kept for a release that is not offered; one that comes is not
// squeezed.
TEST(AboutViewTest, ItIsAsTallAsWhatItShows)
{
    // The height is taken before any check and again after an offer with three lines of notes, so
    // the difference comes from the release block alone.
    AboutFixture f;
    const int withoutRelease = f.view->minimumHeight();
    EXPECT_GE(withoutRelease, 480);
    f.check(true, manifest("1.3", R"("notes":"Fixes one thing.\nFixes another thing.\nAnd a third, with a longer line of notes.")"));
    ASSERT_TRUE(f.shown("releaseNotes"));
    EXPECT_LT(withoutRelease, f.view->minimumHeight()) << "room was kept for what was not shown";
    // The smallest height the view allows is the hardest case for the notes. Activating the layout
    // applies the new size at once, so the geometry read below is current.
    f.view->resize(f.view->width(), f.view->minimumHeight());
    f.view->layout()->activate();
    const QWidget* notes = f.find("releaseNotes");
    EXPECT_LE(notes->geometry().bottom(), f.view->height());
    // A wrapped label needs more height the narrower it is; less than this at its actual width
    // would cut off text.
    EXPECT_GE(notes->height(), notes->heightForWidth(notes->width()));
}

} // namespace
