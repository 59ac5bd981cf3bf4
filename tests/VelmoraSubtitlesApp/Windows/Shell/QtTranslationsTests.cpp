#include "VelmoraSubtitlesApp/Windows/Shell/QtTranslations.hpp"

#include "tests/VelmoraSubtitlesApp/Windows/WindowsTestSupport.hpp"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace velmora::app;

namespace {

// Qt's own buttons and dialogs follow the interface language, and a change of
// it replaces the translation rather than stacking another.
TEST(QtTranslationsTest, QtsOwnTextsFollowTheInterfaceLanguage)
{
    windowstest::application();
    const auto cancel = [] { return QCoreApplication::translate("QPlatformTheme", "Cancel"); };
    {
        QtTranslations translations;
        ASSERT_TRUE(translations.apply(AppLanguage::russian)) << "qt6-translations-l10n is not installed";
        EXPECT_EQ(cancel(), QStringLiteral("Отмена"));
        EXPECT_TRUE(translations.apply(AppLanguage::english));
        EXPECT_EQ(cancel(), QStringLiteral("Cancel"));
        EXPECT_TRUE(translations.apply(AppLanguage::russian));
    }
    EXPECT_EQ(cancel(), QStringLiteral("Cancel")); // gone with its owner
}

} // namespace
