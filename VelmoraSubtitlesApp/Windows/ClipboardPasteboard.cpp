/*
 * Puts text, read as UTF-8, on the system clipboard through Qt, replacing what was there.
 */
#include "VelmoraSubtitlesApp/Windows/ClipboardPasteboard.hpp"

#include <QClipboard>
#include <QGuiApplication>
#include <QString>

namespace velmora::app {

void ClipboardPasteboard::setPlainText(const std::string& text) { QGuiApplication::clipboard()->setText(QString::fromStdString(text)); }

} // namespace velmora::app
