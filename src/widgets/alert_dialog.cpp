/*
 * Shows a modal alert with a bold title, a wrapped text the user can select and one default button
 * that accepts. The static show builds one, makes it window-modal over a parent or
 * application-modal without one, and opens it. It then awaits finished and deletes the dialog if
 * it still exists.
 */
#include "alert_dialog.h"

#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <qcoro/qcorosignal.h>

AlertDialog::AlertDialog(QWidget *parent, const QString &title, const QString &text, const QString &buttonText)
    : QDialog(parent)
{
    setWindowTitle(title);
    setObjectName(QStringLiteral("alertDialog"));
    setAccessibleName(title);
    setAccessibleDescription(text);
    setMinimumWidth(300);
    // The dialog stays between 300 and 460 px wide; the text wraps inside that.
    setMaximumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(8);

    // Titles and texts may carry a backend's words: shown, never interpreted.
    auto *titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(QStringLiteral("alertTitle"));
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);

    auto *textLabel = new QLabel(text, this);
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setObjectName(QStringLiteral("alertText"));
    textLabel->setWordWrap(true);
    // Only mouse selection is allowed, so the text can be copied but not edited or focused by
    // keyboard.
    textLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    QFont textFont = textLabel->font();
    textFont.setPixelSize(14);
    textLabel->setFont(textFont);
    layout->addWidget(textLabel);
    layout->addSpacing(8);

    auto *button = new QPushButton(buttonText, this);
    button->setObjectName(QStringLiteral("alertButton"));
    button->setAccessibleName(buttonText);
    // Default plus autoDefault lets Enter press the button even while it lacks focus.
    button->setDefault(true);
    button->setAutoDefault(true);
    button->setMinimumWidth(96);
    connect(button, &QPushButton::clicked, this, &QDialog::accept);
    layout->addWidget(button, 0, Qt::AlignRight);
}

QCoro::Task<> AlertDialog::show(QWidget *parent, QString title, QString text, QString buttonText)
{
    // The QPointer turns null if the dialog dies with its parent during the wait, so the check
    // below never touches a destroyed dialog.
    QPointer dialog(new AlertDialog(parent, title, text, buttonText));
    dialog->setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    // open() returns at once, unlike exec(), so no nested event loop runs; the coroutine waits on
    // finished instead.
    dialog->open();
    // A dialog that goes with its window never finishes; that happens only as
    // the program closes, and nothing waits for it then.
    co_await qCoro(dialog.data(), &QDialog::finished);
    if (dialog)
        dialog->deleteLater();
}
