#pragma once

// What tests of the application's services share: environment scopes, the
// settings and localiser of an interface language, queued-call delivery.

#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/Localizer.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"
#include "tests/Support/ScopedEnvironment.hpp"

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora::app::apptest {

using testsupport::ScopedEnvironment;

// A fresh in-memory store with the interface language saved in it, and a
// localiser over it with the string table the application would load for
// that language, as AppServices builds them.
class InterfaceLanguage {
public:
    InterfaceLanguage(AppLanguage language, StringTable table)
        : store_(SettingsStore::inMemory()),
          localizer_(std::make_shared<const StringTable>(std::move(table)), store_)
    {
        LanguageSupport::save(language, *store_);
    }

    [[nodiscard]] SettingsStore& store() { return *store_; }
    [[nodiscard]] const Localizer& localizer() const { return localizer_; }

private:
    std::shared_ptr<SettingsStore> store_;
    Localizer localizer_;
};

// Delivers what other threads queued for objects of the test's thread, as the
// application's event loop would. The application object is made at first
// use, on the test's (main) thread, and lives as long as the process.
inline void deliverQueuedCalls()
{
    if (QCoreApplication::instance() == nullptr) {
        static int argc = 1;
        static char name[] = "velmora_app_tests";
        static char* argv[] = {name, nullptr};
        new QCoreApplication(argc, argv);
    }
    QCoreApplication::sendPostedEvents();
}

} // namespace velmora::app::apptest
