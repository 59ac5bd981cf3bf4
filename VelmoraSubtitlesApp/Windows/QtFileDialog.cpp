/*
 * Creates a new Qt dialog for each request and reports the user's choice through a completion
 * rather than a return value. Both methods configure the dialog, attach the shared answer handlers
 * and only then open it; opening returns at once, and the dialog deletes itself when closed.
 */
#include "VelmoraSubtitlesApp/Windows/QtFileDialog.hpp"

#include <QFileDialog>

#include <memory>

namespace velmora::app {
namespace {

// Accepting emits fileSelected and then accepted, cancelling rejected: answer once.
void answerOnce(QFileDialog* dialog, const FileDialog::Completion& completion)
{
    // The flag lives on the heap because both handlers keep a copy of the pointer: whichever
    // signal comes first sets it, and the other then returns without answering.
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

} // namespace

void QtFileDialog::chooseFileOrFolder(const std::string& message, Completion completion)
{
    auto* dialog = new QFileDialog(parent_, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Final Cut Pro XML (*.fcpxml *.xml)"), QStringLiteral("* (*)")});
    answerOnce(dialog, completion);
    dialog->open();
}

void QtFileDialog::chooseSaveLocation(const std::string& proposedName, const std::string& extension, Completion completion)
{
    auto* dialog = new QFileDialog(parent_);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    const QString suffix = QString::fromStdString(extension);
    // The extension is expected without its dot: "srt" gives the filter "*.srt", and a name typed
    // without a suffix gets ".srt".
    dialog->setNameFilter(QStringLiteral("*.") + suffix);
    dialog->setDefaultSuffix(suffix);
    dialog->selectFile(QString::fromStdString(proposedName));
    answerOnce(dialog, completion);
    dialog->open();
}

} // namespace velmora::app
