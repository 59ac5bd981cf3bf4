/*
 * Turns the project model's drafts into list rows by keeping only their positions, in ascending
 * order, in rows_; a row's content is read from the project model at the moment it is asked for.
 * Signals of the project model drive it: refresh recomputes the positions and resets the list when
 * they differ, while draftEdited deals with one draft and falls back to refresh when that draft
 * enters or leaves the filter. When the rows stay the same, the notification sent depends on
 * whether a draft is being edited, because that decides how much the view has to lay out again.
 */
#include "VelmoraSubtitlesApp/Windows/Editor/SubtitleListModel.hpp"

#include "VelmoraSubtitlesApp/Project/ProjectViewModel.hpp"
#include "VelmoraSubtitlesApp/Windows/Editor/WordReviewDisplay.hpp"

#include <algorithm>

namespace velmora::app {

SubtitleListModel::SubtitleListModel(ProjectViewModel& model, QObject* parent) : QAbstractListModel(parent), model_(model)
{
    rows_ = visibleRows();
    connect(&model_, &ProjectViewModel::subtitleDraftsChanged, this, &SubtitleListModel::refresh);
    connect(&model_, &ProjectViewModel::subtitleDraftEdited, this, &SubtitleListModel::draftEdited);
    connect(&model_, &ProjectViewModel::showOnlyUncertainChanged, this, &SubtitleListModel::refresh);
    connect(&model_, &ProjectViewModel::editingDraftIDChanged, this, &SubtitleListModel::refresh);
}

int SubtitleListModel::rowCount(const QModelIndex& parent) const { return parent.isValid() ? 0 : static_cast<int>(rows_.size()); }

const SubtitleDraft* SubtitleListModel::draft(const QModelIndex& index) const
{
    if (!index.isValid() || index.row() >= static_cast<int>(rows_.size())) {
        return nullptr;
    }
    const auto& drafts = model_.subtitleDrafts();
    const auto position = static_cast<std::size_t>(rows_[static_cast<std::size_t>(index.row())]);
    // rows_ is renewed only when a signal arrives, so a stored position can lie past the end of
    // drafts that have just shrunk: null then, not a read out of range.
    return position < drafts.size() ? &drafts[position] : nullptr;
}

// Searches the shown rows only: a draft hidden by the filter gives an invalid index, just like an
// unknown id.
QModelIndex SubtitleListModel::indexOf(const platform::UUID& id) const
{
    const auto& drafts = model_.subtitleDrafts();
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (drafts[static_cast<std::size_t>(rows_[row])].id == id) {
            return index(static_cast<int>(row));
        }
    }
    return {};
}

QVariant SubtitleListModel::data(const QModelIndex& index, int role) const
{
    const SubtitleDraft* row = draft(index);
    if (row == nullptr) {
        return {};
    }
    switch (role) {
    case Qt::DisplayRole: return WordReviewDisplay::timeSpan(row->start, row->end) + QLatin1Char('\n') + QString::fromStdString(row->text);
    case Qt::EditRole: return QString::fromStdString(row->text);
    case Qt::ToolTipRole: return WordReviewDisplay::reviewHelp(model_.text(), row->reviewTokens);
    default: return {};
    }
}

bool SubtitleListModel::shows(const SubtitleDraft& draft) const
{
    const auto& editing = model_.editingDraftID();
    return !model_.showOnlyUncertain() || WordReviewDisplay::hasFlaggedWord(draft) || (editing && *editing == draft.id);
}

std::vector<int> SubtitleListModel::visibleRows() const
{
    // Walking the drafts in order keeps the result sorted, which the binary search in draftEdited
    // relies on. With the filter on and only drafts 1 and 3 of four flagged, the rows are {1, 3}.
    const auto& drafts = model_.subtitleDrafts();
    std::vector<int> rows;
    rows.reserve(drafts.size());
    for (std::size_t position = 0; position < drafts.size(); ++position) {
        if (shows(drafts[position])) {
            rows.push_back(static_cast<int>(position));
        }
    }
    return rows;
}

void SubtitleListModel::refresh()
{
    auto rows = visibleRows();
    // Equal positions say nothing about the texts behind them, so the view still has to be told,
    // unless there is no row at all.
    if (rows == rows_) {
        if (rows_.empty()) {
            return;
        }
        if (model_.editingDraftID()) {
            // A keystroke: only the edited row's height can change, and its
            // editor reports that itself. No dataChanged: QListView answers
            // it with a relayout of every row.
            Q_EMIT contentChanged();
        } else {
            // Undo, redo or a re-split may change any row's height; the open
            // editors are kept.
            Q_EMIT layoutAboutToBeChanged();
            Q_EMIT layoutChanged();
        }
        return;
    }
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void SubtitleListModel::draftEdited(std::size_t position)
{
    const auto& drafts = model_.subtitleDrafts();
    // With rows {1, 3, 6}, position 3 is found at row 1; position 4 stops at the 6 and counts as
    // not shown.
    const auto at = std::lower_bound(rows_.begin(), rows_.end(), static_cast<int>(position));
    const bool shown = at != rows_.end() && *at == static_cast<int>(position);
    // The range is tested first, so that shows never gets a draft past the end. A draft whose
    // visibility changed alters the set of rows, which a change of one row cannot express.
    if (position >= drafts.size() || shown != shows(drafts[position])) {
        refresh();
        return;
    }
    if (!shown) {
        return;
    }
    const auto& editing = model_.editingDraftID();
    if (editing && *editing == drafts[position].id) {
        // A keystroke: its editor reports a change of height itself.
        Q_EMIT contentChanged();
        return;
    }
    // A row number, not a draft position: in {1, 3, 6}, draft 3 is row 1.
    const QModelIndex changed = index(static_cast<int>(at - rows_.begin()));
    Q_EMIT dataChanged(changed, changed);
}

} // namespace velmora::app
