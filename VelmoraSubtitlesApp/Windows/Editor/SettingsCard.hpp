#pragma once

#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"

#include <vector>

class QComboBox;
class QLabel;
class QPushButton;

namespace velmora::app {

class LanguagePickerButton;
class NumericCharactersField;
class ProjectViewModel;

// The editor's settings card: language, subtitle length, lines, split mode
// and title style, the karaoke rows for the karaoke style, the font's status
// and the style's note. Every control binds a model member; the card adds the
// follow-ups of a change (re-split, log lines). Disabled
// while the model works.
class SettingsCard : public DarkCard {
    Q_OBJECT
public:
    explicit SettingsCard(ProjectViewModel& model, QWidget* parent = nullptr);

    [[nodiscard]] LanguagePickerButton& languagePicker() const noexcept { return *languagePicker_; }

private:
    [[nodiscard]] QWidget* settingRow(const char* title, QWidget* control, const char* objectName);
    [[nodiscard]] QLabel* unit(const QString& text, double size);
    void updateRows();
    void updateFontStatus();
    void fillMenu(QComboBox* combo, std::vector<std::pair<QString, QVariant>> items);

    ProjectViewModel& model_;
    QWidget* languageRow_;
    LanguagePickerButton* languagePicker_;
    NumericCharactersField* chars_;
    QComboBox* lines_;
    QComboBox* splitMode_;
    QComboBox* style_;
    QComboBox* font_;
    QComboBox* transition_;
    NumericCharactersField* fontSize_;
    NumericCharactersField* paddingX_;
    NumericCharactersField* paddingY_;
    std::vector<QWidget*> karaokeRows_;
    QWidget* statusLine_;
    QLabel* statusIcon_;
    QLabel* statusText_;
    QPushButton* fontBook_;
    QLabel* note_;
};

} // namespace velmora::app
