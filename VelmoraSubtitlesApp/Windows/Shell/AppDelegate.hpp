#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

class QAbstractButton;

namespace velmora::app {

class AppServices;
class WorkingInterface;

// The launch sequence: the first-run language and consent windows, the
// working interface started exactly once, documents that arrive before or
// after it, the reopen request and termination. The language chosen at the
// first start applies in this process: nothing is open yet. Main thread.
class AppDelegate final : public QObject {
    Q_OBJECT
public:
    enum class State { launching, choosingLanguage, awaitingConsent, started };

    struct Hooks {
        // Builds the model and the window controller; called once, when the
        // launch gets past the language choice. The result outlives the delegate.
        std::function<WorkingInterface*()> makeController;
        // After the first start's choice was applied to the string table:
        // what else shows texts of this process follows it (Qt's own dialogs,
        // the tray).
        std::function<void()> languageApplied;
        // Ctrl+Q in a first-run window; unset: QCoreApplication::quit().
        std::function<void()> quit;
    };

    AppDelegate(AppServices& services, Hooks hooks, QObject* parent = nullptr);
    ~AppDelegate() override;

    void applicationDidFinishLaunching();
    // Documents from the command line or a second launch: the first is used.
    void openDocuments(const std::vector<std::filesystem::path>& documents);
    // The user asked for the application again.
    void reopen();
    void applicationWillTerminate();

    // The two first-run answers, as their windows give them.
    void selectLanguage(AppLanguage language);
    void resolveAnalyticsConsent(bool enabled);

    [[nodiscard]] State state() const noexcept { return state_; }
    [[nodiscard]] QWidget* languageWindow() const { return languageWindow_.data(); }
    [[nodiscard]] QWidget* consentWindow() const { return consentWindow_.data(); }
    [[nodiscard]] const std::optional<std::filesystem::path>& pendingDocument() const noexcept { return pending_; }

private:
    void showLanguageSelection();
    void continueLaunchAfterLanguageSelection();
    void showAnalyticsConsent();
    void startApplicationInterface();
    // Return presses `defaultButton` unless a focused button takes it.
    [[nodiscard]] QWidget* makeFirstRunWindow(QWidget* content, const char* name, const QString& title, QAbstractButton* defaultButton);
    void quit();

    AppServices& services_;
    Hooks hooks_;
    WorkingInterface* controller_ = nullptr;
    QPointer<QWidget> languageWindow_;
    QPointer<QWidget> consentWindow_;
    std::optional<std::filesystem::path> pending_;
    State state_ = State::launching;
};

} // namespace velmora::app
