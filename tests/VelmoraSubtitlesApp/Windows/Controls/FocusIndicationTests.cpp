// Every control the keyboard can reach shows where the keyboard is: each
// window is built in the states that show its controls, and each control is
// drawn without and with the focus; the two pictures of it and its
// surroundings must differ, somewhere by a contrast a ring needs to be seen.
// In the application's dark palette and in the desktop's own, so that no
// indication depends on the palette.

#include "VelmoraSubtitlesApp/Windows/About/AboutView.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ModelPreparationPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SettingsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/FirstRun/AnalyticsConsentView.hpp"
#include "VelmoraSubtitlesApp/Windows/FirstRun/LanguageSelectionView.hpp"
#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"
#include "VelmoraSubtitlesApp/Windows/Settings/AppSettingsView.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/EditorTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/ReviewTestSupport.hpp"
#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include "Platform/Http/HttpError.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QImage>
#include <QMessageBox>
#include <QPalette>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace velmora::app {
namespace {

using editortest::Access;

class OfflineHttp final : public platform::HttpClient {
public:
    platform::HttpResponse send(const platform::HttpRequest& request) override
    {
        throw platform::HttpError::transportFailed(request.url, "offline");
    }
    platform::HttpResponse download(const platform::HttpRequest& request, const std::filesystem::path&) override { return send(request); }
};

// What the windows are made from: a model in Russian over fakes.
struct Workshop : editortest::LanguageModel {
    editortest::FakeAlerts alerts;
    std::unique_ptr<UpdateChecker> updates = std::make_unique<UpdateChecker>(store, std::make_shared<OfflineHttp>(), *localizer,
                                                                             UpdateChecker::Configuration{.currentVersion = "1.2.0"});

    ~Workshop() { updates.reset(); }

    // An interview loaded and, for the review, recognised.
    void loadWithDrafts()
    {
        loadProject();
        model->setSubtitleDrafts({windowstest::draft(0, 2, {{"Привет", 0.9F}, {"мир", 0.4F, WordReviewSeverity::critical}}),
                                  windowstest::draft(2, 4, {{"снова", 0.95F}})});
        model->setSelectedDraftID(model->subtitleDrafts()[0].id);
        Access::setStage(*model, EditorStage::review);
    }

