#pragma once

#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"

#include <QWidget>

#include <functional>

class QComboBox;

namespace velmora::app {

class Localizer;
class SettingsStore;

// The settings window's content (440 x 390): the interface language, the
// editor's log and pasteboard diagnostics cards, and the analytics consent.
// Each control writes its settings key at once, which is how the editor
// follows it. A new language is stored and the application relaunched,
// only for a real change, and only after the user agreed when a project is
// open (the relaunch closes it with its subtitles and edits).
class AppSettingsView : public QWidget {
    Q_OBJECT
public:
    struct Hooks {
        // Records the consent decision (the analytics client).
        std::function<void(bool)> setAnalyticsEnabled;
        // Whether a project is open, whose drafts a relaunch would lose.
        std::function<bool()> hasOpenProject;
        // What closing it would lose, for the question; unset: nothing more.
        std::function<LostWork()> lostWork;
        // Asks whether to relaunch and lose the open project; a dialog when unset.
        std::function<bool()> confirmRelaunch;
        // Starts the new instance; false when this one carries on.
        std::function<bool()> relaunch;
    };

    AppSettingsView(const Localizer& text, SettingsStore& settings, Hooks hooks, QWidget* parent = nullptr);

    // The question before a relaunch closes the open project.
    [[nodiscard]] static EditorAlerts::Alert relaunchQuestion(const Localizer& text, const LostWork& lost);

protected:
    void showEvent(QShowEvent* event) override;

private:
    // The window is reached by keys (Ctrl+, or the tray's menu): its focus
    // shows at once, as after a Tab, not only once a Tab was pressed.
    void showFocus();
    void chooseLanguage(int index);
    [[nodiscard]] bool confirmRelaunch();
    void showStoredLanguage();

    const Localizer& text_;
    SettingsStore& settings_;
    Hooks hooks_;
    QComboBox* language_;
};

} // namespace velmora::app
