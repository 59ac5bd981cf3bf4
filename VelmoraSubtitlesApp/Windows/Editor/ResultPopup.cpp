/*
 * Builds the dialog's column of widgets once, then fills, hides and recolours them from a decision
 * made afresh when the model changes. refresh gathers the model's flags, hands them to
 * ResultPopupDecision::decide and turns the returned keys and tones into localized texts, colours
 * and visibility, so the rules on what to offer stay out of the widget code. The buttons only call
 * the model. Even the close button just clears the model's popup flag and does not close the
 * widget itself.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopup.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/RoundedPanel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopupDecision.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora::app {
namespace {

constexpr int symbolSize = 22;

// Maps a named tone to a colour. The switch has no default, so a compiler can warn about a tone
// added later; faint leaves the switch and takes the final return.
QColor toneColor(ResultPopupDecision::Tone tone)
{
    switch (tone) {
    case ResultPopupDecision::Tone::titleClip: return Theme::titleClip();
    case ResultPopupDecision::Tone::ok: return Theme::ok();
    case ResultPopupDecision::Tone::orange: return {255, 159, 10};
    case ResultPopupDecision::Tone::faint: break;
    }
    return Theme::textFaint();
}

} // namespace

ResultPopup::ResultPopup(ProjectViewModel& model, QWidget* parent) : QWidget(parent), model_(model)
{
    setObjectName("resultPopup");
    // The wrapped texts make the height depend on the width, so sizeHint relies on the width being
    // fixed here.
    setFixedWidth(420);
    Theme::fillWithWindowColour(*this);
    const Localizer& text = model.text();
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(14);

    auto* titleRow = new QHBoxLayout;
    auto* okSymbol = new QLabel;
    okSymbol->setPixmap(Theme::symbol("checkmark-circle", 17, Theme::ok(), devicePixelRatioF()));
    titleRow->addWidget(okSymbol);
    auto* title = Theme::wrappedLabel(15, QFont::DemiBold, Theme::ok());
    title->setText(localized("Субтитры готовы"));
    // Beside a stretch a wrapping label could be squeezed into several lines; the title has to
    // stay on one.
    title->setWordWrap(false);
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    auto* close = new QPushButton;
    close->setObjectName("resultCloseButton");
    close->setFlat(true);
    close->setCursor(Qt::PointingHandCursor);
    // Leaves only the symbol visible, without the button's own frame and background.
    close->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    close->setIcon(QIcon(Theme::symbol("xmark-circle", 18, Theme::textFaint(), devicePixelRatioF())));
    close->setIconSize(QSize(18, 18));
    connect(close, &QPushButton::clicked, this, [this] { model_.setShowResultPopup(false); });
    titleRow->addWidget(close);
    column->addLayout(titleRow);

    diagnostic_ = Theme::wrappedLabel(11, QFont::Normal, Theme::textDim());
    diagnostic_->setObjectName("resultDiagnostic");
    // Replaces the font that wrappedLabel was given above and leaves its colour alone.
    diagnostic_->setFont(Theme::monospaceFont(11));
    // Lets the user select the diagnostic with the mouse and copy it elsewhere.
    diagnostic_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(diagnostic_);

    auto* card = new RoundedPanel(8, Theme::inset());
    card->setObjectName("resultStyleCard");
    auto* cardRow = new QHBoxLayout(card);
    cardRow->setContentsMargins(10, 10, 10, 10);
    cardRow->setSpacing(10);
    cardSymbol_ = new QLabel;
    cardSymbol_->setObjectName("resultCardSymbol");
    cardRow->addWidget(cardSymbol_);
    auto* cardTexts = new QVBoxLayout;
    cardTexts->setSpacing(3);
    cardTitle_ = Theme::wrappedLabel(12.5, QFont::DemiBold, Theme::text());
    cardTitle_->setObjectName("resultCardTitle");
    cardTexts->addWidget(cardTitle_);
    cardSubtitle_ = Theme::wrappedLabel(10.5, QFont::Normal, Theme::textFaint());
    cardSubtitle_->setObjectName("resultCardSubtitle");
    cardTexts->addWidget(cardSubtitle_);
    cardRow->addLayout(cardTexts, 1);
    column->addWidget(card);

    // This note and the copy button below exclude each other: decide fills the note only in the
    // export-only case and shows the button only in the other.
    exportOnlyNote_ = Theme::wrappedLabel(10.5, QFont::Normal, Theme::textFaint());
    exportOnlyNote_->setObjectName("resultExportOnlyNote");
    column->addWidget(exportOnlyNote_);
    // Created without a caption, because that depends on the number of titles and on whether they
    // were copied; refresh sets it.
    copy_ = new StyledButton(StyledButton::Kind::primary, QString());
    copy_->setObjectName("copyTitlesButton");
    copy_->setSymbol("doc-on-clipboard");
    connect(copy_, &QPushButton::clicked, this, [this] { model_.copyTitlesForFinalCut(); });
    column->addWidget(copy_);

    templateNote_ = Theme::wrappedLabel(10.5, QFont::Normal, Theme::textFaint());
    templateNote_->setObjectName("resultTemplateNote");
    column->addWidget(templateNote_);

    auto* separator = new QFrame;
    separator->setFixedHeight(1);
    separator->setAutoFillBackground(true);
    QPalette separatorPalette = separator->palette();
    separatorPalette.setColor(QPalette::Window, Theme::hairline());
    separator->setPalette(separatorPalette);
    column->addWidget(separator);

    export_ = new StyledButton(StyledButton::Kind::secondary, localized("Экспортировать FCPXMLD…"));
    export_->setObjectName("exportResultButton");
    export_->setSymbol("square-and-arrow-up");
    connect(export_, &QPushButton::clicked, this, [this] { model_.exportResult(); });
    column->addWidget(export_);

    footer_ = Theme::wrappedLabel(10.5, QFont::Normal, Theme::textFaint());
    footer_->setObjectName("resultFooter");
    column->addWidget(footer_);

    // The braced list works because these signals share one pointer type; a signal with other
    // parameters would need its own connect. A model value that refresh starts to read needs its
    // signal here too, or the popup would go stale when it changes.
    for (auto signal : {&ProjectViewModel::titleStyleChanged, &ProjectViewModel::karaokeClipboardTemplateReadyChanged,
                        &ProjectViewModel::focusClipboardTemplateReadyChanged, &ProjectViewModel::basicClipboardTemplateReadyChanged,
                        &ProjectViewModel::nativeClipboardCapacityChanged, &ProjectViewModel::titlesCopiedChanged,
                        &ProjectViewModel::subtitleDraftsChanged, &ProjectViewModel::outputDiagnosticChanged}) {
        connect(&model_, signal, this, &ResultPopup::refresh);
    }
    refresh();
}

void ResultPopup::focusFirstAction()
{
    // isHidden reports only an explicit hide, so the answer is right even before the dialog is on
    // screen, when isVisible would be false for the button. The result depends on the last
    // refresh, which sets both states.
    const bool canCopy = !copy_->isHidden() && copy_->isEnabled();
    (canCopy ? copy_ : export_)->setFocus(Qt::OtherFocusReason);
}

// The layout counts its own margins and leaves hidden widgets out, so the hint grows and shrinks
// with the notes that refresh shows.
QSize ResultPopup::sizeHint() const { return {width(), layout()->heightForWidth(width())}; }

void ResultPopup::refresh()
{
    const Localizer& text = model_.text();
    // The flags are read together in one pass, so the card, the notes and the button below always
    // describe the same state.
    const ResultPopupDecision shown = ResultPopupDecision::decide({
        .titleStyle = model_.titleStyle(),
        .karaokeTemplateReady = model_.karaokeClipboardTemplateReady(),
        .focusTemplateReady = model_.focusClipboardTemplateReady(),
        .supportsNativeClipboard = model_.supportsNativeClipboardForSelectedStyle(),
        .titlesCopied = model_.titlesCopied(),
    });
    diagnostic_->setText(QString::fromStdString(model_.outputDiagnostic()));
    // Hidden when empty, so the column keeps no blank line and spacing for it.
    diagnostic_->setVisible(!model_.outputDiagnostic().empty());
    // Both the symbol and its colour can change with the decision, so the pixmap is drawn again on
    // each refresh.
    cardSymbol_->setPixmap(
        Theme::symbol(QString::fromStdString(shown.cardSymbol), symbolSize, toneColor(shown.cardSymbolTone), devicePixelRatioF()));
    cardTitle_->setText(QString::fromStdString(text.localized(shown.cardTitle)));
    cardSubtitle_->setText(QString::fromStdString(text.localized(shown.cardSubtitle)));
    exportOnlyNote_->setVisible(shown.exportOnlyNote.has_value());
    // The text is cleared along with the hiding, so the optional is read only when it holds a key
    // and no former note remains in the label.
    exportOnlyNote_->setText(shown.exportOnlyNote ? QString::fromStdString(text.localized(*shown.exportOnlyNote)) : QString());
    copy_->setVisible(shown.showsCopyButton);
    copy_->setEnabled(shown.copyEnabled);
    // Before the first copy the caption counts only the drafts that are not blank: five drafts
    // with one blank read "Скопировать 4 титра одной частью". After a copy the repeat caption
    // replaces the count.
    copy_->setText(QString::fromStdString(shown.copyAgain
                                              ? text.localized("Скопировать повторно")
                                              : text.plural(std::count_if(model_.subtitleDrafts().begin(), model_.subtitleDrafts().end(),
                                                                          [](const SubtitleDraft& draft) { return !draft.isBlank(); }),
                                                            {"Скопировать %d титр одной частью", "Скопировать %d титра одной частью",
                                                             "Скопировать %d титров одной частью"})));
    templateNote_->setVisible(shown.templateNote.has_value());
    templateNote_->setText(shown.templateNote ? QString::fromStdString(text.localized(*shown.templateNote)) : QString());
    // The colour has to follow the decision as well, since the same label shows both the orange
    // warning and the faint notes.
    Theme::setTextColor(*templateNote_, toneColor(shown.templateNoteTone));
    footer_->setText(QString::fromStdString(text.localized(shown.footer)));
}

} // namespace velmora::app
