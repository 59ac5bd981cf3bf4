#include "VelmoraSubtitlesApp/Windows/Editor/LogCard.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/LinkButton.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/Theme.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QScrollBar>
#include <QVBoxLayout>

namespace velmora::app {

bool LogCard::isErrorLine(const std::string& line) { return line.find("ОШИБКА") != std::string::npos; }

LogCard::LogCard(ProjectViewModel& model, QWidget* parent) : DarkCard(14, new QWidget, parent), model_(model)
{
    setObjectName("logCard");
    const Localizer& text = model.text();
    auto* column = new QVBoxLayout(content());
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(7);

    auto* header = new QHBoxLayout;
    auto* symbol = new QLabel;
    symbol->setPixmap(Theme::symbol("doc-text-magnifier", 13, Theme::text(), devicePixelRatioF()));
    header->addWidget(symbol);
    auto* title = new QLabel(QString::fromStdString(text.localized("Журнал")));
    title->setFont(Theme::font(11, QFont::DemiBold));
    Theme::setTextColor(*title, Theme::text());
    header->addWidget(title);
    header->addStretch(1);
    auto* file = new LinkButton(QString::fromStdString(text.localized("Файл")), 10.5);
    file->setObjectName("logFileButton");
    connect(file, &QPushButton::clicked, this, [this] { model_.openLogFile(); });
    header->addWidget(file);
    auto* copy = new LinkButton(QString::fromStdString(text.localized("Копировать")), 10.5);
    copy->setObjectName("logCopyButton");
    connect(copy, &QPushButton::clicked, this, [this] { model_.copyLog(); });
    header->addWidget(copy);
    column->addLayout(header);

    list_ = new QListWidget;
    list_->setObjectName("logList");
    list_->setFixedHeight(110);
    list_->setFrameShape(QFrame::NoFrame);
    list_->setSelectionMode(QAbstractItemView::NoSelection);
    list_->setFocusPolicy(Qt::NoFocus);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    list_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    list_->setTextElideMode(Qt::ElideRight);
    list_->setUniformItemSizes(true);
    list_->setSpacing(1);
    list_->setFont(Theme::monospaceFont(9.5));
    list_->setStyleSheet(QStringLiteral("QListWidget { background: %1; border-radius: 6px; padding: 8px; }").arg(Theme::inset().name()));
    Theme::styleScrollBars(*list_);
    column->addWidget(list_);

    // The model announces a full log's new line twice (added, then the
    // oldest dropped); one sync at the end of the turn sees one change that
    // keeps the count, as many lines in one turn give one sync.
    connect(&model_, &ProjectViewModel::logLinesChanged, this, [this] {
        if (!syncPending_) {
            syncPending_ = true;
            QMetaObject::invokeMethod(
                this,
                [this] {
                    syncPending_ = false;
                    sync();
                },
                Qt::QueuedConnection);
        }
    });
    sync();
    // Where the card comes up it shows the newest line without scrolling
    // there as a change would.
    list_->scrollToBottom();
}

void LogCard::sync()
{
    const auto& lines = model_.logLines();
    const int before = list_->count();
    const int count = static_cast<int>(lines.size());
    // Rows are positions: a full log that drops its oldest line as it adds
    // one shifts the texts up a row and keeps the count.
    // Once full the model drops its oldest line as it adds one: move the
    // rows' texts up by taking the first row and adding one at the end, not
    // by rewriting every row.
    if (count == before && count >= 2 && list_->item(1)->text() == QString::fromStdString(lines[0]) &&
        list_->item(count - 1)->text() == QString::fromStdString(lines[static_cast<std::size_t>(count) - 2])) {
        delete list_->takeItem(0);
    }
    while (list_->count() > count) {
        delete list_->takeItem(list_->count() - 1);
    }
    for (int row = 0; row < count; ++row) {
        const QString line = QString::fromStdString(lines[static_cast<std::size_t>(row)]);
        QListWidgetItem* item = row < list_->count() ? list_->item(row) : nullptr;
        if (item == nullptr) {
            item = new QListWidgetItem(list_);
        } else if (item->text() == line) {
            continue;
        }
        item->setText(line);
        item->setForeground(isErrorLine(lines[static_cast<std::size_t>(row)]) ? QColor(Qt::red) : Theme::textDim());
    }
    if (count != before && count >= 1) {
        list_->scrollToItem(list_->item(count - 1), QAbstractItemView::EnsureVisible);
    }
}

} // namespace velmora::app
