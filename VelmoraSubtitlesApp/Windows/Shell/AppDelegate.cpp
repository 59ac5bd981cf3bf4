/*
 * Carries a launch from the first settings check to the running interface. Each step either shows
 * a first-run window and returns to the event loop, or goes straight on to the next; the answer
 * given in a window resumes the sequence where it stopped. The state records which answer is
 * awaited, so one that comes twice or out of turn changes nothing. A document that arrives before
 * the start waits and is handed to the controller once its start has returned.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/AppDelegate.hpp"

#include "VelmoraSubtitlesApp/AppServices.hpp"
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/Windows/FirstRun/AnalyticsConsentView.hpp"
#include "VelmoraSubtitlesApp/Windows/FirstRun/LanguageSelectionView.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WorkingInterface.hpp"

#include <QAbstractButton>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>

namespace velmora::app {

AppDelegate::AppDelegate(AppServices& services, Hooks hooks, QObject* parent)
    : QObject(parent),
      services_(services),
      hooks_(std::move(hooks))
{
}

AppDelegate::~AppDelegate()
{
    // The first-run windows have no parent, so nothing else would destroy them. A window already
    // gone reads as null here, and deleting null does nothing.
    delete languageWindow_.data();
    delete consentWindow_.data();
}

void AppDelegate::applicationDidFinishLaunching()
{
    SettingsStore& settings = services_.settings();
    if (!settings.string("interfaceLanguage") && LanguageSupport::isExistingInstallation(settings)) {
        // Installations from before the chooser keep the Russian they had.
        LanguageSupport::save(AppLanguage::russian, settings);
    }
    // Read a second time because the branch above may have saved a language in between.
    if (!settings.string("interfaceLanguage")) {
        showLanguageSelection();
        return;
    }
    continueLaunchAfterLanguageSelection();
}

namespace {

// A Return that no focused button took reaches the window: the default button's.
class DefaultButtonFilter final : public QObject {
public:
    DefaultButtonFilter(QAbstractButton* button, QObject* parent) : QObject(parent), button_(button) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // The press is consumed even when the button is disabled and the click does nothing. Other
        // keys go on to the window as usual.
        if (event->type() == QEvent::KeyPress && button_ != nullptr) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key == Qt::Key_Return || key == Qt::Key_Enter) {
                button_->click();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // Turns null if the button is destroyed before the filter, which lives as long as the window.
    QPointer<QAbstractButton> button_;
};

} // namespace

void AppDelegate::quit()
{
    if (hooks_.quit) {
        hooks_.quit();
    } else {
        QCoreApplication::quit();
    }
}

// The content must have its final size already, since the window is fixed to it. The layout makes
// the content a child of the window, as are the shortcut and the key filter, so deleting the
// window frees them all. The window itself has no owner: the caller keeps it and must delete it.
QWidget* AppDelegate::makeFirstRunWindow(QWidget* content, const char* name, const QString& title, QAbstractButton* defaultButton)
{
    // Titled, without close, minimise or resize: left only through its buttons
    // or by quitting.
    auto* window = new QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint);
    window->setObjectName(name);
    window->setWindowTitle(title);
    auto* quitShortcut = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window);
    quitShortcut->setObjectName("quitShortcut");
    connect(quitShortcut, &QShortcut::activated, this, [this] { quit(); });
    if (defaultButton != nullptr) {
        window->installEventFilter(new DefaultButtonFilter(defaultButton, window));
        defaultButton->setFocus();
    }
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->setFixedSize(content->size());
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        // Centres the window without its frame: in an available area of 1920 by 1040 at the
        // origin, a window of 400 by 300 moves to (959, 519) minus (199, 149), which is (760,
        // 370).
        window->move(screen->availableGeometry().center() - window->rect().center());
    }
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

void AppDelegate::showLanguageSelection()
{
    state_ = State::choosingLanguage;
    // The view keeps the callback, so it holds a guarded pointer: an answer that came after the
    // delegate's end would do nothing.
    QPointer<AppDelegate> self(this);
    auto* view = new LanguageSelectionView(services_.localizer(), [self](AppLanguage language) {
        if (self) {
            self->selectLanguage(language);
        }
    });
    languageWindow_ =
        makeFirstRunWindow(view, "languageWindow", QStringLiteral("Velmora Subtitles"), view->findChild<QAbstractButton*>("russianButton"));
}

void AppDelegate::selectLanguage(AppLanguage language)
{
    // A second click finds the state moved on, so the language is saved and the launch continued
    // only once.
    if (state_ != State::choosingLanguage) {
        return;
    }
    LanguageSupport::save(language, services_.settings());
    if (languageWindow_) {
        languageWindow_->hide();
        // The call can come from a button inside this very window, so the deletion waits for the
        // event loop. Clearing the pointer at once keeps reopen() from showing the dying window
        // again.
        languageWindow_->deleteLater();
        languageWindow_.clear();
    }
    // Nothing is open yet: the next windows are made in the new language.
    services_.applyInterfaceLanguage();
    if (hooks_.languageApplied) {
        hooks_.languageApplied();
    }
    continueLaunchAfterLanguageSelection();
}

void AppDelegate::continueLaunchAfterLanguageSelection()
{
    // Made before the consent question but started only after it, so the controller exists, idle,
    // while that window is up. The null check keeps a second one from being made.
    if (controller_ == nullptr && hooks_.makeController) {
        controller_ = hooks_.makeController();
    }
    if (services_.settings().boolean("anonymousAnalyticsConsentDecisionMade")) {
        startApplicationInterface();
    } else {
        showAnalyticsConsent();
    }
}

void AppDelegate::showAnalyticsConsent()
{
    state_ = State::awaitingConsent;
    QPointer<AppDelegate> self(this);
    auto* view = new AnalyticsConsentView(
        services_.localizer(),
        [self] {
            if (self) {
                self->resolveAnalyticsConsent(true);
            }
        },
        [self] {
            if (self) {
                self->resolveAnalyticsConsent(false);
            }
        });
    consentWindow_ =
        makeFirstRunWindow(view, "consentWindow", QString::fromStdString(services_.localizer().localized("Конфиденциальность")),
                           view->findChild<QAbstractButton*>("acceptButton"));
}

void AppDelegate::resolveAnalyticsConsent(bool enabled)
{
    if (state_ != State::awaitingConsent) {
        return;
    }
    // The answer is passed on before the interface starts, because the start sets the diagnostics
    // and records the launch.
    services_.analytics().setEnabled(enabled);
    if (consentWindow_) {
        consentWindow_->hide();
        consentWindow_->deleteLater();
        consentWindow_.clear();
    }
    startApplicationInterface();
}

void AppDelegate::startApplicationInterface()
{
    // Keeps the controller from being started, and the launch from being recorded, twice.
    if (state_ == State::started) {
        return;
    }
    // Set before the controller starts: a document that arrives while start() runs then goes
    // straight to the controller instead of into the waiting slot.
    state_ = State::started;
    services_.diagnostics().setEnabled(services_.settings().boolean("anonymousAnalyticsEnabled"));
    if (controller_ != nullptr) {
        controller_->start();
    }
    services_.analytics().recordLaunch();
    if (pending_ && controller_ != nullptr) {
        controller_->openDocument(*pending_);
    }
    // Emptied in either case: without a controller the waiting document is dropped.
    pending_.reset();
}

void AppDelegate::openDocuments(const std::vector<std::filesystem::path>& documents)
{
    if (documents.empty()) {
        return;
    }
    if (state_ == State::started && controller_ != nullptr) {
        controller_->openDocument(documents.front());
        return;
    }
    // There is one slot, so a later call replaces the document: a.srt and then b.srt before the
    // start leaves b.srt.
    pending_ = documents.front();
}

void AppDelegate::reopen()
{
    // The language window's pointer is cleared before the consent window is made, so at most one
    // of them is set. Both are null before the first window is shown, and then nothing is raised.
    QWidget* firstRun = languageWindow_ ? languageWindow_.data() : consentWindow_.data();
    if (state_ != State::started) {
        if (firstRun != nullptr) {
            firstRun->show();
            firstRun->raise();
            firstRun->activateWindow();
        }
        return;
    }
    // The controller's own reopening is needed only when it had no visible window to raise.
    if (controller_ != nullptr && !controller_->raiseVisibleWindows()) {
        controller_->reopen();
    }
}

void AppDelegate::applicationWillTerminate()
{
    services_.diagnostics().setEnabled(false);
    if (controller_ != nullptr) {
        controller_->teardown();
        // Logged after the teardown, so a controller must still accept log lines once it is torn
        // down.
        controller_->log("applicationWillTerminate: штатное завершение");
    }
}

} // namespace velmora::app
