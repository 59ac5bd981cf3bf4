#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <QTranslator>

#include <memory>

namespace velmora::app {

// Qt's own texts (the file dialogs' buttons and labels, the message boxes'
// standard buttons) in the interface language, from Qt's translations
// (Debian's qt6-translations-l10n). English is Qt's own language. Main thread.
class QtTranslations {
public:
    QtTranslations() = default;
    QtTranslations(const QtTranslations&) = delete;
    QtTranslations& operator=(const QtTranslations&) = delete;
    ~QtTranslations();

    // Replaces the translation installed before; false when the language's
    // translation is not installed (Qt's texts then stay English).
    bool apply(AppLanguage language);

private:
    std::unique_ptr<QTranslator> translator_;
};

} // namespace velmora::app
