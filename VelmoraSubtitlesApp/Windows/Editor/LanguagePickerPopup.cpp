/*
 * Shows a searchable list of recognition languages with favourites, where a click or the keyboard
 * picks one. Changes to the query, the favourites or the language all go to invalidate(), which
 * rebuilds the rows at once while the popup is visible and otherwise leaves it to the next showing
 * or call of entries(). Picking a row writes to the model and then emits chosen(); a star only
 * toggles the favourite, and the model's signal brings the new rows. One event filter, set on the
 * search field and on each row's main button, moves the focus between them. The rows are thrown
 * away at each rebuild, so no pointer to one may be kept across it.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/LanguagePickerPopup.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LanguageSearch.hpp"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velmora::app {
namespace {

QColor systemYellow() { return QColor(255, 214, 10); }

// One entry's background: the accent at 0.12 behind the chosen language.
class LanguageRowFrame : public QWidget {
public:
    LanguageRowFrame(bool chosen, QWidget* parent = nullptr) : QWidget(parent), chosen_(chosen) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        // Looked up at each paint, as the button is added after the frame is made. The star is a
        // QToolButton, so it is not found here and its focus draws no ring around the row.
        const auto* select = findChild<QPushButton*>();
        const bool focused = select != nullptr && select->hasFocus();
        if (!chosen_ && !focused) {
            return;
        }
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 5, 5);
        QColor fill = Theme::accent();
        fill.setAlphaF(0.12F);
        if (chosen_) {
            painter.fillPath(shape, fill);
        }
        if (focused) {
            // The keyboard's place: the entry Return would choose.
            Theme::drawFocusRing(painter, QRectF(rect()), 4.5);
        }
    }

private:
    bool chosen_;
};

void clear(QVBoxLayout& layout)
{
    // takeAt() hands over the layout item, which must be deleted here, but not the widget it
    // refers to. The stretch at the end of the list has no widget, so only its item goes.
    while (QLayoutItem* item = layout.takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            // Out of the tree at once; deleted later, as its own click may be
            // what is running.
            widget->hide();
            widget->setParent(nullptr);
            widget->deleteLater();
        }
        delete item;
    }
}

} // namespace

LanguagePickerPopup::LanguagePickerPopup(ProjectViewModel& model, QWidget* parent) : QFrame(parent, Qt::Popup), model_(model)
{
    setObjectName("languagePickerPopup");
    setFixedSize(300, 410);
    setAttribute(Qt::WA_TranslucentBackground, false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::panel());
    palette.setColor(QPalette::Base, Theme::inset());
    palette.setColor(QPalette::Text, Theme::text());
    palette.setColor(QPalette::WindowText, Theme::text());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(12, 12, 12, 12);
    column->setSpacing(8);
    search_ = new QLineEdit;
    search_->setObjectName("languageSearchField");
    search_->setPlaceholderText(QString::fromStdString(model_.text().localized("Поиск языка")));
    search_->setAccessibleName(search_->placeholderText());
    search_->setClearButtonEnabled(false);
    column->addWidget(search_);
    // The automatic entry has a layout of its own above the scroll area, so it stays in sight
    // however far the list is scrolled and whatever the query is.
    automatic_ = new QVBoxLayout;
    automatic_->setContentsMargins(0, 0, 0, 0);
    column->addLayout(automatic_);

    scroll_ = new QScrollArea;
    scroll_->setObjectName("languageList");
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Always shown, so the rows keep their width when a query shortens the list.
    scroll_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // Its entries take the focus; the list itself would be a stop that shows nothing.
    scroll_->setFocusPolicy(Qt::NoFocus);
    Theme::styleScrollBars(*scroll_);
    auto* listWidget = new QWidget;
    listWidget->setAutoFillBackground(false);
    list_ = new QVBoxLayout(listWidget);
    list_->setContentsMargins(0, 0, 3, 0);
    list_->setSpacing(3);
    scroll_->setWidget(listWidget);
    scroll_->viewport()->setAutoFillBackground(false);
    column->addWidget(scroll_, 1);

    // The filter sees the arrow keys and Escape before the line edit does.
    search_->installEventFilter(this);
    connect(search_, &QLineEdit::textChanged, this, &LanguagePickerPopup::invalidate);
    connect(&model_, &ProjectViewModel::favoriteLanguageCodesChanged, this, &LanguagePickerPopup::invalidate);
    connect(&model_, &ProjectViewModel::languageChanged, this, &LanguagePickerPopup::invalidate);
}

QStringList LanguagePickerPopup::entries()
{
    // Brings the rows up to date first, so the answer is right even while the popup is hidden.
    ensureBuilt();
    return entries_;
}

void LanguagePickerPopup::showEvent(QShowEvent* event)
{
    // Built before the base class handles the event, so the popup comes up with its rows in place.
    ensureBuilt();
    QFrame::showEvent(event);
}

void LanguagePickerPopup::invalidate()
{
    // While hidden, a series of changes only sets the flag and costs a single rebuild later.
    stale_ = true;
    if (isVisible()) ensureBuilt();
}

void LanguagePickerPopup::ensureBuilt()
{
    if (!stale_) return;
    // Cleared before the work, so a call that came back here from within rebuild() would return
    // instead of starting over.
    stale_ = false;
    rebuild();
}

void LanguagePickerPopup::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::panel());
    painter.setPen(Theme::hairlineStrong());
    // A one-pixel pen draws the right and bottom edges one past the rectangle's size; without the
    // adjustment they would fall outside the 300 x 410 widget.
    painter.drawRect(rect().adjusted(0, 0, -1, -1));
}

void LanguagePickerPopup::mousePressEvent(QMouseEvent* event)
{
    // A popup also receives presses outside itself, and the base class closes it on them. Qt may
    // then replay the press to the widget underneath. On the button that opened the popup this
    // would open it again at once, so the replay is turned off there and left on elsewhere. The
    // attribute must be set before the base class is called, as that call does the closing.
    if (!rect().contains(event->position().toPoint())) {
        QWidget* anchor = parentWidget();
        const bool onAnchor =
            anchor != nullptr && QRect(anchor->mapToGlobal(QPoint(0, 0)), anchor->size()).contains(event->globalPosition().toPoint());
        setAttribute(Qt::WA_NoMouseReplay, onAnchor);
    }
    QFrame::mousePressEvent(event);
}

bool LanguagePickerPopup::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) && watched != search_) {
        // An entry's row draws its focus.
        if (auto* select = qobject_cast<QWidget*>(watched); select != nullptr && select->parentWidget() != nullptr) {
            select->parentWidget()->update();
        }
    }
    if (event->type() != QEvent::KeyPress) {
        return QFrame::eventFilter(watched, event);
    }
    const auto* key = static_cast<QKeyEvent*>(event);
    // Keys with Shift, Ctrl or the like keep their usual meaning. The keypad flag is let through,
    // as arrows on the numeric keypad carry it.
    if (key->modifiers() & ~Qt::KeypadModifier) {
        return QFrame::eventFilter(watched, event);
    }
    if (key->key() == Qt::Key_Escape) {
        hide();
        return true;
    }
    if (key->key() != Qt::Key_Down && key->key() != Qt::Key_Up) {
        return QFrame::eventFilter(watched, event);
    }
    // Collected afresh for each key, since a rebuild replaces the buttons.
    const std::vector<QWidget*> selects = selectButtons();
    // The automatic entry comes first in the vector, so index 1 is the first result. When the
    // query matches nothing it is the sole entry and Down goes to it. Up has nowhere to go from
    // here and is swallowed.
    if (watched == search_) {
        // Into the results: their first entry, past the automatic one.
        if (key->key() == Qt::Key_Down && !selects.empty()) {
            focusEntry(selects.size() > 1 ? selects[1] : selects[0]);
        }
        return true;
    }
    const auto at = std::find(selects.begin(), selects.end(), watched);
    if (at == selects.end()) {
        return QFrame::eventFilter(watched, event);
    }
    // Up from the automatic entry returns to the search field, and Down on the last entry stays
    // put. Both count as handled, or QPushButton would move the focus by its own rule for arrow
    // keys.
    if (key->key() == Qt::Key_Up) {
        if (at == selects.begin()) {
            search_->setFocus(Qt::OtherFocusReason);
        } else {
            focusEntry(*(at - 1));
        }
    } else if (at + 1 != selects.end()) {
        focusEntry(*(at + 1));
    }
    return true;
}

// Gives the rows' main buttons in the order they stand on screen, which is the order the arrow
// keys follow. Headings, the divider and the stretch hold no QPushButton and drop out; the stars
// do too, being QToolButtons.
std::vector<QWidget*> LanguagePickerPopup::selectButtons() const
{
    std::vector<QWidget*> selects;
    for (const QVBoxLayout* layout : {automatic_, list_}) {
        for (int index = 0; index < layout->count(); ++index) {
            if (const QWidget* row = layout->itemAt(index)->widget()) {
                if (auto* select = row->findChild<QPushButton*>(); select != nullptr) {
                    selects.push_back(select);
                }
            }
        }
    }
    return selects;
}

void LanguagePickerPopup::focusEntry(QWidget* select)
{
    select->setFocus(Qt::TabFocusReason);
    // The whole row is brought into view, with 6 pixels to spare above or below. For the automatic
    // entry this does nothing, as it is not inside the scroll area.
    scroll_->ensureWidgetVisible(select->parentWidget(), 0, 6);
}

QWidget* LanguagePickerPopup::sectionTitle(const char* key)
{
    const QString text = QString::fromStdString(model_.text().localized(key)).toUpper();
    auto* label = new QLabel(text);
    label->setFont(Theme::font(9, QFont::DemiBold));
    Theme::setTextColor(*label, Theme::textFaint());
    label->setContentsMargins(6, 3, 6, 0);
    // Making a title also records it in entries_, so it must be called at the point where the
    // heading stands in the list. languageRow() records nothing; its caller does.
    entries_ << QStringLiteral("heading:") + text;
    return label;
}

QWidget* LanguagePickerPopup::languageRow(const std::string& code, const QString& name, bool canFavorite)
{
    // Fixed for the life of the row: a change of language moves the check mark by rebuilding the
    // rows, not by updating them.
    const bool isChosen = model_.language() == code;
    const QString qcode = QString::fromStdString(code);
    auto* row = new LanguageRowFrame(isChosen);
    row->setObjectName(QStringLiteral("languageRow:") + qcode);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(6, 5, 6, 5);
    layout->setSpacing(4);

    auto* select = new QPushButton;
    select->setObjectName(QStringLiteral("selectLanguage:") + qcode);
    select->setFlat(true);
    select->setAccessibleName(name);
    select->setCursor(Qt::PointingHandCursor);
    // Its row draws the focus, in place of the style's dotted frame.
    select->setStyleSheet(
        QStringLiteral("QPushButton { border: none; background: transparent; padding: 0; min-height: 0; outline: none; }"));
    auto* label = new QHBoxLayout(select);
    label->setContentsMargins(0, 0, 0, 0);
    label->setSpacing(7);
    auto* check = new QLabel;
    // The width is kept when there is no check mark, so the titles of chosen and other rows line
    // up.
    check->setFixedWidth(12);
    check->setPixmap(isChosen ? Theme::symbol("checkmark", 12, Theme::accent(), devicePixelRatioF()) : QPixmap());
    label->addWidget(check);
    auto* title = new QLabel(name);
    title->setFont(Theme::font(11.5));
    Theme::setTextColor(*title, Theme::text());
    label->addWidget(title, 1);
    if (code != speech::WhisperLanguageCatalog::automaticCode) {
        auto* tag = new QLabel(qcode.toUpper());
        QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
        mono.setPixelSize(9);
        tag->setFont(mono);
        Theme::setTextColor(*tag, Theme::textFaint());
        label->addWidget(tag);
    }
    // Runs after the last label is added, so the code tag is covered as well; a click anywhere on
    // the row's text reaches the button.
    for (auto* child : select->findChildren<QLabel*>()) {
        child->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // A QPushButton sizes itself by its own text, which is empty here, and not by the layout
    // inside it, so the title's height has to be given to it.
    select->setMinimumHeight(title->sizeHint().height());
    select->installEventFilter(this);
    // The code is captured by value, as the parameter is a reference that ends with this call. The
    // model is set first, so whoever hears chosen() finds the new language there.
    connect(select, &QPushButton::clicked, this, [this, code] {
        model_.setLanguage(code);
        Q_EMIT chosen();
    });
    layout->addWidget(select, 1);

    if (canFavorite) {
        const bool favorite = model_.favoriteLanguageCodes().contains(code);
        auto* star = new QToolButton;
        star->setObjectName(QStringLiteral("favoriteLanguage:") + qcode);
        star->setAutoRaise(true);
        star->setFixedSize(20, 20);
        star->setIconSize(QSize(14, 14));
        star->setIcon(favorite ? Theme::symbol("star-fill", 14, systemYellow(), devicePixelRatioF())
                               : Theme::symbol("star", 14, Theme::textFaint(), devicePixelRatioF()));
        const QString help = QString::fromStdString(model_.text().localized(favorite ? "Убрать из избранного" : "Добавить в избранное"));
        star->setToolTip(help);
        star->setAccessibleName(help + QStringLiteral(": ") + name);
        // The icon is not touched here: the model's favourites signal rebuilds the rows, and the
        // new star shows the new state. As chosen() is not emitted, the popup stays open for more
        // stars.
        connect(star, &QToolButton::clicked, this, [this, code] { model_.toggleFavoriteLanguage(code); });
        layout->addWidget(star);
    }
    return row;
}

void LanguagePickerPopup::rebuild()
{
    // Both layouts are emptied along with entries_, so the record matches the list again once the
    // rows below are added.
    clear(*automatic_);
    clear(*list_);
    entries_.clear();
    automatic_->addWidget(languageRow(speech::WhisperLanguageCatalog::automaticCode,
                                      QString::fromStdString(model_.text().localized("Автоматическое определение")), false));
    entries_.clear(); // the automatic entry is above the list, not in it

    const std::string query = search_->text().toStdString();
    const auto favorites = model_.favoriteLanguages();
    // Favourites get a section of their own only while nothing is typed. With de and fr as
    // favourites, entries_ then starts with a heading, language:de, language:fr, divider and a
    // second heading. With neither a query nor favourites the list has no headings at all.
    if (query.empty() && !favorites.empty()) {
        list_->addWidget(sectionTitle("Избранное"));
        for (const auto& language : favorites) {
            list_->addWidget(languageRow(language.code, QString::fromStdString(language.name), true));
            entries_ << QStringLiteral("language:") + QString::fromStdString(language.code);
        }
        auto* divider = new QFrame;
        divider->setFrameShape(QFrame::HLine);
        divider->setFixedHeight(9);
        divider->setStyleSheet(QStringLiteral("color: rgba(255,255,255,36);"));
        list_->addWidget(divider);
        entries_ << QStringLiteral("divider");
        list_->addWidget(sectionTitle("Все языки"));
    } else if (!query.empty()) {
        list_->addWidget(sectionTitle("Результаты"));
    }
    // Runs in each of the cases above, with an empty query too; the rows keep the order in which
    // the search returns them.
    for (const auto& language : LanguageSearch::filteredLanguages(model_.availableLanguages(), model_.favoriteLanguageCodes(), query)) {
        list_->addWidget(languageRow(language.code, QString::fromStdString(language.name), true));
        entries_ << QStringLiteral("language:") + QString::fromStdString(language.code);
    }
    // Takes up the spare height, so a short list of results stays at the top instead of spreading
    // over the area.
    list_->addStretch(1);
    // Shown now rather than on the next turn of the event loop, as a layout
    // would: a Down typed right after the query finds its results.
    if (isVisible()) {
        // Only the rows need this, as headings and the divider take no focus and can wait for the
        // layout.
        for (QWidget* select : selectButtons()) {
            select->parentWidget()->show();
        }
    }
}

} // namespace velmora::app
