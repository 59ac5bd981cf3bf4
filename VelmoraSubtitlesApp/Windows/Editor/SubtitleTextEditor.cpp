/*
 * Keeps a plain text edit as tall as its text by turning the document's line count into a pixel
 * height. Every document size change recomputes that height, and only a different result is
 * remembered, passed to the parent layout and signalled. The key and focus handlers turn Return
 * and a lasting loss of focus into signals; nothing here stores or clears the text.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleTextEditor.hpp"

#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QAbstractTextDocumentLayout>
#include <QKeyEvent>

#include <algorithm>
#include <cmath>

namespace velmora::app {

SubtitleTextEditor::SubtitleTextEditor(QWidget* parent) : QPlainTextEdit(parent)
{
    setObjectName("subtitleTextEditor");
    setFont(Theme::font(11.5));
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setTabChangesFocus(true);
    document()->setDocumentMargin(0);
    setContentsMargins(0, 0, 0, 0);
    setViewportMargins(0, 0, 0, 0);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Theme::window());
    palette.setColor(QPalette::Text, Theme::text());
    palette.setColor(QPalette::PlaceholderText, Theme::textFaint());
    setPalette(palette);
    // Seeded before the connection below, so that the first layout signal counts only if it brings
    // a different height.
    lastHeight_ = preferredHeight();
    connect(document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this, [this] {
        const int height = preferredHeight();
        if (height != lastHeight_) {
            lastHeight_ = height;
            updateGeometry();
            Q_EMIT preferredHeightChanged();
        }
    });
}

int SubtitleTextEditor::preferredHeight() const
{
    // The plain text layout measures its document in lines.
    const auto lines = static_cast<int>(std::lround(document()->documentLayout()->documentSize().height()));
    // An empty document still gets one line and five lines get the height of three. With a line
    // spacing of 15, two lines give 32.
    return std::clamp(lines, 1, 3) * fontMetrics().lineSpacing() + 2;
}

QSize SubtitleTextEditor::sizeHint() const { return {QPlainTextEdit::sizeHint().width(), preferredHeight()}; }

void SubtitleTextEditor::keyPressEvent(QKeyEvent* event)
{
    const bool returnKey = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (returnKey && !(event->modifiers() & Qt::ShiftModifier)) {
        Q_EMIT submitted();
        return;
    }
    if (returnKey) {
        // The base class would insert a line separator inside the same block; a line feed starts a
        // new one.
        textCursor().insertText(QStringLiteral("\n"));
        return;
    }
    QPlainTextEdit::keyPressEvent(event);
}

void SubtitleTextEditor::focusOutEvent(QFocusEvent* event)
{
    QPlainTextEdit::focusOutEvent(event);
    // A popup (the context menu) or another window takes the focus for a
    // while; the edit goes on.
    if (event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason) {
        Q_EMIT focusLost();
    }
}

} // namespace velmora::app
