/*
 * Carries text and typed bytes between standard types and Qt's clipboard. A write replaces the
 * whole content, a read copies every format out into one item, and a signal connection held for
 * the object's life counts changes.
 */
#include "VelmoraSubtitlesApp/SystemPasteboard/QtPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

namespace velmora::app {

QtPasteboard::QtPasteboard() : clipboard_(*QGuiApplication::clipboard())
{
    counting_ = QObject::connect(&clipboard_, &QClipboard::dataChanged, [this] { ++changes_; });
}

// The lambda holds a bare `this` and the clipboard outlives this object, so a connection left
// standing would count into a destroyed member.
QtPasteboard::~QtPasteboard() { QObject::disconnect(counting_); }

void QtPasteboard::setPlainText(const std::string& text) { clipboard_.setText(QString::fromStdString(text)); }

void QtPasteboard::setData(const std::string& type, std::span<const std::uint8_t> data)
{
    auto* mime = new QMimeData;
    mime->setData(QString::fromStdString(type),
                  QByteArray(reinterpret_cast<const char*>(data.data()), static_cast<qsizetype>(data.size())));
    clipboard_.setMimeData(mime); // the clipboard owns it
}

std::vector<PasteboardItem> QtPasteboard::items() const
{
    const QMimeData* mime = clipboard_.mimeData();
    if (mime == nullptr || mime->formats().isEmpty()) return {};
    PasteboardItem item;
    for (const QString& format : mime->formats()) {
        PasteboardEntry entry{format.toStdString(), std::nullopt};
        // A format without data stays listed with an absent value, distinct from empty bytes.
        if (mime->hasFormat(format)) {
            const QByteArray bytes = mime->data(format);
            entry.data = std::vector<std::uint8_t>(bytes.begin(), bytes.end());
        }
        item.push_back(std::move(entry));
    }
    return {std::move(item)};
}

} // namespace velmora::app
