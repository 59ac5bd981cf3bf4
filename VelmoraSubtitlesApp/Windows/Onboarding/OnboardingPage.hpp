#pragma once

#include <QSize>
#include <QWidget>

class QPainter;
class QVBoxLayout;

namespace velmora::app {

class Localizer;

// The frame the guide's pages share: flexible space, the page's painted
// illustration, its title and subtitle (21 pt bold over 12.5 pt dim, centred,
// at most 460 wide), flexible space. A page starts its animation when it
// comes on screen and stops it when it leaves; a new page starts afresh.
class OnboardingPage : public QWidget {
    Q_OBJECT
public:
    [[nodiscard]] QWidget* illustration() const noexcept { return illustration_; }

protected:
    OnboardingPage(const Localizer& text, const char* title, const char* subtitle, int spacing, QSize illustrationSize, QWidget* parent);

    [[nodiscard]] QString localized(const char* key) const;
    // A widget under the text (the welcome page's badge).
    void addFooter(QWidget* footer);
    // Repaints the illustration.
    void redraw();

    virtual void paintIllustration(QPainter& painter, const QRectF& area) = 0;
    // On screen and off screen.
    virtual void appear() {}
    virtual void disappear() {}

    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    class Illustration;

    const Localizer& text_;
    QVBoxLayout* column_;
    QWidget* illustration_;
};

} // namespace velmora::app
