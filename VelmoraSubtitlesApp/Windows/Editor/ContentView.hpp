#pragma once

#include "VelmoraSubtitlesApp/Windows/Editor/EditorAlerts.hpp"

#include <QPointer>
#include <QString>
#include <QWidget>

#include <cstdint>
#include <filesystem>
#include <functional>

class QBoxLayout;
#include <QDialog>
class QVariantAnimation;
class QVBoxLayout;

namespace velmora::app {

class Clock;
class Localizer;
class ModelPreparationPopup;
class ProjectViewModel;
class SettingsStore;
class StartScreen;
class UpdateChecker;
struct LostWork;

// The editor window's root: the start screen while no project is loaded,
// else the workspace (progress and review) beside the inspector (header,
// preview, project, settings, diagnostics, log and the create button). Over
// both: the error alert, the regeneration question, the result dialog and
// the model-preparation overlay. Every part follows the model's change
// signals; the view never resizes its window (the controller does).
class ContentView : public QWidget {
    Q_OBJECT
public:
    // Cards built elsewhere, each made with its parent; an absent one leaves
    // an empty placeholder in its place.
    struct Cards {
        std::function<QWidget*(QWidget* parent)> makeSettingsCard;
        std::function<QWidget*(QWidget* parent)> makeReviewCard;
        std::function<QWidget*(QWidget* parent)> makeMediaPreviewCard;
    };

    struct Services {
        ProjectViewModel& model;
        // "showLogInEditor" and "showClipboardDiagnostics" are read and followed here.
        SettingsStore& settings;
        const Clock& clock;
        EditorAlerts& alerts;
        // May be null: no update badge.
        UpdateChecker* updates = nullptr;
        // Where dropped FCPXML data is written.
        std::filesystem::path temporaryFolder;
    };

    static constexpr int workspaceMinimumWidth = 620;
    static constexpr int inspectorWidth = 410;
    static constexpr int overlayAnimationMilliseconds = 220;

    ContentView(Services services, Cards cards, QWidget* parent = nullptr);
    ~ContentView() override;

    [[nodiscard]] bool showRegenerationConfirmation() const noexcept { return regenerationAlert_ != nullptr; }
    // Raises the regeneration question (the project card's button).
    void askRegeneration();
    // "Сменить проект": forgets the project, after a question when that
    // would lose the user's work.
    void askChangeProject();
    [[nodiscard]] static EditorAlerts::Alert changeProjectQuestion(const Localizer& text, const LostWork& lost);
    [[nodiscard]] StartScreen& startScreen() const noexcept { return *startScreen_; }
    // The result dialog while it is up, else null.
    [[nodiscard]] QDialog* resultDialog() const noexcept { return resultDialog_; }
    [[nodiscard]] ModelPreparationPopup* preparationPopup() const noexcept { return popup_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    QWidget* placeholder(const char* objectName, int height, QWidget* parent) const;
    QWidget* makeCard(const std::function<QWidget*(QWidget*)>& factory, const char* objectName, int placeholderHeight, QWidget* parent);
    void refreshScreen();
    void refreshWorkspace();
    void refreshOptionalCards();
    void chainInspectorFocus();
    void refreshError();
    void presentError();
    void refreshResultDialog();
    void refreshPreparationPopup();

    ProjectViewModel& model_;
    SettingsStore& settings_;
    const Clock& clock_;
    EditorAlerts& alerts_;
    std::uint64_t settingsObserver_ = 0;

    StartScreen* startScreen_;
    QWidget* editorPanel_;
    QWidget* workspace_;
    QWidget* divider_;
    QWidget* inspector_;
    QWidget* progressCard_;
    QWidget* reviewCard_;
    QWidget* emptyState_;
    QWidget* mediaPreview_;
    QVBoxLayout* inspectorColumn_;
    QWidget* diagnosticsCard_ = nullptr;
    QWidget* logCard_ = nullptr;

    EditorAlerts::Close errorAlert_;
    std::uint64_t errorAlertGeneration_ = 0;
    EditorAlerts::Close regenerationAlert_;
    EditorAlerts::Close changeProjectAlert_;
    QPointer<QDialog> resultDialog_;
    ModelPreparationPopup* popup_ = nullptr;
    QVariantAnimation* popupAnimation_ = nullptr;
};

} // namespace velmora::app
