#include "VelmoraSubtitlesApp/Windows/Shell/QtFileDialog.hpp"

#include "VelmoraSubtitlesApp/LocalFilePath.hpp"
#include "VelmoraSubtitlesApp/Windows/Controls/FocusReturn.hpp"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <system_error>

namespace velmora::app {
namespace {

// An .fcpxmld bundle is a folder that opens as one document: "Open" on it
// chooses it, as a drop does, instead of entering it.
class DocumentDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        const QStringList chosen = selectedFiles();
        if (fileMode() == QFileDialog::ExistingFile && chosen.size() == 1) {
            const QFileInfo entry(chosen.front());
            if (entry.isDir() && entry.suffix().compare(QStringLiteral("fcpxmld"), Qt::CaseInsensitive) == 0) {
                Q_EMIT fileSelected(entry.absoluteFilePath());
                QDialog::accept();
                return;
            }
        }
        QFileDialog::accept();
    }
};

// Accepting emits fileSelected and then accepted, cancelling rejected: answer once.
void answerOnce(QFileDialog* dialog, const FileDialog::Completion& completion)
{
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [completion, answered](const QString& file) {
        if (std::exchange(*answered, true)) return;
        completion(std::filesystem::path(file.toStdString()));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [completion, answered] {
        if (std::exchange(*answered, true)) return;
        completion(std::nullopt);
    });
}

// Where a dialog opens: the folder asked for while it is one, else home.
QString startFolder(const std::filesystem::path& folder)
{
    std::error_code unreadable;
    if (!folder.empty() && std::filesystem::is_directory(folder, unreadable)) {
        return LocalFilePath::toText(folder);
    }
    return QDir::homePath();
}

} // namespace

QWidget* QtFileDialog::owner() const { return parent_ != nullptr ? parent_ : QApplication::activeWindow(); }

void QtFileDialog::chooseFileOrFolder(const std::string& message, const std::filesystem::path& folder, Completion completion)
{
    auto* dialog = new DocumentDialog(owner(), QString::fromStdString(message), startFolder(folder));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog: a desktop's would enter the bundle.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Final Cut Pro XML (*.fcpxml *.fcpxmld *.xml)"), QStringLiteral("* (*)")});
    answerOnce(dialog, completion);
    FocusReturn::afterClosing(*dialog);
    dialog->open();
}

FileDialog::Close QtFileDialog::chooseSaveLocation(const std::filesystem::path& folder, const std::string& proposedName,
                                                   const std::string& extension, Completion completion)
{
    auto* dialog = new QFileDialog(owner(), QString(), startFolder(folder));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Qt's own dialog, like the chooser's: both speak the interface language.
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString suffix = QString::fromStdString(extension);
    dialog->setNameFilter(QStringLiteral("*.") + suffix);
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(QString::fromStdString(proposedName));
    answerOnce(dialog, completion);
    FocusReturn::afterClosing(*dialog);
    dialog->open();
    return [dialog = QPointer<QFileDialog>(dialog)] {
        if (dialog && dialog->isVisible()) {
            dialog->reject();
        }
    };
}

} // namespace velmora::app
