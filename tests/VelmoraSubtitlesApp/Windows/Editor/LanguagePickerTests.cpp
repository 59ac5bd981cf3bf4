/*
 * Tests the choice of a language from the plain search function up to the button with its popup.
 * The search is tried alone on a small list of languages. The popup is read through entries(), a
 * flat list of strings such as "divider" or "language:ru", so sections and order can be compared
 * without looking at pixels. Choices and stars are made through the widgets, then looked up in the
 * model, its log and the button's label. Events are run after a click before the popup is judged,
 * and each picker test builds its own PickerFixture.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerButton.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/FocusedButtonKeys.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguageSearch.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

#include <algorithm>

using namespace velmora::app;
using namespace velmora::app::windowstest;
using velmora::speech::WhisperLanguage;

namespace {

// Reduces languages to their codes in the same order, so results compare as plain strings and
// display names don't matter.
std::vector<std::string> codes(const std::vector<WhisperLanguage>& languages)
{
    std::vector<std::string> result;
    for (const auto& language : languages) result.push_back(language.code);
    return result;
}

TEST(LanguageSearchTest, FiltersByNameWithoutAccentsOrCaseAndByCode)
{
    const std::vector<WhisperLanguage> available = {
        {"ru", "Русский"}, {"en", "English"}, {"es", "Español"}, {"fr", "Français"}, {"ht", "Haitian Creole"}, {"zh", "Китайский"},
    };
    const std::set<std::string> favorites = {"ru", "en"};
    // The comparison is ordered: with no query the four languages that are no favourites come back
    // in the order of `available`. A query loses its blanks only when it has nothing else. "
    // creole" finds the blank inside "Haitian Creole", but "English" has none before or after it,
    // so " english" and "english " find nothing.
    const std::pair<std::string, std::vector<std::string>> cases[] = {
        {"", {"es", "fr", "ht", "zh"}},     // favourites have their own section
        {"  \n", {"es", "fr", "ht", "zh"}}, // blank: as empty
        {"EN", {"en"}},                     // code or name, case aside
        {"en", {"en"}},
        {"ES", {"es"}},
        {"espanol", {"es"}}, // without its accent
        {"FRANCAIS", {"fr"}},
        {"китаиский", {"zh"}}, // й without its breve
        {"рус", {"ru"}},       // favourites are found too
        {" creole", {"ht"}},   // a leading blank must match a blank
        {" english", {}},
        {"english ", {}},
        {"xyz", {}},
    };
    for (const auto& [query, expected] : cases) {
        // The quotes keep leading and trailing blanks of the query visible in a failure message.
        EXPECT_EQ(codes(LanguageSearch::filteredLanguages(available, favorites, query)), expected) << "'" << query << "'";
    }
}

// A shown picker button on the fixture's model. The base is built before the button and destroyed
// after it, so the model outlives the button that refers to it.
struct PickerFixture : ModelFixture {
    std::unique_ptr<LanguagePickerButton> button;

    PickerFixture()
    {
        button = std::make_unique<LanguagePickerButton>(*model);
        button->show();
    }

    [[nodiscard]] LanguagePickerPopup& popup() const { return button->popup(); }
    // Keeps the headings and dividers in their order and drops the languages, so the sections can
    // be compared without knowing the whole catalogue.
    [[nodiscard]] QStringList headings() const
    {
        QStringList result;
        for (const auto& entry : popup().entries()) {
            if (entry.startsWith(QStringLiteral("heading:")) || entry == QStringLiteral("divider")) result << entry;
        }
        return result;
    }
    // Index of the language's first entry, or -1 when it is not listed. As -1 is less than any
    // real index, a "before the divider" check also needs count() to prove that the entry exists.
    [[nodiscard]] int position(const QString& code) const
    {
        return static_cast<int>(popup().entries().indexOf(QStringLiteral("language:") + code));
    }
    // A result of 1 shows that the language is not listed in both sections at once.
    [[nodiscard]] int count(const QString& code) const
    {
        return static_cast<int>(popup().entries().count(QStringLiteral("language:") + code));
    }
    // Clicks only while the popup is hidden, so a call with an open popup just runs events. They
    // run so that what the click queued has settled before a test looks at focus or entries.
    void open() const
    {
        if (!popup().isVisible()) button->click();
        QApplication::processEvents();
    }
    // Counts log texts equal to the whole line; a line that merely contains it is not counted.
    [[nodiscard]] std::size_t logCount(const std::string& line) const
    {
        const auto texts = logTexts();
        return static_cast<std::size_t>(std::count(texts.begin(), texts.end(), line));
    }
};

TEST(LanguagePickerTest, SectionsFollowTheQueryAndTheFavourites)
{
    PickerFixture f; // favourites: ru, en
    EXPECT_EQ(f.headings(), (QStringList{"heading:ИЗБРАННОЕ", "divider", "heading:ВСЕ ЯЗЫКИ"}));
    // Entry 0 is the heading, so mid(1, 2) is the two favourites themselves.
    EXPECT_EQ(f.popup().entries().mid(1, 2), (QStringList{"language:ru", "language:en"}));
    EXPECT_EQ(f.count("ru"), 1); // not again below

    // Blanks count as a query for the headings but as none for the search: the results heading
    // appears alone, above the languages that are no favourites, so ru is missing while de is
    // listed.
    f.popup().searchField().setText(QStringLiteral("   "));
    EXPECT_EQ(f.headings(), QStringList{"heading:РЕЗУЛЬТАТЫ"});
    EXPECT_EQ(f.count("ru"), 0);
    EXPECT_GT(f.count("de"), 0);

    f.popup().searchField().setText(QStringLiteral("RU"));
    EXPECT_EQ(f.headings(), QStringList{"heading:РЕЗУЛЬТАТЫ"});
    EXPECT_EQ(f.count("ru"), 1); // a favourite among the results

    f.popup().searchField().setText(QStringLiteral("no such language"));
    EXPECT_EQ(f.popup().entries(), QStringList{"heading:РЕЗУЛЬТАТЫ"});
    EXPECT_NE(f.popup().findChild<QPushButton*>("selectLanguage:auto"), nullptr); // always offered

    f.popup().searchField().clear();
    // With the last favourite gone there is nothing to set apart, so headings and divider all
    // disappear.
    f.model->toggleFavoriteLanguage("ru");
    f.model->toggleFavoriteLanguage("en");
    EXPECT_EQ(f.headings(), QStringList{});
}

TEST(LanguagePickerTest, AStarMovesALanguageBetweenTheSectionsWithThePopupOpen)
{
    PickerFixture f;
    f.open();
    // Holds for the first comparison only: a new favourite above the divider moves it down, so its
    // index is read again after the click.
    const int dividerBefore = static_cast<int>(f.popup().entries().indexOf(QStringLiteral("divider")));
    EXPECT_GT(f.position("de"), dividerBefore);
    auto* star = f.popup().findChild<QToolButton*>("favoriteLanguage:de");
    ASSERT_NE(star, nullptr);
    EXPECT_EQ(star->toolTip(), QStringLiteral("Добавить в избранное"));
    star->click();
    QApplication::processEvents();
    EXPECT_TRUE(f.model->favoriteLanguageCodes().contains("de"));
    EXPECT_LT(f.position("de"), static_cast<int>(f.popup().entries().indexOf(QStringLiteral("divider"))));
    EXPECT_EQ(f.count("de"), 1);
    EXPECT_TRUE(f.popup().isVisible());
    // Looked up again by name, as the click may rebuild the rows and leave `star` pointing at a
    // deleted button.
    auto* filled = f.popup().findChild<QToolButton*>("favoriteLanguage:de");
    ASSERT_NE(filled, nullptr);
    EXPECT_EQ(filled->toolTip(), QStringLiteral("Убрать из избранного"));
}

TEST(LanguagePickerTest, ChoosingClosesThePopupAndLogsOnce)
{
    PickerFixture f;
    EXPECT_EQ(f.button->labelText(), QStringLiteral("Автоматически"));
    f.open();
    // "нем" begins "Немецкий", so the row of de stays among the results to be clicked.
    f.popup().searchField().setText(QStringLiteral("нем"));
    ASSERT_TRUE(f.popup().isVisible());
    f.popup().findChild<QPushButton*>("selectLanguage:de")->click();
    QApplication::processEvents();
    EXPECT_EQ(f.model->language(), "de");
    EXPECT_FALSE(f.popup().isVisible());
    EXPECT_EQ(f.logCount("Настройка изменена: язык = Немецкий (de)"), 1U);
    EXPECT_EQ(f.button->labelText(), QStringLiteral("Немецкий"));

    f.open(); // the query is kept
    EXPECT_EQ(f.popup().searchField().text(), QStringLiteral("нем"));
    // Picking the language already set must still close the popup. The count covers the whole log,
    // so a second line would make it 2.
    f.popup().findChild<QPushButton*>("selectLanguage:de")->click();
    QApplication::processEvents();
    EXPECT_FALSE(f.popup().isVisible());
    EXPECT_EQ(f.logCount("Настройка изменена: язык = Немецкий (de)"), 1U); // unchanged: no line

    f.open();
    // The kept query "нем" does not match the automatic entry, which can be clicked all the same.
    f.popup().findChild<QPushButton*>("selectLanguage:auto")->click();
    QApplication::processEvents();
    EXPECT_EQ(f.button->labelText(), QStringLiteral("Автоматически"));
    EXPECT_EQ(f.logCount("Настройка изменена: язык = " + velmora::speech::WhisperLanguageCatalog::displayName("auto", "ru") + " (auto)"),
              1U);
}

// The keyboard alone: typing narrows the list, Down goes from the search
// field into the results, Up and Down walk them (up to the automatic entry
// and the field again), Return picks the focused language and Escape closes
// the popup from the field or a row.
TEST(LanguagePickerTest, TheKeyboardSearchesWalksTheResultsAndPicks)
{
    PickerFixture f;
    FocusedButtonKeys buttonKeys; // as the application installs it
    // The filter sees events of the whole application, so the test takes it off again at its end.
    qApp->installEventFilter(&buttonKeys);
    // Name of the widget with focus, or an empty string when there is none, so lost focus fails a
    // comparison instead of reading through null.
    const auto focused = [] {
        return QApplication::focusWidget() != nullptr ? QApplication::focusWidget()->objectName().toStdString() : std::string();
    };
    // Sends the key to whatever has focus now, as a real keyboard would. Each press therefore
    // starts where the one before left the focus, and some widget must have it.
    const auto press = [](Qt::Key key) { QTest::keyClick(QApplication::focusWidget(), key); };

    f.open();
    ASSERT_EQ(focused(), "languageSearchField");
    QTest::keyClicks(&f.popup().searchField(), "ru");
    EXPECT_EQ(f.popup().entries(), (QStringList{"heading:РЕЗУЛЬТАТЫ", "language:ru"}));
    // The query leaves a single language, so this row is the first and the last at once and the
    // next Down has nowhere to go.
    press(Qt::Key_Down);
    EXPECT_EQ(focused(), "selectLanguage:ru");
    press(Qt::Key_Down); // the last result stays
    EXPECT_EQ(focused(), "selectLanguage:ru");
    press(Qt::Key_Up);
    EXPECT_EQ(focused(), "selectLanguage:auto");
    press(Qt::Key_Up);
    EXPECT_EQ(focused(), "languageSearchField");
    press(Qt::Key_Down);
    press(Qt::Key_Return);
    QApplication::processEvents();
    EXPECT_EQ(f.model->language(), "ru");
    EXPECT_FALSE(f.popup().isVisible());

    // Each round opens the popup anew: focus is back in the field and the query "ru" is kept, so
    // one Down is enough to reach the row of ru.
    for (const bool fromARow : {false, true}) {
        f.open();
        ASSERT_EQ(focused(), "languageSearchField");
        if (fromARow) {
            press(Qt::Key_Down);
            ASSERT_EQ(focused(), "selectLanguage:ru");
        }
        press(Qt::Key_Escape);
        QApplication::processEvents();
        EXPECT_FALSE(f.popup().isVisible()) << fromARow;
        EXPECT_EQ(f.model->language(), "ru");
    }

    // Without a query the walk starts at the first favourite.
    f.open();
    f.popup().searchField().clear();
    press(Qt::Key_Down);
    EXPECT_EQ(focused(), "selectLanguage:ru");
    press(Qt::Key_Down);
    EXPECT_EQ(focused(), "selectLanguage:en");
    press(Qt::Key_Down);
    // Which language follows the favourites depends on the catalogue, so only the prefix is
    // checked: rfind(prefix, 0) gives 0 just when the name starts with it. The walk has to pass
    // the divider and heading to get there.
    EXPECT_EQ(focused().rfind("selectLanguage:", 0), 0U) << focused();
    EXPECT_NE(focused(), "selectLanguage:en");
    qApp->removeEventFilter(&buttonKeys);
}

// Disabled with the settings card while work runs: its text fades with its
// fill, though the text is a label of its own.
TEST(LanguagePickerTest, ADisabledButtonFadesItsText)
{
    PickerFixture f;
    auto* label = f.button->findChild<QLabel*>();
    ASSERT_NE(label, nullptr);
    f.button->setEnabled(false);
    EXPECT_LT(f.button->opacity(), 1.0);
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::textFaint());
    f.button->setEnabled(true);
    // The normal colour must come back, or the text would stay faint after work ends.
    EXPECT_EQ(label->palette().color(QPalette::WindowText), Theme::text());
}

} // namespace
