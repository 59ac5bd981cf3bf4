#include "VelmoraSubtitlesApp/Screenshots/LanguageCheck.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QApplication>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

using namespace velmora::app;
using namespace velmora::app::screenshots;

namespace {

QApplication& application()
{
    static int argc = 1;
    static char name[] = "velmora_screenshot_checks_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: Qt's input devices outlive a static application at exit.
    static auto* instance = new QApplication(argc, argv);
    return *instance;
}

const std::string projectName = "Интервью с режиссёром";
const std::string logLine = "[00:00:00] Проект «Интервью с режиссёром»: 3 клипа, 754.20 с";
const std::vector<std::string> ownTexts{projectName, logLine};

// One line in a list that cuts it at its right end, as the editor's log card
// shows the session log.
std::unique_ptr<QListWidget> cutList(const std::string& line)
{
    application();
    auto list = std::make_unique<QListWidget>();
    list->setFrameShape(QFrame::NoFrame);
    list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list->setTextElideMode(Qt::ElideRight);
    list->setFont(Theme::monospaceFont(9.5));
    list->addItem(QString::fromStdString(line));
    return list;
}

bool isCut(const std::string& drawn) { return drawn.ends_with("…"); }

// Every width from one character to the whole line: the log line cut before
// the project's name, inside it, right after it and in the figures that
// follow. Whatever the font, every cut is the user's own.
TEST(LanguageCheckTest, ALogLineCutAnywhereIsTheUsersOwn)
{
    const auto list = cutList(logLine);
    std::set<std::string> cuts;
    std::set<std::string> faults;
    for (int width = 10; width <= 700; ++width) {
        list->resize(width, 30);
        for (const std::string& drawn : drawnTexts(*list)) {
            if (isCut(drawn)) {
                cuts.insert(drawn);
            }
        }
        for (const std::string& fault : russianInEnglish(*list, ownTexts)) {
            faults.insert(fault);
        }
    }
    EXPECT_EQ(faults, std::set<std::string>{});
    // The widths did cut the line inside the name and after it.
    const auto cutAfter = [&cuts](const std::string& shown) {
        return std::ranges::any_of(cuts, [&shown](const std::string& cut) { return cut.starts_with(shown); });
    };
    EXPECT_TRUE(cutAfter("[00:00:00] Проект «Интервью с р"));
    EXPECT_TRUE(cutAfter("[00:00:00] Проект «Интервью с режиссёром»: 3 кл"));
    EXPECT_GE(cuts.size(), 30u);
}

// An untranslated text stays a fault at every width it shows Russian at,
// with the user's own name in it or not.
TEST(LanguageCheckTest, AnUntranslatedTextIsAFaultWhereverItIsCut)
{
    for (const std::string line : {"Загружен проект «Интервью с режиссёром»", "Копировать журнал"}) {
        const auto list = cutList(line);
        int shown = 0;
        for (int width = 10; width <= 500; width += 3) {
            list->resize(width, 30);
            const std::vector<std::string> drawn = drawnTexts(*list);
            const bool russian = std::ranges::any_of(drawn, [](const std::string& text) {
                return std::ranges::any_of(QString::fromStdString(text), [](QChar c) { return c.script() == QChar::Script_Cyrillic; });
            });
            if (russian) {
                ++shown;
                EXPECT_EQ(russianInEnglish(*list, ownTexts).size(), 1u) << line << " at " << width << " pixels";
            }
        }
        EXPECT_GT(shown, 20) << line;
    }
}

// Whole lines: English around the user's data passes, Russian interface
// text does not, names of languages stay Russian.
TEST(LanguageCheckTest, RussianBeyondTheUsersOwnIsAFault)
{
    struct Case {
        std::string text;
        bool fault;
    };
    const Case cases[] = {
        {"Project «Интервью с режиссёром» loaded", false},
        {"Интервью с режиссёром", false},
        {logLine, false},
        {"Проект «Интервью с режиссёром»", false},
        {"[00:00:00] Проект «Интервью с режиссёром»: 3 к…", false},
        {"[00:00:00] Проект «Интервью с режиссёром»: 3 к...", false},
        {"[00:00:00] Проект «Интервью с реж...", false},
        {"Русский", false},
        {"Проект загружен", true},
        {"Загружен проект «Интервью с режиссёром»", true},
        {"Project «Интервью с режиссёром» загружен", true},
    };
    application();
    for (const Case& c : cases) {
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        column->addWidget(new QLabel(QString::fromStdString(c.text)));
        window.resize(900, 60);
        EXPECT_EQ(russianInEnglish(window, ownTexts).size(), c.fault ? 1u : 0u) << c.text;
    }
}

} // namespace
