#pragma once

#include <QWidget>

#include <functional>

namespace velmora::app {

class Localizer;

// The first-run consent dialog (500 x 470, taller where the fonts need it): what is and is not sent, and the
// two answers. Return accepts.
class AnalyticsConsentView : public QWidget {
    Q_OBJECT
public:
    AnalyticsConsentView(const Localizer& text, std::function<void()> onAccept, std::function<void()> onDecline, QWidget* parent = nullptr);
};

} // namespace velmora::app
