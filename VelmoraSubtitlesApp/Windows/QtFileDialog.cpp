#include "VelmoraSubtitlesApp/Windows/QtFileDialog.hpp"

#include <QFileDialog>

#include <memory>

namespace velmora::app {

void QtFileDialog::chooseFileOrFolder(const std::string& message, Completion completion)
{
    auto* dialog = new QFileDialog(parent_, QString::fromStdString(message));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilters({QStringLiteral("Final Cut Pro XML (*.fcpxml *.xml)"), QStringLiteral("* (*)")});
    // Accepting emits fileSelected and then accepted, cancelling rejected: answer once.
    auto answered = std::make_shared<bool>(false);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog, [completion, answered](const QString& file) {
        if (std::exchange(*answered, true)) return;
        completion(std::filesystem::path(file.toStdString()));
    });
    QObject::connect(dialog, &QDialog::rejected, dialog, [completion, answered] {
        if (std::exchange(*answered, true)) return;
        completion(std::nullopt);
    });
    dialog->open();
}

} // namespace velmora::app
