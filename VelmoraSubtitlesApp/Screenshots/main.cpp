/*
 * Renders the registered scenes to PNG files and, on request, checks each window for layout faults
 * and leftover Russian. Each chosen scene gets a new studio, is shown, given time to settle, saved
 * and then checked while still on screen. Faults are printed and counted without stopping the run,
 * whereas a picture that cannot be saved ends it. The exit status is 0 on success, 1 for faults, a
 * failed save or no matching scene, and 2 for a missing output folder.
 */
#include "LanguageCheck.hpp"
#include "LayoutCheck.hpp"
#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QApplication>
#include <QEventLoop>
#include <QPixmap>
#include <QTimer>
#include <QWidget>

#include <filesystem>
#include <iostream>
#include <memory>
#include <set>
#include <string>

using namespace velmora::app;
using namespace velmora::app::screenshots;

namespace {

// Lets layouts, fonts and the first frames of the window settle.
void settle()
{
    QEventLoop loop;
    QTimer::singleShot(400, &loop, &QEventLoop::quit);
    loop.exec();
}

int usage()
{
    std::cerr << "usage: velmora-screenshots OUTPUT_FOLDER [--language ru|en] [--list] [--check-layout] [--check-language] [SCENE...]\n";
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Velmora Subtitles"));
    Theme::apply(application);

    std::string language = "ru";
    // Checks that every scene fits instead of only writing it.
    bool checkLayout = false;
    // Checks that an English scene shows no Russian but the user's own.
    bool checkLanguage = false;
    std::optional<std::filesystem::path> output;
    std::set<std::string> chosen;
    const QStringList arguments = QApplication::arguments().mid(1);
    for (qsizetype index = 0; index < arguments.size(); ++index) {
        const std::string argument = arguments[index].toStdString();
        if (argument == "--language" && index + 1 < arguments.size()) {
            language = arguments[++index].toStdString();
        } else if (argument == "--list") {
            // Listing ends the program here, so it needs no output folder, and arguments after it
            // are not read.
            for (const Scene& scene : scenes()) std::cout << scene.name << '\n';
            return 0;
        } else if (argument == "--check-layout") {
            checkLayout = true;
        } else if (argument == "--check-language") {
            checkLanguage = true;
        } else if (!output) {
            // The first argument that is no option is the folder and later ones are scene names:
            // "shots review-card language-picker" writes two scenes into shots.
            output = argument;
        } else {
            chosen.insert(argument);
        }
    }
    if (!output) return usage();
    std::filesystem::create_directories(*output);

    int written = 0;
    int faulty = 0;
    for (const Scene& scene : scenes()) {
        // With no names given every scene runs. Names only filter: the order stays that of
        // registration.
        if (!chosen.empty() && !chosen.contains(scene.name)) continue;
        // Declared before the window so that it is destroyed after it, as the window's widgets
        // refer to the studio's model and services.
        ScreenshotStudio studio(language);
        const std::unique_ptr<QWidget> window(scene.make(studio));
        window->show();
        settle();
        // Russian pictures have no suffix: review-card.png, but review-card-en.png for English, so
        // both sets fit in one folder.
        const auto file = *output / (scene.name + (language == "ru" ? "" : "-" + language) + ".png");
        if (!window->grab().save(QString::fromStdString(file.string()))) {
            std::cerr << "could not write " << file << '\n';
            return 1;
        }
        std::cout << file.string() << '\n';
        ++written;
        if (checkLayout) {
            for (const std::string& fault : layoutFaults(*window)) {
                std::cerr << scene.name << " (" << language << "): " << fault << '\n';
                ++faulty;
            }
        }
        // For any other language the option has no effect.
        if (checkLanguage && language == "en") {
            for (const std::string& fault : russianInEnglish(*window, studio.ownTexts())) {
                std::cerr << scene.name << " (" << language << "): " << fault << '\n';
                ++faulty;
            }
        }
    }
    // Reached when none of the given names is registered, so that a mistyped name does not pass
    // for success.
    if (written == 0) {
        std::cerr << "no scene matched\n";
        return 1;
    }
    return faulty == 0 ? 0 : 1;
}