    void editor(QWidget& window)
    {
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        auto* view = new ContentView({.model = *model,
                                      .settings = *store,
                                      .clock = clock,
                                      .alerts = alerts,
                                      .updates = updates.get(),
                                      .temporaryFolder = folder.path()},
                                     {.makeSettingsCard = [this](QWidget* parent) -> QWidget* { return new SettingsCard(*model, parent); },
                                      .makeReviewCard = [this](QWidget* parent) -> QWidget* { return new ReviewCard(*model, {}, parent); },
                                      .makeMediaPreviewCard = {}});
        layout->addWidget(view);
    }
};

// A window to look at; `window` is what is shown, `owner` keeps it.
struct Shown {
    std::unique_ptr<QWidget> owner;
    QWidget* window = nullptr;
};

Shown alone(QWidget* view, QSize size = {})
{
    Shown shown{std::unique_ptr<QWidget>(view), view};
    if (size.isValid()) {
        view->resize(size);
    }
    return shown;
}

Shown inWindow(Workshop& w, QSize size, const std::function<void(Workshop&, QWidget&)>& fill)
{
    auto window = std::make_unique<QWidget>();
    Theme::fillWithWindowColour(*window);
    fill(w, *window);
    window->resize(size);
    QWidget* shown = window.get();
    return {std::move(window), shown};
}

struct Scene {
    std::string name;
    std::function<Shown(Workshop&)> make;
};

const std::vector<Scene>& scenes()
{
    static const std::vector<Scene> all = {
        {"first start: the languages", [](Workshop& w) { return alone(new LanguageSelectionView(*w.localizer, {})); }},
        {"first start: the consent", [](Workshop& w) { return alone(new AnalyticsConsentView(*w.localizer, {}, {})); }},
        {"drop panel",
         [](Workshop& w) {
             return alone(new FloatingDropView(*w.model, *w.store, {}, w.folder.path()), {420, 230});
         }},
        {"editor: start screen",
         [](Workshop& w) {
             return inWindow(w, {460, 700}, [](Workshop& w, QWidget& window) { w.editor(window); });
         }},
        {"editor: settings",
         [](Workshop& w) {
             w.store->setBoolean("showClipboardDiagnostics", true);
             w.store->setBoolean("showLogInEditor", true);
             w.loadProject();
             return inWindow(w, {460, 1400}, [](Workshop& w, QWidget& window) { w.editor(window); });
         }},
        {"editor: processing",
         [](Workshop& w) {
             w.loadProject();
             Access::setStage(*w.model, EditorStage::processing);
             Access::setWorking(*w.model, true);
             return inWindow(w, {1160, 760}, [](Workshop& w, QWidget& window) { w.editor(window); });
         }},
        {"editor: review",
         [](Workshop& w) {
             w.loadWithDrafts();
             w.model->setDraftText(w.model->subtitleDrafts()[1].id, "снова и снова");
             w.model->recordTextEdit(w.model->subtitleDrafts()[1].id, "снова");
             return inWindow(w, {1160, 1000}, [](Workshop& w, QWidget& window) { w.editor(window); });
         }},
        {"result dialog",
         [](Workshop& w) {
             w.loadWithDrafts();
             Access::setTemplates(*w.model, true, true, true, 4);
             w.model->setOutputDiagnostic("Фраз: 2");
             return alone(new ResultPopup(*w.model));
         }},
        {"language picker",
         [](Workshop& w) {
             auto* button = new LanguagePickerButton(*w.model);
             Shown shown = alone(button);
             button->show();
             button->click();
             shown.window = &button->popup();
             return shown;
         }},
        {"model preparation",
         [](Workshop& w) {
             return alone(new ModelPreparationPopup(*w.localizer, w.clock, w.clock.now(), [] {}), {640, 520});
         }},
        {"About",
         [](Workshop& w) {
             return alone(new AboutView(*w.updates, *w.localizer, w.desktop, AboutView::standardLinks(), [] {}), {380, 480});
         }},
        {"settings",
         [](Workshop& w) {
             return alone(new AppSettingsView(*w.localizer, *w.store, {}), {440, 390});
         }},
        {"guide",
         [](Workshop& w) {
             return alone(new OnboardingView(*w.localizer, *w.store, w.clock, [] {}), {640, 520});
         }},
        {"an alert",
         [](Workshop& w) {
             auto* window = new QWidget;
             Shown shown = alone(window, {300, 200});
             window->show();
             MessageBoxAlerts alerts;
             (void)alerts.present(
                 *window, {.objectName = "alert", .title = "?", .message = "!", .cancelText = "Отмена", .destructiveText = "Удалить"}, {});
             shown.window = window->findChild<QMessageBox*>("alert");
             (void)w;
             return shown;
         }},
    };
    return all;
}

void settle()
{
    for (int pass = 0; pass < 3; ++pass) {
        QApplication::processEvents();
        QApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    }
}

// The control and a few pixels around it, where its ring or its row's may be drawn.
QRect area(const QWidget& window, const QWidget& control)
{
    return QRect(control.mapTo(&window, QPoint(0, 0)), control.size()).adjusted(-8, -8, 8, 8) & window.rect();
}

QImage picture(QWidget& window, const QWidget& control) { return window.grab(area(window, control)).toImage(); }

std::string nameOf(const QWidget& widget)
{
    std::string name = widget.objectName().isEmpty() ? std::string(widget.metaObject()->className()) : widget.objectName().toStdString();
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget); button != nullptr && !button->text().isEmpty()) {
        name += " «" + button->text().toStdString() + "»";
    }
    return name;
}

// Whether any of the widget shows: not scrolled out of its column.
bool inView(const QWidget& widget, const QWidget& window)
{
    QRect shown(widget.mapTo(&window, QPoint(0, 0)), widget.size());
    for (const QWidget* up = widget.parentWidget(); up != nullptr && up != &window; up = up->parentWidget()) {
        shown &= QRect(up->mapTo(&window, QPoint(0, 0)), up->size());
    }
    return !shown.isEmpty();
}

