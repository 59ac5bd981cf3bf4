#pragma once

#include <QFrame>

#include <string>
#include <vector>

class QLineEdit;
class QScrollArea;
class QVBoxLayout;

namespace velmora::app {

class ProjectViewModel;

// The language picker's popup, 300 x 410: the search field, the automatic
// entry, then the favourites with their heading and the other languages, or
// the search results. A top-level popup window, so the editor window's
// height does not clip it; a click outside closes it. Keeps its query.
class LanguagePickerPopup : public QFrame {
    Q_OBJECT
public:
    explicit LanguagePickerPopup(ProjectViewModel& model, QWidget* parent = nullptr);

    [[nodiscard]] QLineEdit& searchField() const noexcept { return *search_; }
    // What the scrolling list shows, top to bottom: "heading:<text>",
    // "divider" and "language:<code>".
    [[nodiscard]] QStringList entries();

Q_SIGNALS:
    // An entry was chosen; the model holds it already.
    void chosen();

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    // A press outside closes the popup; one on the button that opened it
    // (the parent) is not passed on, or the button would open it again.
    void mousePressEvent(QMouseEvent* event) override;
    // Down from the search field into the list, Up and Down through the
    // entries, Escape from anywhere: the keyboard's way through the popup.
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // The rows (a hundred languages, each with its widgets) are built when the popup is first
    // shown or read, not with the editor, and again only while it shows or when next shown.
    void invalidate();
    void ensureBuilt();
    void rebuild();
    [[nodiscard]] QWidget* languageRow(const std::string& code, const QString& name, bool canFavorite);
    [[nodiscard]] QWidget* sectionTitle(const char* key);
    // The entries' select buttons top to bottom, the automatic one first.
    [[nodiscard]] std::vector<QWidget*> selectButtons() const;
    void focusEntry(QWidget* select);

    ProjectViewModel& model_;
    QLineEdit* search_;
    QVBoxLayout* automatic_;
    QScrollArea* scroll_;
    QVBoxLayout* list_;
    QStringList entries_;
    bool stale_ = true;
};

} // namespace velmora::app
