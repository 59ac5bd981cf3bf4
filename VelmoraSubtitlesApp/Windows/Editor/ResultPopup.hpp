#pragma once

#include <QWidget>

class QLabel;

namespace velmora::app {

class ProjectViewModel;
class StyledButton;

// The content of the result dialog after the FCPXMLD bundle was written:
// the check of the bundle, the copy to Final Cut Pro when the style allows
// it, the export and the close button. Follows the model; 420 wide.
class ResultPopup : public QWidget {
    Q_OBJECT
public:
    explicit ResultPopup(ProjectViewModel& model, QWidget* parent = nullptr);

    // Its height at its fixed width: the wrapped texts' own hints assume a
    // narrower width, and a dialog sized by them spreads the slack as gaps.
    [[nodiscard]] QSize sizeHint() const override;
    // Gives the focus to the way out it offers first: the copy while it can
    // copy, else the export. Its close symbol would hold it unseen.
    void focusFirstAction();

private:
    void refresh();

    ProjectViewModel& model_;
    QLabel* diagnostic_;
    QLabel* cardSymbol_;
    QLabel* cardTitle_;
    QLabel* cardSubtitle_;
    QLabel* exportOnlyNote_;
    StyledButton* copy_;
    StyledButton* export_;
    QLabel* templateNote_;
    QLabel* footer_;
};

} // namespace velmora::app
