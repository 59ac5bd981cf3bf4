/*
 * Shows the opening screen and turns a dropped or chosen project into a load through the model.
 * The zone takes the drag events and passes their data to the screen's one drop receiver. The
 * receiver's callbacks load the file, write to the log and report whether a drag is over the
 * target, which comes back through setDropActive() to change the zone's look. The line below the
 * zone follows the model's log separately.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/StartScreen.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"
#include "VelmoraSubtitlesApp/Windows/DropPanel/DropCopies.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/EditorHeader.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/LogCard.hpp"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace velmora::app {
namespace {

// Both symbols are drawn at this one size, so switching between them does not push the texts
// about.
constexpr int symbolSize = 44;

// The label is returned without a parent; the layout it is added to takes it over.
QLabel* textLabel(const QString& text, double pointSize, QFont::Weight weight, const QColor& color)
{
    auto* label = new QLabel(text);
    label->setFont(Theme::font(pointSize, weight));
    Theme::setTextColor(*label, color);
    label->setAlignment(Qt::AlignHCenter);
    label->setWordWrap(true);
    return label;
}

} // namespace

// The drop zone: its look follows the screen's dropActive; the drags
// themselves go to the whole start screen.
class StartScreen::Zone final : public QWidget {
public:
    // The receiver is held by reference and must outlive the events the zone gets. The symbol
    // label starts without a parent and becomes the zone's child when the column takes it.
    Zone(const Localizer& text, DropReceiver& receiver, QWidget* parent) : QWidget(parent), receiver_(receiver), symbol_(new QLabel)
    {
        setObjectName("editorDropZone");
        setMinimumHeight(142);
        setAcceptDrops(true);
        auto* column = new QVBoxLayout(this);
        column->setContentsMargins(16, 16, 16, 16);
        column->setSpacing(10);
        column->addStretch(1);
        symbol_->setAlignment(Qt::AlignCenter);
        column->addWidget(symbol_);
        column->addWidget(
            textLabel(QString::fromStdString(text.localized("Перетащите проект из Final Cut Pro")), 15, QFont::DemiBold, Theme::text()));
        column->addWidget(textLabel(QStringLiteral("FCPXML / FCPXMLD"), 10.5, QFont::Normal, Theme::textFaint()));
        // Qt skips these labels when it looks for the widget under the pointer, so the zone is
        // found across its whole area. The loop sees only labels already added and so has to
        // follow them.
        for (auto* child : findChildren<QLabel*>()) {
            child->setAttribute(Qt::WA_TransparentForMouseEvents);
        }
        column->addStretch(1);
        // Gives the symbol its first picture and name; until this call the label is empty.
        setActive(false);
    }

    // The object name changes with the state, so the symbol can be looked up by what it shows.
    // update() is needed because the border colour is chosen in paintEvent; a new pixmap repaints
    // only the label.
    void setActive(bool active)
    {
        active_ = active;
        symbol_->setObjectName(active ? "dropSymbolActive" : "dropSymbol");
        symbol_->setPixmap(Theme::symbol(active ? "arrow-down-doc" : "captions-bubble", symbolSize,
                                         active ? Theme::accent() : Theme::textDim(), devicePixelRatioF()));
        update();
    }

protected:
    // Accepts whatever the data holds, since without acceptance Qt would send no move, leave or
    // drop. Whether the content is usable is settled in dropEvent. The copy action tells the
    // source to keep its own data.
    void dragEnterEvent(QDragEnterEvent* event) override
    {
        receiver_.enter(*event->mimeData());
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    // The source can propose another action with each move, so copy is set again every time.
    void dragMoveEvent(QDragMoveEvent* event) override
    {
        event->setDropAction(Qt::CopyAction);
        event->accept();
    }

    // Qt ends a drag over a widget with either a leave or a drop, so this covers the drag that
    // goes away without dropping.
    void dragLeaveEvent(QDragLeaveEvent* event) override
    {
        receiver_.leave();
        event->accept();
    }

    // The receiver's answer decides: on false the event is ignored, which tells the source that
    // nothing was taken.
    void dropEvent(QDropEvent* event) override
    {
        if (receiver_.drop(*event->mimeData())) {
            event->setDropAction(Qt::CopyAction);
            event->accept();
        } else {
            event->ignore();
        }
    }

    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset is half the 1.5 pen, because a stroke lies half on each side of its path. In a
        // zone 200 wide the path runs from 0.75 to 199.25 and the stroke just reaches 0 and 200,
        // uncut.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.75, 0.75, -0.75, -0.75), 10, 10);
        QColor fill = Theme::inset();
        fill.setAlphaF(0.7F);
        painter.fillPath(shape, fill);
        // Flat caps keep the dashes at their set length; square caps would add half a pen width at
        // both ends and turn 6 into 7.5.
        QPen pen(active_ ? Theme::accent() : Theme::hairlineStrong(), 1.5, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
        // Qt's dashes are in pen widths: 6 points on, 6 off.
        pen.setDashPattern({6 / 1.5, 6 / 1.5});
        pen.setMiterLimit(10);
        painter.setPen(pen);
        painter.drawPath(shape);
    }

private:
    DropReceiver& receiver_;
    bool active_ = false;
    QLabel* symbol_;
};

// The receiver is built before the body creates the zone, so its onTargeted callback may switch
// the look on only once the constructor has set zone_. The folder is copied into the load callback
// and also given to the receiver.
StartScreen::StartScreen(ProjectViewModel& model, UpdateChecker* updates, std::filesystem::path temporaryFolder, QWidget* parent)
    : QWidget(parent),
      model_(model),
      receiver_(DropReceiver::Callbacks{
                    .onURL = [&model, folder = temporaryFolder](const std::filesystem::path& url) { DropCopies::load(model, url, folder); },
                    .onLog = [this](const std::string& line) { model_.log(line); },
                    .onTargeted = [this](bool on) { setDropActive(on); }},
                temporaryFolder)
{
    setObjectName("startScreen");
    const Localizer& text = model.text();
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(14);
    column->addWidget(new EditorHeader(model, updates));
    // This stretch and the equal one after the button centre the block between the header and the
    // privacy row.
    column->addStretch(1);
    zone_ = new Zone(text, receiver_, this);
    column->addWidget(zone_);
    column->addWidget(textLabel(QString::fromStdString(text.localized("Если прямое перетаскивание не сработает: File → Export XML…")), 10.5,
                                QFont::Normal, Theme::textFaint()));
    lastLine_ = new QLabel;
    lastLine_->setObjectName("startLastLogLine");
    // The same font is set on the label and measured for its height limit; with different fonts
    // the cut would not fall after the second line. A line spacing of 11 gives a limit of 22.
    const QFont mono = Theme::monospaceFont(8.5);
    lastLine_->setFont(mono);
    lastLine_->setWordWrap(true);
    lastLine_->setContentsMargins(8, 0, 8, 0);
    // At most two lines: the height of two, the rest cut.
    lastLine_->setMaximumHeight(2 * QFontMetrics(mono).lineSpacing());
    lastLine_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    column->addWidget(lastLine_);
    auto* choose = new StyledButton(StyledButton::Kind::secondary, QString::fromStdString(text.localized("Выбрать FCPXML…")));
    choose->setObjectName("chooseInputButton");
    connect(choose, &QPushButton::clicked, this, [this] { model_.chooseInput(); });
    column->addWidget(choose, 0, Qt::AlignHCenter);
    column->addStretch(1);
    auto* privacyRow = new QHBoxLayout;
    privacyRow->addStretch(1);
    auto* lock = new QLabel;
    lock->setPixmap(Theme::symbol("lock", 11, Theme::textFaint(), devicePixelRatioF()));
    privacyRow->addWidget(lock);
    auto* privacy = new QLabel(QString::fromStdString(text.localized("Звук обрабатывается только на этом компьютере")));
    privacy->setFont(Theme::font(10.5));
    Theme::setTextColor(*privacy, Theme::textFaint());
    privacyRow->addWidget(privacy);
    privacyRow->addStretch(1);
    column->addLayout(privacyRow);

    connect(&model_, &ProjectViewModel::logLinesChanged, this, &StartScreen::refreshLastLine);
    // Shows a line that was logged before this screen existed, for which no signal will come.
    refreshLastLine();
}

// Repeated reports of the same state stop here, so the symbol is redrawn only on a real change.
void StartScreen::setDropActive(bool active)
{
    if (dropActive_ == active) {
        return;
    }
    dropActive_ = active;
    zone_->setActive(active);
}

// An empty log hides the label and returns early, since back() on an empty container is undefined.
// The label then keeps its old text unseen.
void StartScreen::refreshLastLine()
{
    const auto& lines = model_.logLines();
    lastLine_->setVisible(!lines.empty());
    if (lines.empty()) {
        return;
    }
    lastLine_->setText(QString::fromStdString(lines.back()));
    // The colour is set for each line, so an ordinary line after an error goes back to the faint
    // colour.
    Theme::setTextColor(*lastLine_, LogCard::isErrorLine(lines.back()) ? QColor(Qt::red) : Theme::textFaint());
}

} // namespace velmora::app
