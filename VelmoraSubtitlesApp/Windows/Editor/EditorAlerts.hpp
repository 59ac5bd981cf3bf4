#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace velmora::app {

// How the editor raises its alerts, so that tests answer them instead of a
// modal box. An alert never blocks: `answered` runs once when it closes.
class EditorAlerts {
public:
    struct Alert {
        QString objectName;
        QString title;
        QString message;
        // The cancel-role button; Escape chooses it too.
        QString cancelText;
        // The destructive-role button; none when empty.
        QString destructiveText;
    };
    // Closes the alert as if cancelled; harmless once it is closed.
    using Close = std::function<void()>;

    virtual ~EditorAlerts() = default;
    // `answered(true)` only for the destructive button.
    virtual Close present(QWidget& parent, const Alert& alert, std::function<void(bool destructive)> answered) = 0;
};

// Window-modal message boxes opened without a nested event loop.
class MessageBoxAlerts final : public EditorAlerts {
public:
    Close present(QWidget& parent, const Alert& alert, std::function<void(bool destructive)> answered) override;
    // The same box over `parent` (or on its own), answered before it returns,
    // for callers that must have the answer at once (quitting, relaunching):
    // true for the destructive button.
    static bool ask(QWidget* parent, const Alert& alert);
};

} // namespace velmora::app
