/*
 * Builds the card in which the recognised subtitles are listed, edited and turned into the bundle,
 * and keeps it in step with the model. Signals of the list and its delegate become model calls,
 * and the model's own signals then update the buttons, the statistics, the scrolling and the open
 * editor. The id of the edited draft in the model decides which row is being edited: handlers only
 * set or clear it, and followEditing opens or closes the editor to match.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ReviewCard.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListView.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleRowDelegate.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleTextEditor.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <algorithm>

namespace velmora::app {
namespace {

QLabel* smallLabel(const QString& text, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setFont(Theme::font(9.5));
    Theme::setTextColor(*label, color);
    return label;
}

// Sets no icon, because its colour depends on the history and updateHistoryButtons draws it. The
// button has no text, so the tip also serves as its accessible name.
QToolButton* historyButton(const char* objectName, const QString& tip)
{
    auto* button = new QToolButton;
    button->setObjectName(objectName);
    button->setAutoRaise(true);
    button->setToolTip(tip);
    button->setAccessibleName(tip);
    button->setIconSize(QSize(16, 16));
    button->setCursor(Qt::PointingHandCursor);
    return button;
}

} // namespace

ReviewCard::ReviewCard(ProjectViewModel& model, TrackEvent track, QWidget* parent)
    : DarkCard(14, new QWidget, parent),
      model_(model),
      track_(std::move(track))
{
    setObjectName("reviewCard");
    const Localizer& text = model_.text();
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };

    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(9);

    auto* header = new QHBoxLayout;
    header->setSpacing(8);
    generate_ = new StyledButton(StyledButton::Kind::primary, localized("Сформировать FCPXMLD"));
    generate_->setObjectName("generateButton");
    generate_->setSymbol("captions-bubble");
    connect(generate_, &QPushButton::clicked, this, [this] { model_.generateFCPXMLD(); });
    header->addWidget(generate_);
    undo_ = historyButton("undoButton", localized("Отменить (Ctrl+Z)"));
    connect(undo_, &QToolButton::clicked, this, [this] { model_.undo(); });
    header->addWidget(undo_);
    redo_ = historyButton("redoButton", localized("Повторить (Shift+Ctrl+Z)"));
    connect(redo_, &QToolButton::clicked, this, [this] { model_.redo(); });
    header->addWidget(redo_);
    header->addStretch(1);
    wordStatistics_ = smallLabel({}, Theme::textFaint());
    wordStatistics_->setObjectName("wordStatistics");
    header->addWidget(wordStatistics_);
    column->addLayout(header);

    auto* statistics = new QHBoxLayout;
    statistics->setSpacing(6);
    doubtfulIcon_ = new QLabel;
    statistics->addWidget(doubtfulIcon_);
    doubtful_ = smallLabel({}, Theme::textFaint());
    doubtful_->setObjectName("doubtfulWords");
    statistics->addWidget(doubtful_);
    statistics->addSpacing(6);
    statistics->addWidget(smallLabel(localized("Двойной клик — правка"), Theme::textFaint()));
    statistics->addStretch(1);
    filter_ = new QCheckBox(localized("Только сомнительные"));
    filter_->setObjectName("doubtfulOnlyFilter");
    filter_->setFont(Theme::font(9.5));
    Theme::setTextColor(*filter_, Theme::text());
    {
        // Fusion outlines the box in a darker window colour, which vanishes on
        // the dark card; a faint grey gives it a visible frame.
        QPalette palette = filter_->palette();
        palette.setColor(QPalette::Window, Theme::textFaint());
        filter_->setPalette(palette);
    }
    // Set before toggled is connected, so the initial state is not written back to the model.
    filter_->setChecked(model_.showOnlyUncertain());
    // This connection and the next form a loop that ends by itself: setChecked emits toggled only
    // when the state really changes.
    connect(filter_, &QCheckBox::toggled, this, [this](bool on) { model_.setShowOnlyUncertain(on); });
    connect(&model_, &ProjectViewModel::showOnlyUncertainChanged, this, [this] { filter_->setChecked(model_.showOnlyUncertain()); });
    statistics->addWidget(filter_);
    column->addLayout(statistics);

    // Has to exist before the card connects to the model's signals below. Qt calls slots in the
    // order of their connection, and followEditing looks up rows that must be current by then.
    rows_ = new SubtitleListModel(model_, this);
    list_ = new SubtitleListView(model_.clock());
    list_->setAccessibleName(localized("Субтитры"));
    list_->setMinimumHeight(210);
    QPalette palette = list_->palette();
    palette.setColor(QPalette::Base, Theme::panel());
    list_->setPalette(palette);
    // Makes the viewport paint the panel colour, set as Base above, behind the rows.
    list_->viewport()->setAutoFillBackground(true);
    list_->setModel(rows_);
    delegate_ = new SubtitleRowDelegate(model_, *rows_, *list_);
    list_->setItemDelegate(delegate_);
    column->addWidget(list_, 1);

    // One animation serves all scrolls to the selection; scrollToSelection gives it the ends and
    // each step moves the scroll bar.
    scroll_ = new QVariantAnimation(this);
    scroll_->setDuration(200);
    scroll_->setEasingCurve(QEasingCurve::InOutQuad);
    connect(scroll_, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { list_->verticalScrollBar()->setValue(value.toInt()); });

    // An index may have no draft, so each handler below tests the pointer before it calls the
    // model.
    auto draftAt = [this](const QModelIndex& index) -> const SubtitleDraft* { return rows_->draft(index); };
    connect(list_, &SubtitleListView::rowClicked, this, [this, draftAt](const QModelIndex& index) {
        if (const SubtitleDraft* draft = draftAt(index)) {
            model_.selectDraft(*draft, false);
        }
    });
    connect(list_, &SubtitleListView::rowChosenByKeyboard, this, [this, draftAt](const QModelIndex& index) {
        if (const SubtitleDraft* draft = draftAt(index)) {
            model_.selectDraft(*draft, false);
        }
    });
    // Differs from a plain click only in the flag passed to selectDraft.
    connect(list_, &SubtitleListView::playClicked, this, [this, draftAt](const QModelIndex& index) {
        if (const SubtitleDraft* draft = draftAt(index)) {
            model_.selectDraft(*draft, true);
        }
    });
    connect(list_, &SubtitleListView::deleteClicked, this, [this, draftAt](const QModelIndex& index) {
        if (const SubtitleDraft* draft = draftAt(index)) {
            // The id is copied first, so the argument does not depend on a draft that is about to
            // be deleted.
            model_.deleteDraft(platform::UUID(draft->id));
        }
    });
    connect(list_, &SubtitleListView::rowDoubleClicked, this, &ReviewCard::beginEditing);
    connect(list_, &SubtitleListView::editRequested, this, &ReviewCard::beginEditing);
    connect(list_, &SubtitleListView::emptyAreaClicked, this, [this] { model_.setEditingDraftID(std::nullopt); });
    connect(delegate_, &SubtitleRowDelegate::textEdited, this, &ReviewCard::applyEditedText);
    connect(delegate_, &SubtitleRowDelegate::editorSubmitted, this, [this] { model_.setEditingDraftID(std::nullopt); });
    // Losing the focus ends the edit, except while followEditing itself closes the editor. The
    // model may already name the next draft then, and clearing the id would cancel that edit as
    // well.
    connect(delegate_, &SubtitleRowDelegate::editorFocusLost, this, [this] {
        if (!closingEditor_) {
            model_.setEditingDraftID(std::nullopt);
        }
    });

    connect(&model_, &ProjectViewModel::isWorkingChanged, this, &ReviewCard::followWork);
    // A generation's end brings the review: the keyboard starts in the list,
    // on its first row, once the window has laid the card out.
    connect(&model_, &ProjectViewModel::editorStageChanged, this, [this] {
        if (model_.editorStage() == EditorStage::review) {
            QMetaObject::invokeMethod(this, &ReviewCard::focusFirstRow, Qt::QueuedConnection);
        }
    });
    connect(&model_, &ProjectViewModel::undoStackChanged, this, &ReviewCard::updateHistoryButtons);
    connect(&model_, &ProjectViewModel::redoStackChanged, this, &ReviewCard::updateHistoryButtons);
    // A change of the list and an edit within one draft arrive as separate signals, and both can
    // change the counts.
    connect(&model_, &ProjectViewModel::subtitleDraftsChanged, this, &ReviewCard::updateStatistics);
    connect(&model_, &ProjectViewModel::subtitleDraftEdited, this, &ReviewCard::updateStatistics);
    // After the rows: a row that the filter brings back gets its editor.
    connect(&model_, &ProjectViewModel::editingDraftIDChanged, this, &ReviewCard::followEditing);
    // A reset makes the former indexes useless, so the row of the edited draft is looked up again
    // by its id.
    connect(rows_, &QAbstractItemModel::modelReset, this, &ReviewCard::followEditing);
    connect(rows_, &SubtitleListModel::contentChanged, this, [this] {
        list_->viewport()->update();
        // An undo while editing: the editor shows the restored text (its own
        // keystrokes leave it alone).
        if (SubtitleTextEditor* editor = delegate_->editor(); editor != nullptr && editorRow_.isValid()) {
            delegate_->setEditorData(editor, editorRow_);
        }
    });
    // The whole viewport is repainted, since both the row that was selected and the one that is
    // now may look different.
    connect(&model_, &ProjectViewModel::selectedDraftIDChanged, this, [this] {
        list_->viewport()->update();
        scrollToSelection();
    });

    // The connections above report only later changes; these calls bring the card to the model's
    // present state.
    generate_->setEnabled(!model_.isWorking());
    updateHistoryButtons();
    updateStatistics();
    followEditing();
}

void ReviewCard::updateHistoryButtons()
{
    const bool canUndo = !model_.undoStack().empty();
    const bool canRedo = !model_.redoStack().empty();
    undo_->setEnabled(canUndo);
    redo_->setEnabled(canRedo);
    // The colour shows whether the action is available, so the icons are drawn again together with
    // the enabled state.
    undo_->setIcon(Theme::symbol("arrow-uturn-backward", 16, canUndo ? Theme::text() : Theme::textFaint(), devicePixelRatioF()));
    redo_->setIcon(Theme::symbol("arrow-uturn-forward", 16, canRedo ? Theme::text() : Theme::textFaint(), devicePixelRatioF()));
}

void ReviewCard::updateStatistics()
{
    const Localizer& text = model_.text();
    wordStatistics_->setText(QString::fromStdString(
        text.plural(static_cast<std::int64_t>(model_.draftWordCount()), {"%d слово", "%d слова", "%d слов"}) + " · " +
        text.plural(static_cast<std::int64_t>(model_.subtitleDrafts().size()), {"%d фраза", "%d фразы", "%d фраз"})));
    // A single doubtful word is enough to give the text and its symbol the warning colour; at zero
    // both stay faint.
    const int doubtful = model_.uncertainWordCount();
    const QColor color = doubtful >= 1 ? WordReviewDisplay::warningColor() : Theme::textFaint();
    doubtful_->setText(QString::fromStdString(text.format("Сомнительных слов: %d", doubtful)));
    Theme::setTextColor(*doubtful_, color);
    doubtfulIcon_->setPixmap(Theme::symbol("warning-triangle", 11, color, devicePixelRatioF()));
}

void ReviewCard::followWork()
{
    const bool working = model_.isWorking();
    const QWidget* window = this->window();
    // Read before the button is disabled, because Qt then moves the focus away and the answer
    // would be lost. The window is asked, not the button's hasFocus, so this also works while the
    // window is inactive.
    const bool hadFocus = working && window->focusWidget() == generate_;
    generate_->setEnabled(!working);
    // Disabled, the button that started the bundle job sends the focus on to
    // the next control; when the job ends the focus comes back, unless the
    // user moved it meanwhile.
    if (hadFocus) {
        focusDuringWork_ = window->focusWidget();
    } else if (!working && focusDuringWork_ && window->focusWidget() == focusDuringWork_) {
        generate_->setFocus(Qt::OtherFocusReason);
    }
    // Forgotten whether or not the focus came back, so the next job does not start with an old
    // target.
    if (!working) {
        focusDuringWork_ = nullptr;
    }
}

void ReviewCard::focusFirstRow()
{
    // The call arrives through the event loop, so the list may be empty or the card hidden by now;
    // the focus then stays where it is.
    const QModelIndex first = rows_->index(0);
    if (!first.isValid() || !list_->isVisible()) {
        return;
    }
    // The current row is set before the focus arrives, so the arrow keys have a starting point at
    // once.
    list_->setCurrentIndex(first);
    list_->setFocus(Qt::OtherFocusReason);
}

// Brings the open editor in line with the model's edited draft. It may be called repeatedly: an
// editor of another row is closed, one already open on the right row is kept, and a missing one is
// opened.
void ReviewCard::followEditing()
{
    const auto& editing = model_.editingDraftID();
    // No edited draft and a draft without a row both give an invalid index; an open editor is then
    // closed and none is opened.
    const QModelIndex target = editing ? rows_->indexOf(*editing) : QModelIndex();
    if (editorRow_.isValid() && editorRow_ != target) {
        // Closing the editor can take its focus and report the loss during this very call, so the
        // flag is raised just around it.
        closingEditor_ = true;
        list_->closePersistentEditor(editorRow_);
        closingEditor_ = false;
    }
    editorRow_ = target;
    if (!target.isValid()) {
        return;
    }
    if (!list_->isPersistentEditorOpen(target)) {
        list_->openPersistentEditor(target);
    }
    // Also done for an editor that was already open, so the keyboard returns to it with the cursor
    // at the end of the text.
    if (SubtitleTextEditor* editor = delegate_->editor()) {
        editor->setFocus(Qt::OtherFocusReason);
        editor->moveCursor(QTextCursor::End);
    }
}

void ReviewCard::beginEditing(const QModelIndex& index)
{
    const SubtitleDraft* draft = rows_->draft(index);
    if (draft == nullptr) {
        return;
    }
    // Copied, because the calls below change the model and the draft pointer need not outlive
    // them.
    const platform::UUID id = draft->id;
    if (track_) {
        track_(AnalyticsEvent::subtitleEditing, true);
    }
    // The selection goes first: its signal scrolls to the row, and the editor then opens there.
    model_.setSelectedDraftID(id);
    model_.setEditingDraftID(id);
}

// Stores the editor's text in the model as it changes, so closing the editor has nothing left to
// save. Text that arrives with no draft being edited is dropped.
void ReviewCard::applyEditedText(const QString& edited)
{
    const auto& editing = model_.editingDraftID();
    if (!editing) {
        return;
    }
    // Copied, since the reference points into the model that is changed below.
    const platform::UUID id = *editing;
    const auto& drafts = model_.subtitleDrafts();
    const auto index = drafts.indexOf(id);
    const std::string newText = edited.toStdString();
    // Stops when the draft is gone or already holds this text. Without the second test, an editor
    // refilled after an undo could record that text as a new edit.
    if (!index || drafts[*index].text == newText) {
        return;
    }
    // Taken before setDraftText overwrites it, because the undo step needs the former text: when
    // "кот" becomes "коты", "кот" is what gets recorded.
    const std::string oldText = drafts[*index].text;
    model_.setDraftText(id, newText);
    model_.recordTextEdit(id, oldText);
    model_.updateReviewTokensAfterEdit(id, newText);
}

// Scrolls so that the selected row is centred as far as the list allows; without a selection, or
// when its row is not in the list, nothing moves.
void ReviewCard::scrollToSelection()
{
    const auto& selected = model_.selectedDraftID();
    if (!selected) {
        return;
    }
    const QModelIndex index = rows_->indexOf(*selected);
    if (!index.isValid()) {
        return;
    }
    // visualRect lays the rows out first when a relayout is pending.
    QScrollBar* bar = list_->verticalScrollBar();
    const QRect item = list_->visualRect(index);
    // visualRect is relative to the viewport, so the present scroll value is added. At 300, with a
    // row centred at 350 in a viewport 400 high, the target is 300 + 350 - 200 = 450. Near the
    // ends of the list the clamp keeps the target within the bar's range.
    const int target = std::clamp(bar->value() + item.center().y() - list_->viewport()->height() / 2, bar->minimum(), bar->maximum());
    // A running scroll is stopped first, or its next step would overwrite the position set below.
    scroll_->stop();
    // A hidden card jumps straight to the target, and an unchanged position needs no animation.
    if (!isVisible() || target == bar->value()) {
        bar->setValue(target);
        return;
    }
    // Starts from the present position, so a scroll interrupted halfway goes on without a jump.
    scroll_->setStartValue(bar->value());
    scroll_->setEndValue(target);
    scroll_->start();
}

void ReviewCard::mousePressEvent(QMouseEvent* event)
{
    // A press that reaches the card itself ends the edit, like a click on the list's empty area.
    // The typed text is not lost, as applyEditedText has already stored it.
    model_.setEditingDraftID(std::nullopt);
    DarkCard::mousePressEvent(event);
}

} // namespace velmora::app
