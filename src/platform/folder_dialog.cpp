#include "folder_dialog.h"

#include <QFileDialog>
#include <QPointer>

#include <qcoro/qcorosignal.h>

QCoro::Task<Result<std::optional<QString>>> chooseFolder(QWidget *parent)
{
    // Window-modal and shown with open(), so the event loop keeps running.
    // Should the window take the dialog down with it before an answer, this
    // step never ends; that only happens when the program is closing.
    QPointer<QFileDialog> dialog = new QFileDialog(parent);
    dialog->setFileMode(QFileDialog::Directory);
    dialog->setOption(QFileDialog::ShowDirsOnly);
    dialog->open();
    const int answer = co_await qCoro(dialog.data(), &QFileDialog::finished);
    // The answer arrives queued: the dialog may be gone by now.
    if (!dialog)
        co_return std::optional<QString>();
    const QStringList chosen = dialog->selectedFiles();
    dialog->deleteLater();
    if (answer != QDialog::Accepted || chosen.isEmpty())
        co_return std::optional<QString>();
    co_return std::optional<QString>(chosen.first());
}
