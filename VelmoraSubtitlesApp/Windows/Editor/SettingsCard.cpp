/*
 * Builds a column of setting rows over one shared model and keeps the controls in step with it. A
 * user's choice goes to a model setter, and the model's change signal comes back to set the
 * control and run the follow-ups, so a change made elsewhere takes the same way back. The
 * constructor makes every control first and then calls updateRows(), which selects the current
 * values and decides what is shown. Later style, font and stage changes run updateRows() again,
 * while a new font size refreshes the status line alone.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"

#include "VelmoraCore/SubtitleTitleStyle.hpp"
#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/SettingsMenu.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/NumericCharactersField.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

// A title style string that names no style counts as plain.
SubtitleTitleStyle effectiveStyle(const std::string& raw)
{
    // An unknown string therefore hides the karaoke rows, the status line and the note, just as
    // "plain" does, while the style menu itself shows no selection.
    return subtitleTitleStyleFromRawValue(raw).value_or(SubtitleTitleStyle::plain);
}

// The combo has no parent yet; the layout that takes it later sets one and with it the ownership.
QComboBox* menu(const char* objectName, int width)
{
    auto* combo = new SettingsMenu;
    combo->setObjectName(objectName);
    combo->setFixedWidth(width);
    return combo;
}

// Lays the widgets out left to right in the order given. The layout belongs to the new box, so
// adding a widget makes it a child of that box, and the caller only has to place the box.
QWidget* hbox(std::initializer_list<QWidget*> widgets, int spacing)
{
    auto* box = new QWidget;
    auto* layout = new QHBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    for (QWidget* widget : widgets) {
        layout->addWidget(widget);
    }
    return box;
}

} // namespace

// The order of the calls that add to the column is the order on screen. updateRows() reads nearly
// every control, so it has to stay behind the creation of all of them.
SettingsCard::SettingsCard(ProjectViewModel& model, QWidget* parent) : DarkCard(14, new QWidget, parent), model_(model)
{
    setObjectName("settingsCard");
    const Localizer& text = model_.text();
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    languagePicker_ = new LanguagePickerButton(model_);
    languageRow_ = settingRow("Язык", languagePicker_, "languageRow");
    column->addWidget(languageRow_);

    // The rebuild is handed to the field as a callback, unlike the line count and split mode,
    // whose rebuild hangs on the model's signal. Here that signal leads only to followValue.
    chars_ =
        new NumericCharactersField({[this] { return model_.maxCharsPerLine(); }, [this](int value) { model_.setMaxCharsPerLine(value); }},
                                   8, 80, [this] { model_.rebuildPreviewFromSettings(); });
    chars_->setObjectName("maxCharsField");
    connect(&model_, &ProjectViewModel::maxCharsPerLineChanged, chars_, &NumericCharactersField::followValue);
    column->addWidget(settingRow("Длина субтитра", hbox({chars_, unit(localized("символов"), 10.5)}, 5), "maxCharsRow"));

    lines_ = menu("maxLinesMenu", 64);
    fillMenu(lines_, {{"1", 1}, {"2", 2}, {"3", 3}, {"4", 4}});
    // Qt emits activated when the user picks an item, not when code calls setCurrentIndex. The
    // menus can thus be set from the model without writing the value back and starting a loop.
    connect(lines_, &QComboBox::activated, this, [this] { model_.setMaxLines(lines_->currentData().toInt()); });
    column->addWidget(settingRow("Количество строк", lines_, "maxLinesRow"));

    splitMode_ = menu("splitModeMenu", 160);
    // The titles are translated, but the item data holds the fixed strings the model stores.
    // Selection goes by findData on that data, so it works in any interface language.
    fillMenu(splitMode_, {{localized("Фразы"), "phrases"}, {localized("По одному слову"), "oneWord"}});
    connect(splitMode_, &QComboBox::activated, this, [this] { model_.setSplitMode(splitMode_->currentData().toString().toStdString()); });
    column->addWidget(settingRow("Режим субтитров", splitMode_, "splitModeRow"));

    style_ = menu("titleStyleMenu", 165);
    // The data strings are what titleStyle() is compared with in updateRows(); a string changed
    // here alone would leave the menu without a selection.
    fillMenu(style_, {{localized("Без форматирования"), "plain"},
                      {localized("Базовый"), "basic"},
                      {QStringLiteral("Focus Blur"), "focusBlur"},
                      {QStringLiteral("Karaoke Gradient"), "karaokeGradient"}});
    connect(style_, &QComboBox::activated, this, [this] { model_.setTitleStyle(style_->currentData().toString().toStdString()); });
    column->addWidget(settingRow("Стиль текстового слоя", style_, "titleStyleRow"));

    auto* divider = new QFrame;
    divider->setObjectName("karaokeDivider");
    divider->setFixedHeight(1);
    // The line is just the widget's own background, one pixel high. Without auto-fill the Window
    // colour set below would not be painted.
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::hairline());
    divider->setPalette(dividerPalette);
    // The divider is listed with the karaoke rows so that it appears and disappears together with
    // them.
    karaokeRows_.push_back(divider);

    font_ = menu("karaokeFontMenu", 165);
    std::vector<std::pair<QString, QVariant>> fonts;
    // The names are read once, while the card is built. Title and data are the same string, which
    // lets updateRows() find the stored name.
    for (const auto& name : model_.availableKaraokeFonts()) {
        fonts.emplace_back(QString::fromStdString(name), QString::fromStdString(name)); // names verbatim
    }
    fillMenu(font_, std::move(fonts));
    connect(font_, &QComboBox::activated, this, [this] { model_.setKaraokeFontName(font_->currentData().toString().toStdString()); });
    karaokeRows_.push_back(settingRow("Шрифт", font_, "karaokeFontRow"));

    // The last argument is empty: a new font size starts no preview rebuild from this field. The
    // status line follows through a separate connection further down.
    fontSize_ = new NumericCharactersField(
        {[this] { return model_.karaokeFontSize(); }, [this](int value) { model_.setKaraokeFontSize(value); }}, 24, 180, {});
    fontSize_->setObjectName("karaokeFontSizeField");
    connect(&model_, &ProjectViewModel::karaokeFontSizeChanged, fontSize_, &NumericCharactersField::followValue);
    karaokeRows_.push_back(settingRow("Размер шрифта", hbox({fontSize_, unit(QStringLiteral("pt"), 10.5)}, 6), "karaokeFontSizeRow"));

    paddingX_ = new NumericCharactersField(
        {[this] { return model_.karaokeHorizontalPadding(); }, [this](int value) { model_.setKaraokeHorizontalPadding(value); }}, 0, 80,
        {});
    paddingX_->setObjectName("karaokePaddingXField");
    // The visible X and Y are separate labels, so each field carries its own name for screen
    // readers.
    paddingX_->setAccessibleName(QStringLiteral("X"));
    connect(&model_, &ProjectViewModel::karaokeHorizontalPaddingChanged, paddingX_, &NumericCharactersField::followValue);
    paddingY_ = new NumericCharactersField(
        {[this] { return model_.karaokeVerticalPadding(); }, [this](int value) { model_.setKaraokeVerticalPadding(value); }}, 0, 60, {});
    paddingY_->setObjectName("karaokePaddingYField");
    paddingY_->setAccessibleName(QStringLiteral("Y"));
    connect(&model_, &ProjectViewModel::karaokeVerticalPaddingChanged, paddingY_, &NumericCharactersField::followValue);
    karaokeRows_.push_back(settingRow("Отступ подложки",
                                      hbox({unit(QStringLiteral("X"), 9.5), paddingX_, unit(QStringLiteral("Y"), 9.5), paddingY_}, 5),
                                      "karaokePaddingRow"));

    transition_ = menu("karaokeTransitionMenu", 64);
    std::vector<std::pair<QString, QVariant>> frames;
    // The data is the count as an integer, matching what the model returns. A count n sits at
    // index n - 1, so 4 frames select index 3.
    for (int count = 1; count <= 12; ++count) {
        frames.emplace_back(QString::number(count), count);
    }
    fillMenu(transition_, std::move(frames));
    connect(transition_, &QComboBox::activated, this, [this] { model_.setKaraokeTransitionFrames(transition_->currentData().toInt()); });
    karaokeRows_.push_back(settingRow("Переход", hbox({transition_, unit(localized("кадров"), 10.5)}, 6), "karaokeTransitionRow"));
    // The rows go in as one block after the style row, in the order in which they were collected.
    for (QWidget* row : karaokeRows_) {
        column->addWidget(row);
    }

    statusLine_ = new QWidget;
    statusLine_->setObjectName("fontStatusLine");
    auto* status = new QHBoxLayout(statusLine_);
    status->setContentsMargins(0, 0, 0, 0);
    status->setSpacing(6);
    statusIcon_ = new QLabel;
    // Top alignment keeps the icon beside the first line when the status text wraps.
    status->addWidget(statusIcon_, 0, Qt::AlignTop);
    statusText_ = unit({}, 9.5);
    statusText_->setObjectName("fontStatusText");
    // A long font name wraps rather than widening the inspector.
    statusText_->setWordWrap(true);
    // Ignored makes the layout disregard the label's preferred width, and the stretch factor below
    // gives it whatever the icon and the button leave.
    statusText_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    status->addWidget(statusText_, 1);
    fontBook_ = new QPushButton(localized("Открыть Шрифты"));
    fontBook_->setObjectName("openFontBookButton");
    fontBook_->setFlat(true);
    fontBook_->setCursor(Qt::PointingHandCursor);
    fontBook_->setFont(Theme::font(9.5));
    fontBook_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; color: %1; }").arg(Theme::accent().name()));
    connect(fontBook_, &QPushButton::clicked, this, [this] { model_.openFontBook(); });
    status->addWidget(fontBook_, 0, Qt::AlignTop);
    column->addWidget(statusLine_);

    note_ = unit({}, 9.5);
    note_->setObjectName("styleNote");
    note_->setWordWrap(true);
    column->addWidget(note_);

    // The follow-ups of a change, for changes made anywhere.
    connect(&model_, &ProjectViewModel::maxLinesChanged, this, [this] {
        lines_->setCurrentIndex(lines_->findData(model_.maxLines()));
        // The rebuild belongs to the signal and not to the menu's handler, so it also runs when
        // the line count is changed from elsewhere.
        model_.rebuildPreviewFromSettings();
    });
    connect(&model_, &ProjectViewModel::splitModeChanged, this, [this] {
        splitMode_->setCurrentIndex(splitMode_->findData(QString::fromStdString(model_.splitMode())));
        model_.rebuildPreviewFromSettings();
    });
    // The style decides which rows, status and note apply, so the whole card is refreshed. No
    // preview rebuild is asked for here.
    connect(&model_, &ProjectViewModel::titleStyleChanged, this, [this] {
        model_.log("Настройка изменена: стиль = " + model_.titleStyle());
        updateRows();
    });
    connect(&model_, &ProjectViewModel::karaokeFontNameChanged, this, [this] {
        model_.log("Настройка изменена: шрифт Karaoke Gradient = " + model_.karaokeFontName());
        updateRows();
    });
    // The size field already follows this signal by itself; this second connection renews only the
    // font's status.
    connect(&model_, &ProjectViewModel::karaokeFontSizeChanged, this, &SettingsCard::updateFontStatus);
    connect(&model_, &ProjectViewModel::karaokeTransitionFramesChanged, this,
            [this] { transition_->setCurrentIndex(transition_->findData(model_.karaokeTransitionFrames())); });
    // The stage matters for the language row, which is hidden during review.
    connect(&model_, &ProjectViewModel::editorStageChanged, this, &SettingsCard::updateRows);
    connect(&model_, &ProjectViewModel::isWorkingChanged, this, [this] { setEnabled(!model_.isWorking()); });

    // The signal reports only later changes, so a card built while work is running must take over
    // the state here. Disabling the card disables its child controls too.
    setEnabled(!model_.isWorking());
    updateRows();
}

// Puts the title on the left and the control at the right edge, with the stretch between them
// taking the spare width. The title is the lookup key for the translation. The row has no parent
// until the caller adds it to the column.
QWidget* SettingsCard::settingRow(const char* title, QWidget* control, const char* objectName)
{
    auto* row = new QWidget;
    row->setObjectName(objectName);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(QString::fromStdString(model_.text().localized(title)));
    label->setFont(Theme::font(11.5));
    Theme::setTextColor(*label, Theme::textDim());
    label->setBuddy(control);
    layout->addWidget(label);
    layout->addStretch(1);
    layout->addWidget(control);
    // A name set beforehand is kept; otherwise the control is announced by the row's title.
    if (control->accessibleName().isEmpty()) {
        control->setAccessibleName(label->text());
    }
    return row;
}

// Makes the small faint labels: the units beside the fields and, created empty and filled later,
// the status text and the note.
QLabel* SettingsCard::unit(const QString& text, double size)
{
    auto* label = new QLabel(text);
    label->setFont(Theme::font(size));
    Theme::setTextColor(*label, Theme::textFaint());
    return label;
}

// Appends without clearing, so each menu is filled once. Qt may select the first item added to an
// empty combo; the real selection comes with updateRows().
void SettingsCard::fillMenu(QComboBox* combo, std::vector<std::pair<QString, QVariant>> items)
{
    for (auto& [title, value] : items) {
        combo->addItem(title, value);
    }
}

// Can be run at any time and repeatedly: it reads everything from the model, and setting an index
// does not trigger the activated handlers.
void SettingsCard::updateRows()
{
    const SubtitleTitleStyle style = effectiveStyle(model_.titleStyle());
    const bool karaoke = style == SubtitleTitleStyle::karaokeGradient;
    languageRow_->setVisible(model_.editorStage() != EditorStage::review);
    for (QWidget* row : karaokeRows_) {
        // isHidden() asks about the row itself. isVisible() would also be false while the window
        // is not shown. Rows already on show are skipped, so a refresh for another reason, such as
        // a new font name, leaves half-typed text alone.
        if (karaoke && row->isHidden()) {
            // Back in the card: the fields start again from the model's values.
            for (auto* field : row->findChildren<NumericCharactersField*>()) {
                field->resetText();
            }
        }
        row->setVisible(karaoke);
    }
    // findData gives -1 for a value that has no item, and index -1 clears the selection. A stored
    // 2 selects index 1, a stored 6 selects nothing.
    lines_->setCurrentIndex(lines_->findData(model_.maxLines()));
    splitMode_->setCurrentIndex(splitMode_->findData(QString::fromStdString(model_.splitMode())));
    // A stored string that names no style selects nothing; the string is kept.
    style_->setCurrentIndex(style_->findData(QString::fromStdString(model_.titleStyle())));
    // A stored font that is not installed is named but offered no item.
    font_->setPlaceholderText(QString::fromStdString(model_.karaokeFontName()));
    // A missing font gives index -1, the only state in which the combo shows its placeholder.
    font_->setCurrentIndex(font_->findData(QString::fromStdString(model_.karaokeFontName())));
    transition_->setCurrentIndex(transition_->findData(model_.karaokeTransitionFrames()));

    const bool styled = style != SubtitleTitleStyle::plain;
    statusLine_->setVisible(styled);
    note_->setVisible(styled);
    // Karaoke is tested first, then focus blur, and the last text is left for the basic style.
    // Plain reaches it as well, but its note is hidden above.
    const char* note = karaoke ? "Точная ширина слов · анимированная Gradient-подложка · Focus · служебный Custom"
                       : usesFocusBlur(style) ? "Gill Sans 84 · положение −300 · тень · свечение · Focus 0,1 с · служебный Custom"
                                              : "Gill Sans 84 · положение −300 · тень · свечение · служебный Custom";
    note_->setText(QString::fromStdString(model_.text().localized(note)));
    updateFontStatus();
}

// Reads availability and text afresh from the model on each call. The button's visibility set here
// takes effect on screen only while the status line around it is shown, so a plain style hides it
// in either case.
void SettingsCard::updateFontStatus()
{
    const bool available = model_.selectedStyledFontAvailable();
    statusIcon_->setPixmap(available ? Theme::symbol("checkmark-circle-fill", 11, Theme::ok(), devicePixelRatioF())
                                     : Theme::symbol("warning-triangle", 11, WordReviewDisplay::warningColor(), devicePixelRatioF()));
    statusText_->setText(QString::fromStdString(model_.selectedStyledFontStatus()));
    // Offered only where a font manager is installed: elsewhere it could only fail.
    fontBook_->setVisible(!available && model_.fontManagerAvailable());
}

} // namespace velmora::app
