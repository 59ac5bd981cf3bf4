#pragma once

#include "VelmoraSubtitlesApp/AppLanguage.hpp"

#include <QWidget>

#include <functional>

namespace velmora::app {

class Localizer;

// The first-start language chooser (500 x 330): the icon, the question in
// both languages and one button per language.
class LanguageSelectionView : public QWidget {
    Q_OBJECT
public:
    LanguageSelectionView(const Localizer& text, std::function<void(AppLanguage)> onSelect, QWidget* parent = nullptr);
};

} // namespace velmora::app
