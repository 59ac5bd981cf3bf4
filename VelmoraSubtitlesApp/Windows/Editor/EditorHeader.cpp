/*
 * Builds the editor's one-line title row and keeps its two changing parts, the status text and the
 * update badge, in step with their sources. The constructor lays out the row, connects the change
 * signals and then refreshes both parts once by hand, since a signal tells only of later changes.
 * The badge and the About button both end in showAbout(), which passes the click to a callback
 * held by the model.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/EditorHeader.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/UpdateChecker.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/ElidedLabel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/StyledButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPushButton>

namespace velmora::app {
namespace {

constexpr int aboutSymbolSize = 17;

// The person symbol filled with the accent to title-clip gradient.
QPixmap gradientSymbol(const QString& name, int size, double pixelRatio)
{
    // The white symbol serves only as a mask: SourceIn keeps its alpha and replaces its colour, so
    // the gradient shows inside the shape and the rest stays transparent. Painting the gradient
    // without that mode would give a filled square.
    QPixmap pixmap = Theme::symbol(name, size, QColor(Qt::white), pixelRatio);
    QPainter painter(&pixmap);
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    QLinearGradient gradient(0, 0, size, size);
    gradient.setColorAt(0, Theme::accent());
    gradient.setColorAt(1, Theme::titleClip());
    painter.fillRect(QRectF(0, 0, size, size), gradient);
    return pixmap;
}

} // namespace

EditorHeader::EditorHeader(ProjectViewModel& model, UpdateChecker* updates, QWidget* parent)
    : QWidget(parent),
      model_(model),
      updates_(updates)
{
    setObjectName("editorHeader");
    setFixedHeight(28);
    const Localizer& text = model.text();
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(8);

    auto* symbol = new QLabel;
    symbol->setPixmap(Theme::symbol("captions-bubble-fill", 15, Theme::accent(), devicePixelRatioF()));
    row->addWidget(symbol);
    auto* name = new QLabel(QStringLiteral("Velmora Subtitles")); // the name, in every language
    name->setFont(Theme::font(13, QFont::DemiBold));
    Theme::setTextColor(*name, Theme::text());
    row->addWidget(name);

    // Created without text: refreshBadge(), called at the end of the constructor, decides its text
    // and whether it shows at all.
    badge_ = new StyledButton(StyledButton::Kind::primary, QString());
    badge_->setObjectName("updateBadge");
    // The member is a plain QPushButton pointer, so the casts reach the StyledButton setters; they
    // hold because the object was made as a StyledButton just above.
    static_cast<StyledButton*>(badge_)->setSymbol("arrow-down-circle");
    static_cast<StyledButton*>(badge_)->setLabelFont(9.5, QFont::DemiBold);
    badge_->setToolTip(QString::fromStdString(text.localized("Доступно обновление — открыть «Об авторе»")));
    connect(badge_, &QPushButton::clicked, this, &EditorHeader::showAbout);
    row->addWidget(badge_);

    status_ = new ElidedLabel(10.5, QFont::Normal, Theme::textDim());
    status_->setObjectName("headerStatus");
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // The status takes what the row leaves, right-aligned, and is cut there.
    row->addWidget(status_, 1);

    auto* about = new QPushButton;
    about->setObjectName("headerAboutButton");
    about->setFlat(true);
    about->setCursor(Qt::PointingHandCursor);
    about->setIcon(QIcon(gradientSymbol("person-circle", aboutSymbolSize, devicePixelRatioF())));
    about->setIconSize(QSize(aboutSymbolSize, aboutSymbolSize));
    about->setFixedSize(aboutSymbolSize + 6, aboutSymbolSize + 6);
    about->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    about->setToolTip(QString::fromStdString(text.localized("Об авторе")));
    connect(about, &QPushButton::clicked, this, &EditorHeader::showAbout);
    row->addWidget(about);

    const auto refreshStatus = [this] { status_->setText(QString::fromStdString(model_.status())); };
    connect(&model_, &ProjectViewModel::statusChanged, this, refreshStatus);
    refreshStatus();
    // Without a checker there is nothing to follow, but refreshBadge() below must still run, as it
    // is what hides the badge.
    if (updates_) {
        connect(updates_, &UpdateChecker::availableChanged, this, &EditorHeader::refreshBadge);
    }
    refreshBadge();
}

void EditorHeader::refreshBadge()
{
    // The pointer is guarded, so a checker that was never given and one destroyed since both read
    // as no update. The text is set only when there is a version to show: for "2.1" the
    // placeholder %@ gives "Версия 2.1".
    const auto manifest = updates_ ? updates_->available() : std::nullopt;
    badge_->setVisible(manifest.has_value());
    if (manifest) {
        badge_->setText(QString::fromStdString(model_.text().format("Версия %@", manifest->version)));
    }
}

void EditorHeader::showAbout()
{
    // The callback is fetched at each click, so one set after the header was built still works;
    // while it is empty the click does nothing.
    if (const auto& show = model_.onShowAbout()) {
        show();
    }
}

} // namespace velmora::app
