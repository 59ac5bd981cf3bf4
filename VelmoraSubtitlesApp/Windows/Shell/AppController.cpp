/*
 * Creates, shows and places the application's top-level windows, at most one per role. A window is
 * built from its registration when first needed and kept for later showings, except the guide,
 * which is discarded once finished. Calling start connects the model's events to window changes
 * and shows the guide or the drop panel; the editor and the drop panel then take turns on screen.
 * Close events pass through the event filter to the lifecycle policy, which can also hold a
 * document while the first guide is up, until reopen releases it. Windows must be registered
 * before start can show them.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/AppController.hpp"

#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/LifecyclePolicy.hpp"
#include "VelmoraSubtitlesApp/Windows/Shell/WindowGeometry.hpp"

#include <QApplication>
#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QShortcut>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

// Uses the window's own screen, or the primary one if it has none. With no screen at all the
// result is empty, and callers must cope with that.
std::optional<QRect> availableGeometry(const QWidget& window)
{
    if (QScreen* screen = window.screen() != nullptr ? window.screen() : QGuiApplication::primaryScreen()) {
        return screen->availableGeometry();
    }
    return std::nullopt;
}

} // namespace

AppController::AppController(ProjectViewModel& model, SettingsStore& settings, EditorAlerts& alerts, LifecyclePolicy& lifecycle,
                             Actions actions, QObject* parent)
    : QObject(parent),
      model_(model),
      settings_(settings),
      alerts_(alerts),
      lifecycle_(lifecycle),
      actions_(std::move(actions))
{
}

// The windows are made without a parent, so nothing else deletes them. The teardown comes first:
// it takes the key monitor off the application and ends the guide while the other windows still
// exist.
AppController::~AppController()
{
    teardown();
    for (auto& [role, window] : windows_) {
        delete window.data();
    }
}

// A second registration for a role replaces the first, but a window already built from the old one
// stays as it is.
void AppController::registerWindow(Role role, Registration registration) { registrations_[role] = std::move(registration); }

QWidget* AppController::window(Role role) const
{
    const auto found = windows_.find(role);
    return found == windows_.end() ? nullptr : found->second.data();
}

// Returns the existing window or builds it from its registration. The result is null for a role
// that was not registered, which callers treat as nothing to show. The new window is returned
// hidden or, for the drop panel, with its level applied; showing it is left to present.
QWidget* AppController::ensureWindow(Role role)
{
    if (QWidget* existing = window(role)) {
        return existing;
    }
    const auto registration = registrations_.find(role);
    if (registration == registrations_.end()) {
        return nullptr;
    }
    const Registration& registered = registration->second;
    auto* window = new QWidget(nullptr, registered.tool ? Qt::Tool : Qt::Window);
    window->setObjectName(role == Role::dropPanel  ? "dropPanel"
                          : role == Role::editor   ? "editorWindow"
                          : role == Role::about    ? "aboutWindow"
                          : role == Role::settings ? "settingsWindow"
                                                   : "onboardingWindow");
    window->setWindowTitle(registered.title);
    window->setAutoFillBackground(true);
    // Closing hides; the same window comes back with its state.
    window->setAttribute(Qt::WA_DeleteOnClose, false);
    window->setWindowOpacity(registered.opacity);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = registered.makeContent(*this);
    layout->addWidget(content);
    // A content that this machine's fonts made larger than the design keeps
    // its size rather than being squeezed.
    const QSize size = registered.contentSize.expandedTo(content->minimumSize());
    window->resize(size);
    // Must come before fitFixedWindow and applyDropPanelLevel below: both look the window up by
    // its role and would do nothing if it were not stored yet.
    windows_[role] = window;
    if (registered.minimumSize) {
        window->setMinimumSize(*registered.minimumSize);
    } else {
        // Only the view's own minimum resizes it (an About window that came
        // to offer a release); the user does not.
        fitFixedWindow(role);
    }
    if (role == Role::about) {
        // The About window floats above the others.
        window->setWindowFlag(Qt::WindowStaysOnTopHint, true);
    }
    if (role == Role::about || role == Role::settings || role == Role::onboarding) {
        // Closed, it gives the keyboard back to the window it was opened over.
        FocusReturn::afterClosing(*window);
    }
    if (role == Role::about || role == Role::settings) {
        // Neither has a control that closes it, and without a window manager
        // there is no title bar either: these keys are the way out.
        for (const QKeySequence& keys : {QKeySequence(Qt::Key_Escape), QKeySequence(Qt::CTRL | Qt::Key_W)}) {
            auto* close = new QShortcut(keys, window);
            close->setObjectName("closeShortcut");
            // Goes through close rather than hide, so the event filter still asks the lifecycle
            // policy.
            connect(close, &QShortcut::activated, window, &QWidget::close);
        }
    }
    // Without an application menu, the settings are one shortcut away in
    // every window (and in the tray's menu).
    auto* preferences = new QShortcut(QKeySequence(QStringLiteral("Ctrl+,")), window);
    preferences->setObjectName("settingsShortcut");
    connect(preferences, &QShortcut::activated, this, [this] { showSettings(); });
    auto* quit = new QShortcut(QKeySequence(QStringLiteral("Ctrl+Q")), window);
    quit->setObjectName("quitShortcut");
    // The request goes to the lifecycle policy instead of ending the application directly; its
    // result is not needed here.
    connect(quit, &QShortcut::activated, this, [this] { (void)lifecycle_.requestQuit(); });
    // Its layout requests (a fixed window follows its content) and its close.
    window->installEventFilter(this);
    // The drop panel gets no position here because showDropPanel places it on each showing. The
    // others are centred once, on creation, so a window the user has moved comes back where it was
    // left.
    if (role == Role::dropPanel) {
        applyDropPanelLevel(FloatingDropView::alwaysOnTop(settings_));
    } else if (const auto available = availableGeometry(*window)) {
        window->move(available->center() - QPoint(size.width() / 2, size.height() / 2));
    }
    return window;
}

bool AppController::eventFilter(QObject* watched, QEvent* event)
{
    // A layout request means the content may have a new minimum size. The watched object is
    // matched to its role, and fitFixedWindow ignores roles that may be resized.
    if (event->type() == QEvent::LayoutRequest) {
        for (const auto& [role, shown] : windows_) {
            if (shown.data() == watched) {
                fitFixedWindow(role);
                break;
            }
        }
    }
    // Closing hides a window; the policy decides whether the last one takes
    // the process with it.
    if (event->type() == QEvent::Close) {
        auto* closing = qobject_cast<QWidget*>(watched);
        // The policy is asked only about a visible window, since closing a hidden one changes
        // nothing on screen. On refusal the event is both ignored and swallowed, so the window
        // stays open.
        if (closing != nullptr && closing->isVisible() && !lifecycle_.allowsClose(isLastVisibleWindow(*closing))) {
            event->ignore();
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

// Does nothing for a window with a registered minimum size, as the user may resize that one, or
// for a window whose content has not been added yet.
void AppController::fitFixedWindow(Role role)
{
    QWidget* fixed = window(role);
    const auto registration = registrations_.find(role);
    if (fixed == nullptr || registration == registrations_.end() || registration->second.minimumSize || fixed->layout() == nullptr ||
        fixed->layout()->count() == 0) {
        return;
    }
    const QWidget* content = fixed->layout()->itemAt(0)->widget();
    // The larger value wins in each direction: a registered 400 x 300 and a content minimum of 360
    // x 340 give 400 x 340. The size can shrink again later, but not below the registered one.
    const QSize size = registration->second.contentSize.expandedTo(content->minimumSize());
    // Setting a size that already holds could cause further layout requests, which lead back here.
    if (fixed->minimumSize() != size || fixed->maximumSize() != size) {
        fixed->setFixedSize(size);
    }
}

void AppController::present(QWidget& window)
{
    window.show();
    window.raise();
    window.activateWindow();
}

void AppController::start()
{
    // The key monitor doubles as the mark that start has run, so a second call changes nothing
    // until teardown clears it.
    if (keyMonitor_) {
        return;
    }
    // The model keeps these callbacks and may call them after this controller is gone, so each one
    // checks the guarded pointer first.
    QPointer<AppController> self(this);
    model_.setOnProjectLoaded([self] {
        if (self) {
            self->showEditor(false);
        }
    });
    model_.setOnWorkspaceExpansion([self] {
        if (self) {
            self->expandEditorLeft();
        }
    });
    model_.setOnWorkspaceCollapse([self] {
        if (self) {
            self->returnFromWorkspace();
        }
    });
    model_.setOnReset([self] {
        if (self) {
            self->showDropPanel();
        }
    });
    model_.setOnShowAbout([self] {
        if (self) {
            self->showAbout();
        }
    });
    // The chooser's answer asks first, as every other way to open a document does.
    model_.setOnDocumentChosen([self](const std::filesystem::path& document, const std::function<void()>& taken) {
        if (self) {
            self->openDocument(document, taken);
        }
    });
    // The editor is looked up at the time of the call, since it usually does not exist yet when
    // the monitor is made.
    keyMonitor_ = std::make_unique<KeyMonitor>([self] { return self ? self->window(Role::editor) : nullptr; }, actions_.shortcuts);
    qApp->installEventFilter(keyMonitor_.get());
    watchScreens();
    if (actions_.prepareSpeechModel) {
        actions_.prepareSpeechModel();
    }
    // Only a stored Boolean false skips the guide; any other value shows it.
    if (!settings_.storedBoolean("showGuideAtLaunch").value_or(true)) {
        showDropPanel();
    } else {
        showOnboarding(true);
    }
    if (actions_.checkForUpdates) {
        actions_.checkForUpdates();
    }
}

// Hides the drop panel only once an editor is certain, so that a missing registration does not
// leave the screen empty. The editor takes its size before it is presented.
void AppController::showEditor(bool expanded)
{
    QWidget* editor = ensureWindow(Role::editor);
    if (editor == nullptr) {
        return; // no editor yet: the drop panel stays
    }
    if (QWidget* panel = window(Role::dropPanel)) {
        panel->hide();
    }
    if (expanded) {
        expandEditorLeft();
    } else {
        collapseEditorToSettings();
    }
    present(*editor);
}

// Works only on an editor that already exists. An empty result from WindowGeometry leaves both the
// window and the remembered widening untouched.
void AppController::expandEditorLeft()
{
    QWidget* editor = window(Role::editor);
    if (editor == nullptr) {
        return;
    }
    const QRect before = editor->frameGeometry();
    const auto frame = WindowGeometry::expandEditorLeft(before, availableGeometry(*editor));
    if (!frame) {
        return;
    }
    log("Основное окно развёрнуто и центрировано: " + std::to_string(frame->width()) + "×" + std::to_string(frame->height()));
    // The computed frame includes the window's decorations, but resize takes the size without
    // them, so their share is subtracted. With decorations of 2 x 30, a frame of 1000 x 700 means
    // resizing to 998 x 670.
    editor->resize(frame->size() - (editor->frameGeometry().size() - editor->size()));
    editor->move(frame->topLeft());
    // Both frames are kept so that returnFromWorkspace can take into account where the editor
    // stood before and where the widening put it.
    widening_ = Widening{.before = before, .widened = *frame};
}

void AppController::collapseEditorToSettings()
{
    QWidget* editor = window(Role::editor);
    if (editor == nullptr) {
        return;
    }
    // Any remembered widening is left out of this calculation; settleEditor then drops it.
    settleEditor(*editor, WindowGeometry::collapseEditorToSettings(editor->frameGeometry(), availableGeometry(*editor)));
}

void AppController::returnFromWorkspace()
{
    QWidget* editor = window(Role::editor);
    if (editor == nullptr) {
        return;
    }
    const QRect frame = editor->frameGeometry();
    const std::optional<QRect> available = availableGeometry(*editor);
    // Without a remembered widening there is no earlier place to return to, so the plain collapse
    // is used.
    settleEditor(*editor, widening_ ? WindowGeometry::returnFromWorkspace(frame, widening_->before, widening_->widened, available)
                                    : WindowGeometry::collapseEditorToSettings(frame, available));
}

void AppController::settleEditor(QWidget& editor, const std::optional<QRect>& frame)
{
    // Forgotten even when there is no frame to apply, so a later return cannot work from an
    // outdated widening.
    widening_.reset();
    if (!frame) {
        return;
    }
    log("Основное окно возвращено к настройкам: 460×700");
    editor.resize(frame->size() - (editor.frameGeometry().size() - editor.size()));
    editor.move(frame->topLeft());
}

void AppController::showDropPanel()
{
    if (QWidget* editor = window(Role::editor)) {
        editor->hide();
    }
    QWidget* panel = ensureWindow(Role::dropPanel);
    if (panel == nullptr) {
        return;
    }
    positionDropPanelAtTop();
    present(*panel);
    // The frame's decorations are known once it is shown: place it again.
    positionDropPanelAtTop();
}

void AppController::positionDropPanelAtTop()
{
    QWidget* panel = window(Role::dropPanel);
    if (panel == nullptr) {
        return;
    }
    const QList<QScreen*> screens = QGuiApplication::screens();
    std::vector<QRect> frames;
    std::optional<std::size_t> own;
    for (qsizetype index = 0; index < screens.size(); ++index) {
        // The frames are collected in the order of the screens, so the index chosen below is valid
        // for both lists.
        frames.push_back(screens[index]->geometry());
        if (screens[index] == panel->screen()) {
            own = static_cast<std::size_t>(index);
        }
    }
    // The screen is chosen by full geometries, because the pointer may be over a taskbar, but the
    // panel is placed within the available area, which leaves such bars free.
    const auto chosen = WindowGeometry::screenForPointer(QCursor::pos(), frames, own);
    if (!chosen) {
        return;
    }
    const QRect available = screens[static_cast<qsizetype>(*chosen)]->availableGeometry();
    panel->move(WindowGeometry::positionDropPanelAtTop(panel->frameGeometry().size(), available));
}

// Changes only a panel that exists. One created later reads the setting itself in ensureWindow, so
// nothing has to be remembered here.
void AppController::setDropPanelAlwaysOnTop(bool on)
{
    if (window(Role::dropPanel) == nullptr) {
        return;
    }
    applyDropPanelLevel(on);
    log(std::string("Панель поверх всех окон: ") + (on ? "включено" : "выключено"));
}

void AppController::applyDropPanelLevel(bool on)
{
    QWidget* panel = window(Role::dropPanel);
    if (panel == nullptr) {
        return;
    }
    // Must be read before the flag changes, as afterwards the panel counts as hidden in either
    // case. A panel that was hidden stays hidden.
    const bool wasVisible = panel->isVisible();
    // Changing a window flag recreates the native window, which hides it.
    panel->setWindowFlag(Qt::WindowStaysOnTopHint, on);
    if (wasVisible) {
        present(*panel);
    }
}

void AppController::showAbout()
{
    if (QWidget* about = ensureWindow(Role::about)) {
        present(*about);
    }
}

// With beforeStart the guide stands in front of the normal launch: the drop panel is hidden and
// the lifecycle policy begins its first run. Otherwise the guide simply opens next to the windows
// already there.
void AppController::showOnboarding(bool beforeStart)
{
    if (registrations_.find(Role::onboarding) == registrations_.end()) {
        // No guide yet: the launch goes on as after it.
        if (beforeStart) {
            reopen();
        }
        return;
    }
    if (beforeStart) {
        if (QWidget* panel = window(Role::dropPanel)) {
            panel->hide();
        }
        // The guide keeps the front: a document given at the start waits for it.
        lifecycle_.beginFirstRun();
    }
    if (window(Role::onboarding) == nullptr) {
        // The guide keeps the flag of the call that made it.
        onboardingBeforeStart_ = beforeStart;
    }
    if (QWidget* guide = ensureWindow(Role::onboarding)) {
        // Over a floating About window, the guide opened from it would show
        // behind it: as About's transient it is kept above it.
        QWidget* about = window(Role::about);
        // Asking for the id forces the native window into being; before that windowHandle can be
        // null, and the next line uses it. The transient parent is set on each showing, with null
        // removing a link to an About window that is no longer visible.
        guide->winId();
        guide->windowHandle()->setTransientParent(about != nullptr && about->isVisible() ? about->windowHandle() : nullptr);
        present(*guide);
    }
}

// Hidden windows do not count, and neither does the window asked about, so the result is true when
// no other window is visible.
bool AppController::isLastVisibleWindow(const QWidget& window) const
{
    return std::ranges::none_of(windows_, [&window](const auto& entry) {
        const QWidget* other = entry.second.data();
        return other != nullptr && other != &window && other->isVisible();
    });
}

void AppController::showSettings()
{
    if (QWidget* settings = ensureWindow(Role::settings)) {
        present(*settings);
    }
}

// The guide is hidden at once but deleted later, because this call may come from one of its own
// pages. Erasing its entry lets the next showOnboarding build a fresh guide, and lets reopen below
// see that no guide is up.
void AppController::finishOnboarding(bool beforeStart)
{
    if (QWidget* guide = window(Role::onboarding)) {
        guide->hide();
        guide->deleteLater();
        windows_.erase(Role::onboarding);
    }
    const auto visible = [this](Role role) {
        const QWidget* shown = window(role);
        return shown != nullptr && shown->isVisible();
    };
    // A guide opened later, for instance from About, normally returns to the window behind it. If
    // neither the editor nor the drop panel is visible, the user would be left without a working
    // window, so one is opened.
    if (beforeStart || (!visible(Role::editor) && !visible(Role::dropPanel))) {
        reopen();
    }
    log("Гайд закрыт");
}

void AppController::reopen()
{
    // Past the guide of the start (finished, or closed and the application
    // asked for again): what waited for it opens now.
    const QWidget* guide = window(Role::onboarding);
    // While the guide is still visible the first run goes on and nothing is released.
    const auto held = guide != nullptr && guide->isVisible() ? std::nullopt : lifecycle_.endFirstRun();
    // A loaded project brings back the editor, widened unless it is at the settings stage;
    // otherwise the drop panel appears.
    if (model_.summary().has_value() && registrations_.count(Role::editor) > 0) {
        showEditor(model_.editorStage() != EditorStage::settings);
    } else {
        showDropPanel();
    }
    // Comes last, so that a question about replacing the open project finds a window to appear
    // over.
    if (held) {
        openDocument(*held);
    }
}

// Brings one window forward and returns true, or returns false when none is visible, without
// creating or showing any. The editor is preferred to the drop panel, and both to the other
// windows.
bool AppController::raiseVisibleWindows()
{
    const auto shown = [this](Role role) {
        QWidget* candidate = window(role);
        return candidate != nullptr && candidate->isVisible() ? candidate : nullptr;
    };
    QWidget* working = shown(Role::editor) != nullptr ? shown(Role::editor) : shown(Role::dropPanel);
    if (working != nullptr) {
        // Raising alone does not bring back a minimised window, so it is restored first.
        if (working->isMinimized()) {
            working->showNormal();
        }
        working->raise();
        working->activateWindow();
        return true;
    }
    // The guide at first start, or About alone: they stay as the user left them.
    for (const Role role : {Role::settings, Role::about, Role::onboarding}) {
        if (QWidget* other = shown(role)) {
            other->raise();
            other->activateWindow();
            return true;
        }
    }
    return false;
}

void AppController::watchScreens()
{
    auto* application = qGuiApp;
    // The connections are collected so that teardown can cut them. A new screen is watched as
    // well, so later changes to its available area also move the panel.
    screenConnections_.push_back(connect(application, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watchScreen(screen);
        followScreens();
    }));
    screenConnections_.push_back(connect(application, &QGuiApplication::screenRemoved, this, [this] { followScreens(); }));
    // Screens present from the beginning are not announced by screenAdded, so they are connected
    // here.
    for (QScreen* screen : QGuiApplication::screens()) {
        watchScreen(screen);
    }
}

void AppController::watchScreen(QScreen* screen)
{
    screenConnections_.push_back(connect(screen, &QScreen::availableGeometryChanged, this, [this] { followScreens(); }));
}

void AppController::followScreens()
{
    // Only a visible panel follows the screens.
    if (const QWidget* panel = window(Role::dropPanel); panel != nullptr && panel->isVisible()) {
        positionDropPanelAtTop();
    }
}

// Can run ahead of the destructor, which calls it again: the key monitor, connections and guide
// already released are then simply not found. The other windows are left to the destructor.
void AppController::teardown()
{
    if (keyMonitor_) {
        qApp->removeEventFilter(keyMonitor_.get());
        keyMonitor_.reset();
    }
    for (const auto& connection : screenConnections_) {
        disconnect(connection);
    }
    screenConnections_.clear();
    (void)lifecycle_.endFirstRun();
    // The guide's pages run timed loops; they end with it.
    if (QWidget* guide = window(Role::onboarding)) {
        // Erased before the deletion, so that a lookup by role while the guide is being destroyed
        // does not find it.
        windows_.erase(Role::onboarding);
        delete guide;
    }
}

EditorAlerts::Alert AppController::openDocumentQuestion(const Localizer& text, const std::filesystem::path& document, const LostWork& lost)
{
    // The question names the file without its folders: "/films/talk.fcpxml" is shown as
    // "talk.fcpxml".
    const std::string name = document.filename().string();
    return {.objectName = QStringLiteral("openDocumentAlert"),
            .title = QString::fromStdString(text.localized("Открыть другой проект?")),
            .message = QString::fromStdString(
                lost.choose(text.format("«%@» заменит открытый проект.", name),
                            text.format("«%@» заменит открытый проект, а идущая генерация прервётся.", name),
                            text.format("«%@» заменит открытый проект: его транскрипт и ручные правки будут удалены.", name),
                            text.format("«%@» заменит открытый проект: его транскрипт будет удалён.", name))),
            .cancelText = QString::fromStdString(text.localized("Отмена")),
            .destructiveText = QString::fromStdString(text.localized("Открыть"))};
}

void AppController::openDocument(const std::filesystem::path& document) { openDocument(document, {}); }

// The document is opened at once when no work would be lost or no window can carry a question;
// otherwise the alert's answer decides. The callback taken runs just before the opening, and not
// at all if the user declines.
void AppController::openDocument(const std::filesystem::path& document, const std::function<void()>& taken)
{
    // Document and callback are captured by copy, because the answer can arrive long after this
    // call has returned.
    const auto open = [this, document, taken] {
        if (taken) {
            taken();
        }
        actions_.openDocument(document);
    };
    // The policy may keep the document for later; reopen then passes it to openDocument once the
    // first run has ended.
    if (!actions_.openDocument || lifecycle_.holdDocument(document)) {
        return;
    }
    // A question still open was about an older document: this one wins.
    const std::uint64_t question = ++documentQuestionGeneration_;
    // The generation is raised before the old question is closed, so an answer caused by the
    // closing is already out of date. With a first question numbered 1 and a new one numbered 2,
    // an answer carrying 1 is dropped below. The stored closer is cleared before it is called, so
    // it is not used twice.
    if (auto close = std::exchange(documentQuestion_, nullptr)) {
        close();
    }
    const auto shown = [this](Role role) {
        QWidget* window = this->window(role);
        return window != nullptr && window->isVisible() ? window : nullptr;
    };
    if (!model_.wouldLoseWork()) {
        open();
        return;
    }
    // The question is asked over the project it is about.
    QWidget* parent = shown(Role::editor);
    // With the editor not visible, reopen brings the project back to the screen; the drop panel
    // serves as parent if the editor still is not shown.
    if (parent == nullptr) {
        reopen();
        parent = shown(Role::editor) != nullptr ? shown(Role::editor) : shown(Role::dropPanel);
    }
    if (parent == nullptr) {
        open(); // no window to ask in
        return;
    }
    QPointer<AppController> self(this);
    documentQuestion_ =
        alerts_.present(*parent, openDocumentQuestion(model_.text(), document, lostWork(model_)), [self, question, open](bool accepted) {
            if (!self || self->documentQuestionGeneration_ != question) {
                return;
            }
            // This question has been answered, so its closer is dropped before the document opens,
            // and a later call has nothing to close.
            self->documentQuestion_ = nullptr;
            if (accepted) {
                open();
            }
        });
}

void AppController::log(const std::string& line) { model_.log(line); }

} // namespace velmora::app
