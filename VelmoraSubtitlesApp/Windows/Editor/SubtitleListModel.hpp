#pragma once

#include <QAbstractListModel>

// moc cannot parse the C++20 concept headers this includes.
#ifndef Q_MOC_RUN
#include "Platform/Foundation/UUID.hpp"
#endif

#include <optional>
#include <vector>

namespace velmora::app {

class ProjectViewModel;
struct SubtitleDraft;

// The review list's rows over the project model's drafts: positions into
// subtitleDrafts, all of them or, with the doubtful-only filter on, those with
// a flagged word. The draft being edited keeps its row until editing ends,
// even once its last doubtful word was retyped. Holds no copy of a draft.
class SubtitleListModel : public QAbstractListModel {
    Q_OBJECT
public:
    explicit SubtitleListModel(ProjectViewModel& model, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // Display: the time span and the text (what a screen reader reads);
    // tooltip: the review help of the draft's words.
    [[nodiscard]] QVariant data(const QModelIndex& index, int role) const override;

    // The row's draft; null for an index out of range.
    [[nodiscard]] const SubtitleDraft* draft(const QModelIndex& index) const;
    [[nodiscard]] QModelIndex indexOf(const platform::UUID& id) const;

    // The bytes the rows take beside the drafts (for the benchmark).
    [[nodiscard]] std::size_t rowBytes() const noexcept { return rows_.capacity() * sizeof(int); }

Q_SIGNALS:
    // Texts or colours changed while a draft is being edited, every row in
    // its place and of its height but the edited one: a repaint is enough.
    void contentChanged();

private:
    void refresh();
    // One draft changed in place: its row alone, unless the filter now keeps
    // or drops it.
    void draftEdited(std::size_t position);
    [[nodiscard]] bool shows(const SubtitleDraft& draft) const;
    [[nodiscard]] std::vector<int> visibleRows() const;

    ProjectViewModel& model_;
    std::vector<int> rows_;
};

} // namespace velmora::app
