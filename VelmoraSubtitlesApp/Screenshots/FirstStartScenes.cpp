#include "ScreenshotStudio.hpp"

#include "VelmoraSubtitlesApp/Windows/AnalyticsConsentView.hpp"
#include "VelmoraSubtitlesApp/Windows/FloatingDropView.hpp"
#include "VelmoraSubtitlesApp/Windows/LanguageSelectionView.hpp"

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
                                      view->resize(420, 230);
                                      return view;
                                  }};

} // namespace
} // namespace velmora::app::screenshots
