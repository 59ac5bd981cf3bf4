#pragma once

#include <QWidget>

#include <functional>

class QCheckBox;
class QPushButton;

namespace velmora::app {

class StyledButton;

class AnimatedValue;
class Clock;
class Localizer;
class SettingsStore;

// The guide (640 x 520): five pages that slide in from the trailing edge
// and fade under a spring, the show-at-launch checkbox, the page dots, Skip
// and Next, and Start on the last page. Return is Next, or Start on the last
// page. Each page is made afresh when it becomes current and destroyed when
// it goes, which ends its loop. Skip and Start only call onFinish.
class OnboardingView : public QWidget {
    Q_OBJECT
public:
    static constexpr int pageCount = 5;
    // The key of the show-at-launch checkbox; absent reads as true.
    static constexpr const char* showAtLaunchKey = "showGuideAtLaunch";

    OnboardingView(const Localizer& text, SettingsStore& settings, Clock& clock, std::function<void()> onFinish, QWidget* parent = nullptr);
    ~OnboardingView() override;

    [[nodiscard]] int page() const noexcept { return page_; }
    // The current page's view.
    [[nodiscard]] QWidget* currentPage() const noexcept { return current_; }
    // Shows that page, with the transition, unless it is the current one.
    void setPage(int page);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    // While the view itself has the focus, Return is Next or Start: that
    // button shows the focus ring.
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    class PageArea;
    class Dot;

    [[nodiscard]] QWidget* makePage(int page);
    void placePages();
    void updateControls();
    void activateDefault();
    void showDefaultFocus();

    const Localizer& text_;
    SettingsStore& settings_;
    Clock& clock_;
    std::function<void()> onFinish_;
    int page_ = 0;
    PageArea* area_;
    QWidget* current_ = nullptr;
    AnimatedValue* transition_;
    std::vector<Dot*> dots_;
    QCheckBox* showAtLaunch_;
    QPushButton* skip_;
    StyledButton* next_;
    StyledButton* start_;
};

} // namespace velmora::app
