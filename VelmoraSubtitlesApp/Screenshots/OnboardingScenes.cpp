#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Windows/Onboarding/OnboardingView.hpp"

#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace velmora::app::screenshots {
namespace {

using namespace std::chrono_literals;

// The guide on one page, its loop moved on by the clock to a moment worth
// showing, and its animations (display time) given time to come to rest.
QWidget* guideAt(ScreenshotStudio& studio, int page, std::chrono::milliseconds loopTime, int restMilliseconds)
{
    auto* view = new OnboardingView(studio.text(), studio.services().settings(), studio.clock(), [] {});
    view->resize(640, 520);
    view->setPage(page);
    view->show();
    studio.clock().advance(loopTime);
    QEventLoop rest;
    QTimer::singleShot(restMilliseconds, &rest, &QEventLoop::quit);
    rest.exec();
    return view;
}

const SceneRegistration welcome{"onboarding-welcome", [](ScreenshotStudio& studio) { return guideAt(studio, 0, 150ms, 2000); }};
// The chip over the lit drop zone.
const SceneRegistration drag{"onboarding-drag", [](ScreenshotStudio& studio) { return guideAt(studio, 1, 700ms, 2500); }};
// Four of the six words in.
const SceneRegistration recognition{"onboarding-recognition", [](ScreenshotStudio& studio) { return guideAt(studio, 2, 1440ms, 600); }};
// The word corrected.
const SceneRegistration editing{"onboarding-editing", [](ScreenshotStudio& studio) { return guideAt(studio, 3, 1500ms, 1000); }};
// Four titles down, the fifth on its way.
const SceneRegistration exporting{"onboarding-export", [](ScreenshotStudio& studio) { return guideAt(studio, 4, 1360ms, 1500); }};

} // namespace
} // namespace velmora::app::screenshots
