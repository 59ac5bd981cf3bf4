/*
 * Keeps at most one Qt translator installed: apply() removes the previous one before loading the
 * next, and the destructor removes the last.
 */
#include "VelmoraSubtitlesApp/Windows/Shell/QtTranslations.hpp"

#include <QCoreApplication>
#include <QLibraryInfo>

namespace velmora::app {

QtTranslations::~QtTranslations()
{
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
    }
}

bool QtTranslations::apply(AppLanguage language)
{
    if (translator_) {
        QCoreApplication::removeTranslator(translator_.get());
        translator_.reset();
    }
    if (language == AppLanguage::english) {
        return true;
    }
    auto translator = std::make_unique<QTranslator>();
    const std::string_view code = rawValue(language);
    if (!translator->load(QStringLiteral("qtbase_") + QString::fromUtf8(code.data(), static_cast<qsizetype>(code.size())),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        return false;
    }
    // Installed only after a successful load. Qt keeps the bare pointer, which stays valid because
    // moving the unique_ptr does not move the translator.
    QCoreApplication::installTranslator(translator.get());
    translator_ = std::move(translator);
    return true;
}

} // namespace velmora::app