double luminance(const QColor& colour)
{
    const auto channel = [](double value) { return value <= 0.04045 ? value / 12.92 : std::pow((value + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(colour.redF()) + 0.7152 * channel(colour.greenF()) + 0.0722 * channel(colour.blueF());
}

// The strongest change the focus makes to any pixel, as a contrast ratio
// (1 for none, 21 for black to white).
double strongestChange(const QImage& without, const QImage& with)
{
    double strongest = 1;
    for (int y = 0; y < std::min(without.height(), with.height()); ++y) {
        for (int x = 0; x < std::min(without.width(), with.width()); ++x) {
            const double a = luminance(without.pixelColor(x, y));
            const double b = luminance(with.pixelColor(x, y));
            strongest = std::max(strongest, (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05));
        }
    }
    return strongest;
}

// The contrast a focus mark needs against what it replaces: that of a
// control's own outline against the window (3 to 1).
constexpr double visibleChange = 3.0;

// The controls of a window that show no sign of the focus, or too faint a
// one: each is drawn while another control of the window has the focus,
// then with it.
std::vector<std::string> unmarkedControls(QWidget& window)
{
    // As after a Tab: the platform style marks the focus only then.
    window.setAttribute(Qt::WA_KeyboardFocusChange);
    QList<QWidget*> widgets = window.findChildren<QWidget*>();
    widgets.prepend(&window);
    std::vector<QWidget*> controls;
    for (QWidget* widget : widgets) {
        if (widget->window() == &window && widget->isVisible() && widget->isEnabled() && (widget->focusPolicy() & Qt::TabFocus) != 0 &&
            widget->focusProxy() == nullptr && inView(*widget, window)) {
            controls.push_back(widget);
        }
    }
    std::vector<std::string> unmarked;
    for (std::size_t index = 0; index < controls.size(); ++index) {
        QWidget* control = controls[index];
        // Another control, away from this one, rather than the window itself
        // where it takes the focus (the guide, whose focus marks its default
        // button).
        auto other = std::find_if(controls.begin(), controls.end(), [&](QWidget* w) {
            return w != control && w != &window && !area(window, *w).intersects(area(window, *control));
        });
        if (other == controls.end()) {
            // Only neighbours (the buttons of an alert): one of them.
            other = std::find_if(controls.begin(), controls.end(), [&](QWidget* w) { return w != control && w != &window; });
        }
        if (other != controls.end()) {
            (*other)->setFocus(Qt::TabFocusReason);
        } else {
            control->clearFocus();
        }
        settle();
        const QImage without = picture(window, *control);
        control->setFocus(Qt::TabFocusReason);
        settle();
        if (QApplication::focusWidget() != control) {
            unmarked.push_back(nameOf(*control) + " (takes no focus)");
            continue;
        }
        const QImage with = picture(window, *control);
        if (with == without) {
            unmarked.push_back(nameOf(*control));
        } else if (const double change = strongestChange(without, with); change < visibleChange) {
            unmarked.push_back(nameOf(*control) + " (faint: " + std::to_string(change) + " to 1)");
        }
    }
    return unmarked;
}

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names) text += (text.empty() ? "" : ", ") + name;
    return text;
}

TEST(FocusIndicationTest, EveryFocusableControlShowsTheFocusInBothPalettes)
{
    windowstest::application();
    const QPalette desktop = QApplication::palette();
    for (const bool dark : {true, false}) {
        if (dark) {
            Theme::apply(windowstest::application());
        } else {
            QApplication::setPalette(desktop);
        }
        for (const Scene& scene : scenes()) {
            SCOPED_TRACE(scene.name + (dark ? ", dark palette" : ", desktop palette"));
            Workshop workshop;
            Shown shown = scene.make(workshop);
            ASSERT_NE(shown.window, nullptr);
            ASSERT_TRUE(windowstest::activate(*shown.window));
            settle();
            const auto unmarked = unmarkedControls(*shown.window);
            EXPECT_TRUE(unmarked.empty()) << joined(unmarked);
        }
    }
    QApplication::setPalette(desktop);
}

} // namespace
} // namespace velmora::app
