#pragma once

#include <QString>
#include <QWidget>

#include <functional>
#include <vector>

class QLabel;
class QVBoxLayout;

namespace velmora::app {

class DesktopServices;
class Localizer;
class StyledButton;
class UpdateChecker;

// The About window's content (380 x 480): icon, name and version, the
// author card with its links, the donation card, the guide button and the
// update check with its outcome. Links open in the desktop's browser; a
// text that is no absolute URL opens nothing. The download button opens
// the release's download page: nothing is downloaded here.
class AboutView : public QWidget {
    Q_OBJECT
public:
    struct Link {
        QString title;
        QString icon; // one of our symbols
        QString url;
    };
    struct Links {
        Link applications;
        std::vector<Link> author;
        QString coffeeURL;
    };

    // The maker's pages.
    [[nodiscard]] static Links standardLinks();

    AboutView(UpdateChecker& updates, const Localizer& text, DesktopServices& desktop, Links links, std::function<void()> onShowGuide,
              QWidget* parent = nullptr);

private:
    void open(const QString& url);
    void showUpdateState();

    UpdateChecker& updates_;
    const Localizer& text_;
    DesktopServices& desktop_;
    StyledButton* checkButton_;
    QWidget* spinner_;
    QLabel* checkSymbol_;
    QLabel* checkText_;
    StyledButton* downloadButton_;
    QLabel* notes_;
    QLabel* message_;
};

} // namespace velmora::app
