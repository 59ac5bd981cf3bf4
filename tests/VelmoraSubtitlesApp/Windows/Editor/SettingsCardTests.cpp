/*
 * Checks the settings card and its numeric field. The field tests run it alone on a plain int
 * through getter and setter callbacks, to pin down its filter, its clamping and when it commits.
 * The card tests use a real model and check which rows each style and stage shows, which changes
 * clear the finished output or write a log line, and how fields treat focus. The last test puts
 * the card into the full inspector to see that the wheel passes over its menus.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/NumericCharactersField.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ReviewTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QWheelEvent>
#include <QtTest/qtestspontaneevent.h>

#include <gtest/gtest.h>

using namespace velmora::app;
using namespace velmora::app::windowstest;

namespace {

TEST(NumericCharactersFieldTest, KeepsTheFirstThreeNumericCharacters)
{
    // "1a2b3c4" loses its letters and then the fourth digit, since three characters are the limit.
    // The filter asks whether a character is numeric, not whether the text is a number: "½" and
    // Arabic-Indic digits pass, while a minus sign goes, so "-5" becomes "5".
    const std::pair<QString, QString> cases[] = {
        {"1a2b3c4", "123"}, {QStringLiteral("½12"), QStringLiteral("½12")},  {"-5", "5"},
        {" 4 2 ", "42"},    {QStringLiteral("١٢٣٤"), QStringLiteral("١٢٣")}, // Arabic-Indic digits
        {"abc", ""},
    };
    for (const auto& [typed, kept] : cases) {
        EXPECT_EQ(NumericCharactersField::filtered(typed), kept) << typed.toStdString();
    }
    // Typed one key at a time, as the user does.
    application();
    int value = 42;
    NumericCharactersField field({[&] { return value; }, [&](int v) { value = v; }}, 8, 80, {});
    // Emptied first, so that the keys don't add to a text already there and run into the limit
    // early.
    field.clear();
    QTest::keyClicks(&field, QStringLiteral("1a2b3c4"));
    EXPECT_EQ(field.text(), QStringLiteral("123"));
}

TEST(NumericCharactersFieldTest, CommitClampsAndWritesOnlyAChange)
{
    // stored is the value after the commit, and committed tells whether the callback must run,
    // which depends on the value having changed.
    struct Case {
        QString text;
        int start;
        int stored;
        bool committed;
    };
    // The text is clamped first and compared afterwards. With limits 8 and 80, "007" is 7 and
    // becomes 8, a change from 42; "100" becomes 80, but 80 was stored already, so nothing is
    // committed. An empty text and "½12", which passes the filter but is no integer, leave the
    // value alone.
    const Case cases[] = {
        {"999", 42, 80, true},
        {"7", 42, 8, true},
        {"007", 42, 8, true},
        {"", 42, 42, false},
        {"42", 42, 42, false},
        {"100", 80, 80, false},
        {QStringLiteral("½12"), 42, 42, false},
        {"55", 42, 55, true},
    };
    application();
    for (const auto& c : cases) {
        int value = c.start;
        int commits = 0;
        NumericCharactersField field({[&] { return value; }, [&](int v) { value = v; }}, 8, 80, [&] { ++commits; });
        field.setText(c.text);
        field.commit();
        EXPECT_EQ(value, c.stored) << c.text.toStdString();
        // The field always ends up showing the stored number, also after a text it could not use:
        // "" and "½12" both turn back into 42.
        EXPECT_EQ(field.text(), QString::number(c.stored)) << c.text.toStdString();
        EXPECT_EQ(commits, c.committed ? 1 : 0) << c.text.toStdString();
    }
}

// The card is a member and the model comes from the base, so the card is destroyed first and
// doesn't outlive the model it refers to.
struct SettingsFixture : ModelFixture {
    std::unique_ptr<SettingsCard> card;

    SettingsFixture()
    {
        card = std::make_unique<SettingsCard>(*model);
        card->resize(410, 420);
        card->show();
        QApplication::setActiveWindow(card.get());
        processEventsUntil([this] { return card->isActiveWindow(); });
    }

    // Gives null for an unknown object name, and the callers dereference the result without a
    // check, so the names must match those the card sets.
    template <class T>
    [[nodiscard]] T* find(const char* name) const
    {
        return card->findChild<T*>(name);
    }
    [[nodiscard]] bool shown(const char* name) const { return find<QWidget>(name)->isVisibleTo(card.get()); }
    // Qt emits activated for a user's choice but not for setCurrentIndex, so the signal is sent by
    // hand to act as one. The value must be in the menu: findData answers -1 for one that isn't,
    // and that would clear the selection.
    void choose(const char* menu, const QVariant& value) const
    {
        auto* combo = find<QComboBox>(menu);
        const int index = combo->findData(value);
        combo->setCurrentIndex(index);
        Q_EMIT combo->activated(index);
    }
    // Fills all three traces of a finished output, so that a later check for their absence has
    // something to find gone.
    void setOutput() const
    {
        ProjectViewModelTestAccess::setOutputURL(*model, std::filesystem::path("/tmp/out.fcpxmld"));
        model->setOutputDiagnostic("written");
        model->setTitlesCopied(true);
    }
    // True only when all three traces are gone. Its negation is weaker: it says that at least one
    // is left, not that all are.
    [[nodiscard]] bool outputCleared() const { return !model->outputURL() && model->outputDiagnostic().empty() && !model->titlesCopied(); }
};

TEST(SettingsCardTest, RowsFollowTheTitleStyleAndTheStage)
{
    SettingsFixture f;
    // Sets the fixture's desktop to have a font manager, on which the button beside the font
    // warning depends.
    f.desktop.fontManager = true;
    const char* karaokeRows[] = {"karaokeDivider", "karaokeFontRow", "karaokeFontSizeRow", "karaokePaddingRow", "karaokeTransitionRow"};
    struct Case {
        std::string style;
        bool karaoke;
        bool styled;
        const char* note;
    };
    const Case cases[] = {
        {"plain", false, false, ""},
        {"basic", false, true, "Gill Sans 84 · положение −300 · тень · свечение · служебный Custom"},
        {"focusBlur", false, true, "Gill Sans 84 · положение −300 · тень · свечение · Focus 0,1 с · служебный Custom"},
        {"karaokeGradient", true, true, "Точная ширина слов · анимированная Gradient-подложка · Focus · служебный Custom"},
        {"noSuchStyle", false, false, ""},
    };
    // One card goes through all the styles in turn, so rows must also hide again: the karaoke rows
    // shown for the fourth style have to be gone for the fifth. An unknown style gets the same
    // rows as "plain".
    for (const auto& c : cases) {
        f.model->setTitleStyle(c.style);
        for (const char* row : {"languageRow", "maxCharsRow", "maxLinesRow", "splitModeRow", "titleStyleRow"}) {
            EXPECT_TRUE(f.shown(row)) << c.style << " " << row;
        }
        for (const char* row : karaokeRows) {
            EXPECT_EQ(f.shown(row), c.karaoke) << c.style << " " << row;
        }
        EXPECT_EQ(f.shown("fontStatusLine"), c.styled) << c.style;
        EXPECT_EQ(f.shown("styleNote"), c.styled) << c.style;
        if (c.styled) {
            EXPECT_EQ(f.find<QLabel>("styleNote")->text().toStdString(), c.note);
            // No font is installed here: the warning and the button.
            EXPECT_TRUE(f.shown("openFontBookButton")) << c.style;
        }
    }
    EXPECT_EQ(f.model->titleStyle(), "noSuchStyle"); // kept as stored
    // Without a font manager there is nothing to open: no button.
    f.desktop.fontManager = false;
    f.model->setTitleStyle("basic");
    EXPECT_TRUE(f.shown("fontStatusLine"));
    EXPECT_FALSE(f.shown("openFontBookButton"));
    // The style has no font line or note of its own, which leaves the rows every style has. Of
    // those, the review drops the language and keeps the others checked here.
    f.model->setTitleStyle("noSuchStyle");
    ProjectViewModelTestAccess::setStage(*f.model, EditorStage::review);
    EXPECT_FALSE(f.shown("languageRow"));
    EXPECT_TRUE(f.shown("maxCharsRow"));
    EXPECT_TRUE(f.shown("splitModeRow"));
}

TEST(SettingsCardTest, StyleAndFontChangesLogAndClearTheOutput)
{
    SettingsFixture f;
    f.setOutput();
    f.choose("titleStyleMenu", QStringLiteral("karaokeGradient"));
    EXPECT_EQ(f.model->titleStyle(), "karaokeGradient");
    EXPECT_TRUE(f.logged("Настройка изменена: стиль = karaokeGradient"));
    EXPECT_TRUE(f.outputCleared());

    auto* fonts = f.find<QComboBox>("karaokeFontMenu");
    // The menu's contents depend on the machine, so without any font this part is skipped instead
    // of failing.
    if (fonts->count() > 0) { // the fonts this machine has
        f.setOutput();
        const QString name = fonts->itemData(fonts->count() - 1).toString();
        f.choose("karaokeFontMenu", name);
        EXPECT_TRUE(f.logged("Настройка изменена: шрифт Karaoke Gradient = " + name.toStdString()));
        EXPECT_TRUE(f.outputCleared());
    }

    f.setOutput();
    // The number of log lines is taken after the style and font changes have added theirs, so an
    // equal count later means that the transition alone wrote none.
    const auto lines = f.logTexts().size();
    f.choose("karaokeTransitionMenu", 7);
    EXPECT_EQ(f.model->karaokeTransitionFrames(), 7);
    EXPECT_TRUE(f.outputCleared());
    EXPECT_EQ(f.logTexts().size(), lines); // no line for it

    f.setOutput();
    f.choose("maxLinesMenu", 3);
    EXPECT_EQ(f.model->maxLines(), 3);
    EXPECT_FALSE(f.outputCleared()); // nothing recognised yet: only stored
}

TEST(SettingsCardTest, FieldsCommitOnFocusLossAndFollowTheModelOtherwise)
{
    SettingsFixture f;
    // The karaoke size field belongs to rows shown for this style alone, and a hidden field can't
    // take the focus.
    f.model->setTitleStyle("karaokeGradient");
    auto* chars = f.find<NumericCharactersField>("maxCharsField");
    auto* size = f.find<NumericCharactersField>("karaokeFontSizeField");
    chars->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return chars->hasFocus(); }));
    chars->selectAll();
    QTest::keyClicks(chars, QStringLiteral("50"));
    f.model->setMaxCharsPerLine(60); // elsewhere, while typing: the text stays
    EXPECT_EQ(chars->text(), QStringLiteral("50"));
    QTest::keyClick(chars, Qt::Key_Tab);
    ASSERT_TRUE(processEventsUntil([&] { return !chars->hasFocus(); }));
    // The typed 50 wins over the 60 set meanwhile, because the loss of focus commits what the
    // field shows.
    EXPECT_EQ(f.model->maxCharsPerLine(), 50);
    // Without the focus, the field takes over the model's value at once.
    f.model->setMaxCharsPerLine(33);
    EXPECT_EQ(chars->text(), QStringLiteral("33"));

    f.setOutput();
    size->setFocus();
    ASSERT_TRUE(processEventsUntil([&] { return size->hasFocus(); }));
    size->selectAll();
    QTest::keyClicks(size, QStringLiteral("999"));
    // Return commits without leaving the field. 999 is clamped to 180, the upper limit for this
    // size, and the field shows the clamped number.
    QTest::keyClick(size, Qt::Key_Return);
    EXPECT_EQ(f.model->karaokeFontSize(), 180);
    EXPECT_EQ(size->text(), QStringLiteral("180"));
    EXPECT_TRUE(f.outputCleared());
}

TEST(SettingsCardTest, CardIsDisabledWhileWorking)
{
    SettingsFixture f;
    ProjectViewModelTestAccess::setWorking(*f.model, true);
    EXPECT_FALSE(f.card->isEnabled());
    // isEnabled is false for a child of a disabled widget, so disabling the card covers its menus,
    // and enabling it gives them back.
    EXPECT_FALSE(f.find<QComboBox>("titleStyleMenu")->isEnabled());
    EXPECT_FALSE(f.find<QWidget>("languagePickerButton")->isEnabled());
    ProjectViewModelTestAccess::setWorking(*f.model, false);
    EXPECT_TRUE(f.find<QComboBox>("titleStyleMenu")->isEnabled());
}

// Scrolling the inspector with the wheel while the pointer passes over a
// menu scrolls on and changes no setting, focused menu or not; the keys of a
// focused menu still choose.
TEST(SettingsCardTest, AWheelOverAMenuScrollsTheInspectorAndChangesNoSetting)
{
    editortest::LanguageModel fixture;
    fixture.fonts.installed = true; // a font menu with every karaoke font
    editortest::FakeAlerts alerts;
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(
        new ContentView({.model = *fixture.model,
                         .settings = *fixture.store,
                         .clock = fixture.clock,
                         .alerts = alerts,
                         .updates = nullptr,
                         .temporaryFolder = fixture.folder.path()},
                        {.makeSettingsCard = [&fixture](QWidget* parent) -> QWidget* { return new SettingsCard(*fixture.model, parent); },
                         .makeReviewCard = {},
                         .makeMediaPreviewCard = {}}));
    fixture.loadProject();
    fixture.model->setTitleStyle("karaokeGradient"); // every menu shown
    // Small enough that the settings don't fit and the inspector has something to scroll; the
    // check on the bar's maximum below makes sure of it.
    window.resize(460, 360);
    window.show();
    editortest::EditorFixture::settle();
    auto* scroll = window.findChild<QScrollArea*>("inspectorScroll");
    ASSERT_NE(scroll, nullptr);
    QScrollBar& bar = *scroll->verticalScrollBar();
    ASSERT_GT(bar.maximum(), 0);

    ProjectViewModel& model = *fixture.model;
    // A snapshot of the five settings behind the five menus, so a wheel over one menu that changed
    // another's setting would be noticed too.
    const auto settings = [&model] {
        return std::tuple(model.maxLines(), model.splitMode(), model.titleStyle(), model.karaokeFontName(),
                          model.karaokeTransitionFrames());
    };
    // 120 is one notch of a usual wheel. A negative value turns it down, which moves the scroll
    // bar's value up and would take a menu to its next item.
    const auto wheel = [](QComboBox& menu, bool down) {
        const QPointF centre = QRectF(menu.rect()).center();
        QWheelEvent event(centre, menu.mapToGlobal(centre), {}, {0, down ? -120 : 120}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                          false);
        // As from the window system (as QTest sends its mouse events): only
        // such a wheel goes on to the parents.
        QSpontaneKeyEvent::setSpontaneous(&event);
        qApp->notify(&menu, &event);
    };
    for (const char* name : {"maxLinesMenu", "splitModeMenu", "titleStyleMenu", "karaokeFontMenu", "karaokeTransitionMenu"}) {
        for (const bool focused : {false, true}) {
            SCOPED_TRACE(testing::Message() << name << (focused ? " focused" : ""));
            auto* menu = window.findChild<QComboBox*>(name);
            ASSERT_NE(menu, nullptr);
            ASSERT_TRUE(menu->isVisible());
            ASSERT_GT(menu->count(), 1);
            if (focused) {
                // By default a combo box steps through its items on a wheel, so the focused case
                // is tried as well as the unfocused one.
                menu->setFocus();
            }
            // Towards an item the menu has, so that a step would change it.
            const bool down = menu->currentIndex() + 1 < menu->count();
            // From the middle of its range the bar can move either way; at an end, a wheel in that
            // direction would show no movement.
            bar.setValue(bar.maximum() / 2);
            const int scrolled = bar.value();
            const auto before = settings();
            const int item = menu->currentIndex();
            wheel(*menu, down);
            EXPECT_EQ(settings(), before);
            EXPECT_EQ(menu->currentIndex(), item);
            if (down) {
                EXPECT_GT(bar.value(), scrolled);
            } else {
                EXPECT_LT(bar.value(), scrolled);
            }
        }
    }

    auto* lines = window.findChild<QComboBox*>("maxLinesMenu");
    lines->setFocus();
    // The wheel must do nothing, but the keyboard must still work: one Down on the focused menu
    // reaches the model as 2 lines.
    QTest::keyClick(lines, Qt::Key_Down);
    EXPECT_EQ(model.maxLines(), 2);
}

} // namespace
