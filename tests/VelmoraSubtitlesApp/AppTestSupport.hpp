#pragma once

// Scopes that give a test its own environment variable, settings store and
// string table, and put the process's back afterwards.

#include "tests/Support/ScopedEnvironment.hpp"
#include "VelmoraSubtitlesApp/AppLanguage.hpp"
#include "VelmoraSubtitlesApp/LanguageSupport.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/StringTable.hpp"

#include <QCoreApplication>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>

namespace velmora::app::apptest {

using testsupport::ScopedEnvironment;

// A fresh in-memory standard store with the interface language saved in it,
// and the string table the application would load for that language.
class InterfaceLanguageScope {
public:
    InterfaceLanguageScope(AppLanguage language, StringTable table)
        : oldStore_(SettingsStore::standard()),
          oldTable_(StringTable::main()),
          store_(SettingsStore::inMemory())
    {
        LanguageSupport::save(language, *store_);
        SettingsStore::setStandard(store_);
        StringTable::setMain(std::make_shared<const StringTable>(std::move(table)));
    }
    ~InterfaceLanguageScope()
    {
        SettingsStore::setStandard(oldStore_);
        StringTable::setMain(oldTable_);
    }
    InterfaceLanguageScope(const InterfaceLanguageScope&) = delete;
    InterfaceLanguageScope& operator=(const InterfaceLanguageScope&) = delete;

    [[nodiscard]] SettingsStore& store() { return *store_; }

private:
    std::shared_ptr<SettingsStore> oldStore_;
    std::shared_ptr<const StringTable> oldTable_;
    std::shared_ptr<SettingsStore> store_;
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
