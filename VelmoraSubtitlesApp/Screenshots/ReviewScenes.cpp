/*
 * Registers scenes of the review card, the settings card in four title styles, and the language
 * picker's popup. Each scene puts the studio's model into the wanted state first and then builds
 * the widget over it. The review scenes share one set of sample drafts, loaded as if a recognition
 * had just finished. Registration happens while static objects are initialised, whereas the scene
 * functions run later, when the program asks for a window.
 */
#include "ProjectViewModelTestAccess.hpp"
#include "SceneWord.hpp"
#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QVBoxLayout>

namespace velmora::app::screenshots {
namespace {

// Seven phrases, each starting where the one before ends, that bring together the cases a reviewer
// meets: critical and uncertain words, one edited by the user, one without a probability and a
// phrase of a single word. Severity is given by hand and not worked out from the probability:
// "разметить" at 0.55 stays normal while "субтитрах" at 0.8 is uncertain. Draft ids are random on
// every call, so an id must come from the same vector that goes to the model.
std::vector<SubtitleDraft> sampleDrafts()
{
    return {
        sceneDraft(0.0, 2.4, {{"Добрый", 0.97F}, {"вечер,", 0.95F}, {"друзья", 0.91F}}),
        sceneDraft(
            2.4, 5.1,
            {{"Сегодня", 0.93F}, {"мы", 0.99F}, {"поговорим", 0.62F}, {"о", 0.98F}, {"монтаже", 0.41F, WordReviewSeverity::critical}}),
        sceneDraft(5.1, 7.8,
                   {{"и", 0.99F},
                    {"субтитрах", 0.8F, WordReviewSeverity::uncertain, false, "нет в словаре"},
                    {"в", 0.97F},
                    {"Final", 0.88F},
                    {"Cut", 0.9F}}),
        sceneDraft(7.8, 10.2, {{"Это", 0.96F}, {"займёт", 0.94F, WordReviewSeverity::normal, true}, {"пару", 0.9F}, {"минут", 0.92F}}),
        sceneDraft(10.2, 13.9,
                   {{"Начнём", 0.85F},
                    {"с", -1.0F, WordReviewSeverity::uncertain, false, "нет пословной оценки"},
                    {"простого", 0.96F},
                    {"примера:", 0.91F},
                    {"как", 0.97F},
                    {"разметить", 0.55F},
                    {"интервью", 0.93F},
                    {"на", 0.98F},
                    {"фразы", 0.95F}}),
        sceneDraft(13.9, 16.0, {{"Поехали!", 0.99F}}),
        sceneDraft(16.0, 18.5,
                   {{"Первый", 0.94F},
                    {"шаг", 0.3F, WordReviewSeverity::critical, false, "аномально короткое произнесение"},
                    {"—", 0.9F},
                    {"импорт", 0.88F}}),
    };
}

// The review card takes the window's height, as in the workspace; the
// settings card its own, as in the inspector's column.
QWidget* onWindow(QWidget* card, int width, int height, bool fill)
{
    auto* window = new QWidget;
    Theme::fillWithWindowColour(*window);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(14, 14, 14, 14);
    // With fill the card has the only stretch and takes all the height. Otherwise the stretch item
    // added below takes what is left over and the card stays at the top.
    layout->addWidget(card, fill ? 1 : 0);
    if (!fill) {
        layout->addStretch(1);
    }
    window->resize(width, height);
    return window;
}

const SceneRegistration reviewCard{"review-card", [](ScreenshotStudio& studio) -> QWidget* {
                                       ProjectViewModel& model = studio.model();
                                       auto drafts = sampleDrafts();
                                       // The id is copied before the drafts are moved into the
                                       // model, since the vector must not be read afterwards. This
                                       // second phrase has the critical word "монтаже".
                                       const auto selected = drafts[1].id;
                                       ProjectViewModelTestAccess::showTranscript(model, std::move(drafts));
                                       model.setSelectedDraftID(selected);
                                       return onWindow(new ReviewCard(model, {}), 660, 520, true);
                                   }};

const SceneRegistration reviewCardEditing{"review-card-editing", [](ScreenshotStudio& studio) -> QWidget* {
                                              ProjectViewModel& model = studio.model();
                                              auto drafts = sampleDrafts();
                                              // The fifth phrase, which contains an uncertain word
                                              // ("с", without a probability), so it suits the
                                              // uncertain-only setting below.
                                              const auto editing = drafts[4].id;
                                              ProjectViewModelTestAccess::showTranscript(model, std::move(drafts));
                                              model.setShowOnlyUncertain(true);
                                              model.setSelectedDraftID(editing);
                                              model.setEditingDraftID(editing);
                                              return onWindow(new ReviewCard(model, {}), 660, 520, true);
                                          }};

// The style is captured as a bare pointer and read only when the scene runs, long after this call,
// so it must point to text that lives as long as the program, such as a literal.
void settingsScene(const char* name, const char* style)
{
    static std::vector<SceneRegistration> registrations;
    // Constructing the element is what adds the scene. When the vector grows, its elements are
    // moved or copied without calling that constructor, so no scene is registered twice.
    registrations.emplace_back(name, [style](ScreenshotStudio& studio) -> QWidget* {
        studio.model().setTitleStyle(style);
        return onWindow(new SettingsCard(studio.model()), 410, 420, false);
    });
}

// Calls cannot stand alone at namespace scope, so they run as part of initialising this constant.
const bool settingsScenes = [] {
    settingsScene("settings-card-plain", "plain");
    settingsScene("settings-card-basic", "basic");
    settingsScene("settings-card-focus-blur", "focusBlur");
    settingsScene("settings-card-karaoke", "karaokeGradient");
    return true;
}();

const SceneRegistration languagePicker{"language-picker", [](ScreenshotStudio& studio) -> QWidget* {
                                           ProjectViewModel& model = studio.model();
                                           model.setLanguage("ru");
                                           // Each studio starts with settings of its own, so this
                                           // toggle cannot undo one made by another scene.
                                           model.toggleFavoriteLanguage("de");
                                           // The popup alone: a grab of the card would not show a top-level popup.
                                           auto* button = new LanguagePickerButton(model);
                                           auto& popup = button->popup();
                                           // The caller deletes the widget it receives, so the
                                           // popup must have no parent. The order matters:
                                           // setParent resets the window flags, so they are set
                                           // after it. The button, left outside any window, is
                                           // deleted once the popup is destroyed.
                                           popup.setParent(nullptr);
                                           popup.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
                                           QObject::connect(&popup, &QObject::destroyed, button, &QObject::deleteLater);
                                           return &popup;
                                       }};

} // namespace
} // namespace velmora::app::screenshots
