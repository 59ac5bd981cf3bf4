#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"

class QLabel;

namespace velmora::app {

class LanguagePickerPopup;
class ProjectViewModel;

// The settings card's language control: shows the chosen recognition
// language and opens the picker's popup under its trailing edge. Logs every
// change of the model's language while it exists.
class LanguagePickerButton : public StyledButton {
    Q_OBJECT
public:
    explicit LanguagePickerButton(ProjectViewModel& model, QWidget* parent = nullptr);

    [[nodiscard]] LanguagePickerPopup& popup() const noexcept { return *popup_; }
    [[nodiscard]] QString labelText() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent* event) override;

private:
    void togglePopup();
    void updateLabel();
    void logLanguage();
    [[nodiscard]] std::string interfaceLocale() const;

    ProjectViewModel& model_;
    QLabel* label_;
    LanguagePickerPopup* popup_;
};

} // namespace velmora::app
