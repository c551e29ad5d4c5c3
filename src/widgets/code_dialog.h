#pragma once

#include <QDialog>

class QLineEdit;
class QPushButton;

// Asks for the six-character sign-in code the bot sent. "Подтвердить" closes
// it (accepted) only when the trimmed text is exactly six characters long;
// "Отмена", Escape and the window's close button close it rejected.
class CodeDialog : public QDialog
{
    Q_OBJECT
public:
    static constexpr int codeLength = 6;

    explicit CodeDialog(QWidget *parent);

    QLineEdit *codeField() const { return m_field; }
    QPushButton *cancelButton() const { return m_cancel; }
    QPushButton *confirmButton() const { return m_confirm; }

    // The trimmed code, once the dialog was accepted.
    const QString &code() const { return m_code; }

protected:
    void showEvent(QShowEvent *event) override;

private:
    void confirm();

    QLineEdit *m_field = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_confirm = nullptr;
    QString m_code;
};
