/*
 * Switches between the start screen and a two-pane editor, depending on whether the model holds a
 * summary. Changes go to the model or the settings first; their notifications then lead to the
 * refresh methods, which read the current state instead of being told what changed. The workspace
 * pane shows progress, drafts or an empty state, and the inspector pane a scrolling column of
 * cards. Alerts, the result dialog and the preparation popup also follow model state and report
 * their outcome back to it. Alert and settings callbacks hold a QPointer, since they may run after
 * the view is gone.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/ContentView.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/SettingsStore.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/DarkCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/ScrollToFocus.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ActionRow.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ClipboardDiagnosticsCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorHeader.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LogCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LostWork.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ModelPreparationPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProgressCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ProjectCard.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/ResultPopup.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/StartScreen.hpp"

#include <QDialog>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace velmora::app {
namespace {

// These keys are both read in refreshOptionalCards and compared in the settings observer; a
// further optional card needs its key in both places.
const char* const showLogKey = "showLogInEditor";
const char* const showDiagnosticsKey = "showClipboardDiagnostics";

// Both halves are needed: the palette only names the colour, and auto-fill is what makes Qt paint
// the widget with it.
void paintBackground(QWidget& widget, const QColor& color)
{
    widget.setAutoFillBackground(true);
    QPalette palette = widget.palette();
    palette.setColor(QPalette::Window, color);
    widget.setPalette(palette);
}

// The equal stretches above and below keep the symbol and title in the middle of whatever height
// the pane has.
QWidget* emptyState(const Localizer& text)
{
    auto* state = new QWidget;
    state->setObjectName("emptyState");
    auto* column = new QVBoxLayout(state);
    column->addStretch(1);
    auto* symbol = new QLabel;
    symbol->setAlignment(Qt::AlignCenter);
    symbol->setPixmap(Theme::symbol("captions-bubble", 44, Theme::textFaint()));
    column->addWidget(symbol);
    auto* title = new QLabel(QString::fromStdString(text.localized("Субтитры ещё не созданы")));
    title->setAlignment(Qt::AlignCenter);
    title->setFont(Theme::font(17, QFont::DemiBold));
    Theme::setTextColor(*title, Theme::textDim());
    column->addWidget(title);
    column->addStretch(1);
    return state;
}

} // namespace

// Builds the widgets first, then connects the signals, and runs the refresh methods last. That
// order matters because refreshScreen and refreshWorkspace use the panes and cards without null
// checks.
ContentView::ContentView(Services services, Cards cards, QWidget* parent)
    : QWidget(parent),
      model_(services.model),
      settings_(services.settings),
      clock_(services.clock),
      alerts_(services.alerts)
{
    setObjectName("contentView");
    paintBackground(*this, Theme::window());
    // What the panes need never becomes the window's minimum: the window
    // controller alone sizes the window.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    const Localizer& text = model_.text();

    auto* root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    root->setSizeConstraint(QLayout::SetNoConstraint);
    startScreen_ = new StartScreen(model_, services.updates, services.temporaryFolder);
    root->addWidget(startScreen_);

    editorPanel_ = new QWidget;
    editorPanel_->setObjectName("editorPanel");
    auto* panes = new QHBoxLayout(editorPanel_);
    panes->setContentsMargins(0, 0, 0, 0);
    panes->setSpacing(0);
    panes->setSizeConstraint(QLayout::SetNoConstraint);
    root->addWidget(editorPanel_);

    workspace_ = new QWidget;
    workspace_->setObjectName("workspacePane");
    paintBackground(*workspace_, Theme::window());
    workspace_->setMinimumWidth(workspaceMinimumWidth);
    auto* workColumn = new QVBoxLayout(workspace_);
    workColumn->setContentsMargins(14, 14, 14, 14);
    workColumn->setSpacing(12);
    progressCard_ = new ProgressCard(model_, clock_);
    workColumn->addWidget(progressCard_);
    reviewCard_ = makeCard(cards.makeReviewCard, "reviewCard", 0, workspace_);
    workColumn->addWidget(reviewCard_, 1);
    emptyState_ = emptyState(text);
    workColumn->addWidget(emptyState_, 1);
    // Takes the spare height when neither the review card nor the empty state is visible, as while
    // working without drafts, and so holds the progress card at the top. With factor 0 it yields
    // to either of those two, which have factor 1.
    workColumn->addStretch(0);
    panes->addWidget(workspace_, 1);

    divider_ = new QWidget;
    divider_->setObjectName("paneDivider");
    divider_->setFixedWidth(1);
    paintBackground(*divider_, Theme::hairlineStrong());
    panes->addWidget(divider_);

    inspector_ = new QWidget;
    inspector_->setObjectName("inspectorPane");
    auto* inspectorStack = new QVBoxLayout(inspector_);
    inspectorStack->setContentsMargins(0, 0, 0, 0);
    inspectorStack->setSpacing(0);
    auto* headerHolder = new QWidget;
    auto* headerMargins = new QVBoxLayout(headerHolder);
    headerMargins->setContentsMargins(10, 6, 10, 0);
    headerMargins->addWidget(new EditorHeader(model_, services.updates));
    inspectorStack->addWidget(headerHolder);
    auto* scroll = new QScrollArea;
    scroll->setObjectName("inspectorScroll");
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    Theme::styleScrollBars(*scroll);
    // Its cards take the focus; the column itself would be a stop that shows
    // nothing.
    scroll->setFocusPolicy(Qt::NoFocus);
    ScrollToFocus::follow(*scroll);
    auto* cardsColumn = new QWidget;
    cardsColumn->setObjectName("inspectorCards");
    paintBackground(*cardsColumn, Theme::window());
    // The order in this column is relied on elsewhere: preview at 0, project card at 1, settings
    // card at 2, action row after them. refreshOptionalCards inserts by these positions, so a card
    // added above the settings card must change its index too. A hidden preview still holds its
    // place.
    inspectorColumn_ = new QVBoxLayout(cardsColumn);
    inspectorColumn_->setContentsMargins(14, 14, 14, 14);
    inspectorColumn_->setSpacing(12);
    mediaPreview_ = makeCard(cards.makeMediaPreviewCard, "mediaPreview", 250, cardsColumn);
    inspectorColumn_->addWidget(mediaPreview_);
    inspectorColumn_->addWidget(
        new ProjectCard(model_, {.askRegeneration = [this] { askRegeneration(); }, .askChangeProject = [this] { askChangeProject(); }}));
    inspectorColumn_->addWidget(makeCard(cards.makeSettingsCard, "settingsCard", 320, cardsColumn));
    inspectorColumn_->addWidget(new ActionRow(model_));
    inspectorColumn_->addStretch(1);
    scroll->setWidget(cardsColumn);
    inspectorStack->addWidget(scroll, 1);
    panes->addWidget(inspector_);

    connect(&model_, &ProjectViewModel::summaryChanged, this, &ContentView::refreshScreen);
    // Another project starts at the top, its name in view.
    connect(&model_, &ProjectViewModel::summaryChanged, scroll, [scroll] { scroll->verticalScrollBar()->setValue(0); });
    connect(&model_, &ProjectViewModel::editorStageChanged, this, &ContentView::refreshScreen);
    connect(&model_, &ProjectViewModel::isWorkingChanged, this, &ContentView::refreshWorkspace);
    connect(&model_, &ProjectViewModel::subtitleDraftsChanged, this, &ContentView::refreshWorkspace);
    connect(&model_, &ProjectViewModel::errorMessageChanged, this, &ContentView::refreshError);
    connect(&model_, &ProjectViewModel::showResultPopupChanged, this, &ContentView::refreshResultDialog);
    connect(&model_, &ProjectViewModel::showModelPreparationPopupChanged, this, &ContentView::refreshPreparationPopup);
    // With no popup there is nothing to update: refreshPreparationPopup reads the current status
    // and start time itself when it makes one.
    connect(&model_, &ProjectViewModel::modelPreparationStatusChanged, this, [this] {
        if (popup_ != nullptr) {
            popup_->setStatus(QString::fromStdString(model_.modelPreparationStatus()));
        }
    });
    connect(&model_, &ProjectViewModel::modelPreparationStartedAtChanged, this, [this] {
        if (popup_ != nullptr) {
            popup_->setStartedAt(model_.modelPreparationStartedAt());
        }
    });
    QPointer<ContentView> self(this);
    // The observer filters by key before it hands over, so other settings cause no work here. The
    // returned handle is kept for the destructor to unregister with.
    settingsObserver_ = settings_.addObserver([self](const std::string& key) {
        if (key != showLogKey && key != showDiagnosticsKey) {
            return;
        }
        // The settings window writes on this thread; any other writer is
        // handed over to it.
        QMetaObject::invokeMethod(self.data(), [self] {
            if (self) {
                self->refreshOptionalCards();
            }
        });
    });

    // The model may already hold a project, a result flag or a running preparation when the view
    // is made, and no signal will repeat those. A pending error is left to showEvent, as
    // presentError does nothing while the view is hidden.
    refreshScreen();
    refreshOptionalCards();
    refreshResultDialog();
    refreshPreparationPopup();
}

// The settings store is held by reference and would otherwise keep an observer for a view that no
// longer exists.
ContentView::~ContentView()
{
    settings_.removeObserver(settingsObserver_);
    if (resultDialog_) {
        // Closing it from here must not write into the model.
        resultDialog_->disconnect(this);
    }
}

QWidget* ContentView::placeholder(const char* objectName, int height, QWidget* parent) const
{
    // An empty card, so that the layout reads as it will with the card.
    auto* empty = new DarkCard(14, new QWidget, parent);
    empty->setObjectName(objectName);
    // A positive height is fixed, such as 250 for the media preview; 0 means the card takes the
    // height its pane offers, as the review card does.
    if (height > 0) {
        empty->setFixedHeight(height);
    } else {
        empty->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Expanding);
    }
    return empty;
}

// Falls back to a placeholder both when no factory was given and when the factory returns null, so
// callers can use the result without a check. A name the factory gave its card is kept; objectName
// only fills an empty one.
QWidget* ContentView::makeCard(const std::function<QWidget*(QWidget*)>& factory, const char* objectName, int placeholderHeight,
                               QWidget* parent)
{
    QWidget* card = factory ? factory(parent) : nullptr;
    if (card == nullptr) {
        return placeholder(objectName, placeholderHeight, parent);
    }
    if (card->objectName().isEmpty()) {
        card->setObjectName(objectName);
    }
    return card;
}

// The summary chooses between start screen and editor, and the stage then lays out the panes
// inside the editor. Both parts are set on each call, so the hidden editor is already arranged
// when a summary arrives.
void ContentView::refreshScreen()
{
    const bool loaded = model_.summary().has_value();
    startScreen_->setVisible(!loaded);
    editorPanel_->setVisible(loaded);
    const bool settingsStage = model_.editorStage() == EditorStage::settings;
    workspace_->setVisible(!settingsStage);
    divider_->setVisible(!settingsStage);
    mediaPreview_->setVisible(!settingsStage);
    // In the settings stage the inspector is alone and takes the whole width. setFixedWidth sets
    // minimum and maximum alike, so both limits must be lifted here, or the pane would stay at
    // inspectorWidth after coming back from another stage.
    if (settingsStage) {
        inspector_->setMinimumWidth(0);
        inspector_->setMaximumWidth(QWIDGETSIZE_MAX);
    } else {
        inspector_->setFixedWidth(inspectorWidth);
    }
    refreshWorkspace();
}

// The progress card and the drafts are independent: working with drafts present shows both, one
// above the other. The empty state appears only when there is neither, so working without drafts
// shows progress alone.
void ContentView::refreshWorkspace()
{
    const bool working = model_.isWorking();
    const bool drafts = !model_.subtitleDrafts().empty();
    progressCard_->setVisible(working);
    reviewCard_->setVisible(drafts);
    emptyState_->setVisible(!drafts && !working);
}

// Brings the cards in line with the two settings, making or deleting only where card and setting
// disagree; a second call with the same settings leaves the cards as they are. Deleting a card
// also takes it out of the layout, and the pointer is cleared because null is what marks a card as
// absent.
void ContentView::refreshOptionalCards()
{
    const bool diagnostics = settings_.boolean(showDiagnosticsKey);
    const bool log = settings_.boolean(showLogKey);
    // Both sit under the settings card, diagnostics first, above the action row.
    const int settingsIndex = 2;
    if (diagnostics && diagnosticsCard_ == nullptr) {
        diagnosticsCard_ = new ClipboardDiagnosticsCard(model_);
        inspectorColumn_->insertWidget(settingsIndex + 1, diagnosticsCard_);
    } else if (!diagnostics && diagnosticsCard_ != nullptr) {
        delete diagnosticsCard_;
        diagnosticsCard_ = nullptr;
    }
    if (log && logCard_ == nullptr) {
        logCard_ = new LogCard(model_);
        // With diagnostics shown the log goes to 2 + 1 + 1 = 4, without it to 3. If diagnostics
        // are switched on later, their insertion at 3 pushes the log down to 4, so the order is
        // the same either way.
        inspectorColumn_->insertWidget(settingsIndex + 1 + (diagnosticsCard_ != nullptr ? 1 : 0), logCard_);
    } else if (!log && logCard_ != nullptr) {
        delete logCard_;
        logCard_ = nullptr;
    }
    chainInspectorFocus();
}

void ContentView::chainInspectorFocus()
{
    // A card made later (an optional one) joins the end of the window's
    // focus chain, after the action row; Tab follows the column instead.
    std::vector<QWidget*> order;
    for (int index = 0; index < inspectorColumn_->count(); ++index) {
        QWidget* card = inspectorColumn_->itemAt(index)->widget();
        // Stretches are layout items without a widget.
        if (card == nullptr) {
            continue;
        }
        // The focus chain is a ring through the whole window, so the walk ends when it is back at
        // the card. Widgets outside the card are passed over, and those inside keep their relative
        // order.
        for (QWidget* widget = card->nextInFocusChain(); widget != card; widget = widget->nextInFocusChain()) {
            if (card->isAncestorOf(widget) && (widget->focusPolicy() & Qt::TabFocus) != 0) {
                order.push_back(widget);
            }
        }
    }
    // Linked only after all cards were walked, because setTabOrder changes the very chain being
    // followed. For stops A, B and C it links A to B, then B to C.
    for (std::size_t index = 1; index < order.size(); ++index) {
        QWidget::setTabOrder(order[index - 1], order[index]);
    }
}

// Asks before the transcript is thrown away; the model is touched only if the user confirms. While
// the question is open, further requests are ignored.
void ContentView::askRegeneration()
{
    if (regenerationAlert_) {
        return;
    }
    const Localizer& text = model_.text();
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    // Only the edits that exist are named.
    const QString details = lostWork(model_).edits
                                ? localized("Текущий транскрипт и ручные правки будут удалены. Проект и выбранные настройки сохранятся.")
                                : localized("Текущий транскрипт будет удалён. Проект и выбранные настройки сохранятся.");
    QPointer<ContentView> self(this);
    regenerationAlert_ = alerts_.present(*this,
                                         {.objectName = QStringLiteral("regenerationAlert"),
                                          .title = localized("Перегенерировать субтитры?"),
                                          .message = details,
                                          .cancelText = localized("Отмена"),
                                          .destructiveText = localized("Перегенерировать")},
                                         [self](bool regenerate) {
                                             if (!self) {
                                                 return;
                                             }
                                             // Cleared on either answer: left set after a cancel,
                                             // it would make the check at the top turn down every
                                             // later request.
                                             self->regenerationAlert_ = nullptr;
                                             if (regenerate) {
                                                 self->model_.prepareForRegeneration();
                                             }
                                         });
}

// Builds the question without showing it, from the localizer and the lost work passed in; the
// latter picks which of the four messages is used.
EditorAlerts::Alert ContentView::changeProjectQuestion(const Localizer& text, const LostWork& lost)
{
    auto localized = [&text](const char* key) { return QString::fromStdString(text.localized(key)); };
    return {.objectName = QStringLiteral("changeProjectAlert"),
            .title = localized("Сменить проект?"),
            .message =
                lost.choose(localized("Открытый проект закроется."), localized("Идущая генерация прервётся."),
                            localized("Текущий транскрипт и ручные правки будут удалены."), localized("Текущий транскрипт будет удалён.")),
            .cancelText = localized("Отмена"),
            .destructiveText = localized("Сменить проект")};
}

void ContentView::askChangeProject()
{
    // With nothing to lose the project is closed at once and no question is asked.
    if (!model_.wouldLoseWork()) {
        model_.reset();
        return;
    }
    if (changeProjectAlert_) {
        return;
    }
    QPointer<ContentView> self(this);
    changeProjectAlert_ = alerts_.present(*this, changeProjectQuestion(model_.text(), lostWork(model_)), [self](bool change) {
        if (!self) {
            return;
        }
        // Cleared before the reset, so the view no longer counts a question as open when the model
        // starts to change.
        self->changeProjectAlert_ = nullptr;
        if (change) {
            self->model_.reset();
        }
    });
}

// Runs on each change of the error message, including its removal: the old alert is closed, and
// presentError then opens a new one only if there is a message.
void ContentView::refreshError()
{
    // Each failure is shown anew, though its text repeats: any alert still
    // open answers for nothing from here on.
    ++errorAlertGeneration_;
    // The member is emptied before the call, so presentError below finds no open alert, and
    // anything that runs during the close does not find the old one either.
    if (auto close = std::exchange(errorAlert_, nullptr)) {
        close();
    }
    presentError();
}

// Called for a new error and again after the view is shown, so it must bear repeated calls: an
// alert already open is left alone.
void ContentView::presentError()
{
    const auto& message = model_.errorMessage();
    // While the editor is hidden the drop panel shows the model's errors, or
    // this window once it is shown again.
    if (!message || !isVisible() || errorAlert_) {
        return;
    }
    // The answer carries the number its alert was opened under. If alert 4 is open when another
    // error arrives, the count goes to 5, and a late answer from 4 is dropped instead of clearing
    // the new message.
    const std::uint64_t alert = errorAlertGeneration_;
    QPointer<ContentView> self(this);
    errorAlert_ = alerts_.present(*this,
                                  {.objectName = QStringLiteral("errorAlert"),
                                   .title = QString::fromStdString(model_.text().localized("Не удалось обработать проект")),
                                   .message = QString::fromStdString(*message),
                                   .cancelText = QStringLiteral("OK"),
                                   .destructiveText = {}},
                                  [self, alert](bool) {
                                      if (!self || self->errorAlertGeneration_ != alert) {
                                          return;
                                      }
                                      self->errorAlert_ = nullptr;
                                      self->model_.setErrorMessage(std::nullopt);
                                  });
}

// Makes the dialog match the model's flag. Clearing the flag closes an open dialog, and closing
// the dialog by hand clears the flag through finished, so the two agree whichever side acts first.
void ContentView::refreshResultDialog()
{
    if (!model_.showResultPopup()) {
        if (resultDialog_) {
            resultDialog_->close();
        }
        return;
    }
    // The flag may be signalled again while the dialog is up; one dialog is enough.
    if (resultDialog_) {
        return;
    }
    // No sheets here: a window-modal dialog centred on the editor.
    auto* dialog = new QDialog(this);
    dialog->setObjectName("resultDialog");
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setWindowModality(Qt::WindowModal);
    dialog->setWindowTitle(QStringLiteral("Velmora Subtitles"));
    paintBackground(*dialog, Theme::window());
    auto* layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(0, 0, 0, 0);
    // Ties the dialog to the size its popup asks for, so it follows the content and cannot be
    // resized by hand.
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* popup = new ResultPopup(model_);
    layout->addWidget(popup);
    popup->focusFirstAction();
    // Any way of closing it leaves the flag false.
    connect(dialog, &QDialog::finished, this, [this] { model_.setShowResultPopup(false); });
    resultDialog_ = dialog;
    FocusReturn::afterClosing(*dialog);
    dialog->open();
}

// Fades the popup in or out after the model's flag. The popup is made when first wanted and lives
// until a fade-out has finished, so showing it again in mid-fade reuses the same one.
void ContentView::refreshPreparationPopup()
{
    const bool shown = model_.showModelPreparationPopup();
    if (shown && popup_ == nullptr) {
        popup_ = new ModelPreparationPopup(
            model_.text(), clock_, model_.modelPreparationStartedAt(), [this] { model_.hideModelPreparationPopup(); }, this);
        popup_->setStatus(QString::fromStdString(model_.modelPreparationStatus()));
        // The popup lies over the panes and belongs to no layout, so its geometry is set here and
        // again in resizeEvent. It starts at presentation 0 so that its first paint does not show
        // it fully before the fade.
        popup_->setGeometry(rect());
        popup_->setPresentation(0.0);
        popup_->raise();
        popup_->show();
    }
    if (popup_ == nullptr) {
        return;
    }
    if (popupAnimation_ == nullptr) {
        popupAnimation_ = new QVariantAnimation(this);
        popupAnimation_->setDuration(overlayAnimationMilliseconds);
        popupAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
        connect(popupAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
            if (popup_ != nullptr) {
                popup_->setPresentation(value.toDouble());
            }
        });
        connect(popupAnimation_, &QVariantAnimation::finished, this, [this] {
            // The flag is read again at the end, because finished comes after fading in as well;
            // only a popup that is no longer wanted is deleted.
            if (popup_ != nullptr && !model_.showModelPreparationPopup()) {
                delete popup_;
                popup_ = nullptr;
            }
        });
    }
    popupAnimation_->stop();
    // Starts from where the popup stands now, so a change of direction does not jump: hidden at
    // 0.4 on the way in, it runs from 0.4 down to 0.
    popupAnimation_->setStartValue(popup_->presentation());
    popupAnimation_->setEndValue(shown ? 1.0 : 0.0);
    popupAnimation_->start();
}

void ContentView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // An error raised while the window was hidden, once the window is up.
    QMetaObject::invokeMethod(
        this,
        [self = QPointer<ContentView>(this)] {
            if (self) {
                self->presentError();
            }
        },
        Qt::QueuedConnection);
}

void ContentView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    if (popup_ != nullptr) {
        popup_->setGeometry(rect());
    }
}

} // namespace velmora::app
