/*
 * Registers the language choice, the analytics consent and the drop panel, none of which needs a
 * loaded project; the callbacks of the first two do nothing, so answering them has no effect on
 * the studio.
 */
#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Windows/FirstRun/AnalyticsConsentView.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/FirstRun/LanguageSelectionView.hpp"

namespace velmora::app::screenshots {
namespace {

const SceneRegistration languageSelection{"language-selection", [](ScreenshotStudio& studio) -> QWidget* {
                                              return new LanguageSelectionView(studio.text(), [](AppLanguage) {});
                                          }};

const SceneRegistration analyticsConsent{"analytics-consent", [](ScreenshotStudio& studio) -> QWidget* {
                                             return new AnalyticsConsentView(
                                                 studio.text(), [] {}, [] {});
                                         }};

const SceneRegistration dropPanel{"drop-panel", [](ScreenshotStudio& studio) -> QWidget* {
                                      auto* view = new FloatingDropView(studio.model(), studio.services().settings(), {}, studio.folder());
                                      // The panel is given a fixed size here, while the two views
                                      // above keep the size they come with. It is set before the
                                      // view is handed over, so the picture is taken at 420 by
                                      // 230.
                                      view->resize(420, 230);
                                      return view;
                                  }};

} // namespace
} // namespace velmora::app::screenshots
