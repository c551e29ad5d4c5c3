#pragma once

#include <QDialog>

#include <qcoro/qcorotask.h>

// A modal alert: a bold title, a text and one button that closes it.
class AlertDialog : public QDialog
{
    Q_OBJECT
public:
    AlertDialog(QWidget *parent, const QString &title, const QString &text, const QString &buttonText);

    // Shows an alert over the window and resolves when it has been closed.
    static QCoro::Task<> show(QWidget *parent, QString title, QString text, QString buttonText = QStringLiteral("ОК"));
};
