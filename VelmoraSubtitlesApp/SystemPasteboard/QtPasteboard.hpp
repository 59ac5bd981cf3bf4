#pragma once

#include "VelmoraSubtitlesApp/Project/Pasteboard.hpp"

#include <QMetaObject>

class QClipboard;

namespace velmora::app {

// The system clipboard through QClipboard: one item whose types are the MIME
// formats of its QMimeData (the Final Cut payload under its pasteboard type
// name as the format). Needs a QGuiApplication; main thread only.
class QtPasteboard final : public Pasteboard {
public:
    QtPasteboard();
    ~QtPasteboard() override;
    QtPasteboard(const QtPasteboard&) = delete;
    QtPasteboard& operator=(const QtPasteboard&) = delete;

    void setPlainText(const std::string& text) override;
    void setData(const std::string& type, std::span<const std::uint8_t> data) override;
    [[nodiscard]] std::vector<PasteboardItem> items() const override;
    [[nodiscard]] std::int64_t changeCount() const override { return changes_; }

private:
    QClipboard& clipboard_;
    // Qt gives no counter: every change the clipboard announces counts one.
    std::int64_t changes_ = 0;
    QMetaObject::Connection counting_;
};

} // namespace velmora::app
