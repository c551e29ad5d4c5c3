/*
 * Asks for the six-character code sent through Telegram, with a title, an explanation, a one-line
 * field, Cancel and Confirm. Cancel rejects. Confirm, also reached by Enter because it is the
 * default button, runs confirm. That accepts only when the trimmed text has exactly codeLength
 * characters and stores it in m_code; otherwise the dialog stays open unchanged.
 */
#include "code_dialog.h"

#include "widgets/colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

CodeDialog::CodeDialog(QWidget *parent) : QDialog(parent)
{
    const QString title = u"Введите код"_s;
    const QString text = u"Введите 6-значный код, который вы получили в Telegram"_s;
    setWindowTitle(title);
    setObjectName(u"codeDialog"_s);
    setAccessibleName(title);
    setAccessibleDescription(text);
    // Wide enough for the explanation on one line.
    setMinimumWidth(420);
    setMaximumWidth(480);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(8);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setTextFormat(Qt::PlainText);
    titleLabel->setObjectName(u"codeTitle"_s);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);

    auto *textLabel = new QLabel(text, this);
    textLabel->setTextFormat(Qt::PlainText);
    textLabel->setObjectName(u"codeText"_s);
    textLabel->setWordWrap(true);
    QFont textFont = textLabel->font();
    textFont.setPixelSize(14);
    textLabel->setFont(textFont);
    layout->addWidget(textLabel);
    // With a spacing of 8 this adds 8 more, making a 16 px gap below the explanation.
    layout->addSpacing(16 - layout->spacing());

    m_field = new QLineEdit(this);
    m_field->setObjectName(u"codeField"_s);
    m_field->setAccessibleName(u"Код из Telegram"_s);
    m_field->setPlaceholderText(u"Код из Telegram"_s);
    // Beyond six characters typing and pasting are cut off. Digits are what
    // the bot sends, but the field takes whatever is typed: the backend judges.
    m_field->setMaxLength(codeLength);
    // These hints ask input methods for a digit keyboard without prediction or capitals; they do
    // not restrict what the field accepts.
    m_field->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhNoPredictiveText | Qt::ImhNoAutoUppercase);
    QFont fieldFont = m_field->font();
    fieldFont.setPixelSize(18);
    fieldFont.setLetterSpacing(QFont::AbsoluteSpacing, 2);
    m_field->setFont(fieldFont);
    m_field->setMinimumHeight(44);
    // The focused border is 2 px, and its padding drops from 10 to 9 px so the text does not shift
    // when the border thickens.
    m_field->setStyleSheet(
            u"QLineEdit { border: 1px solid %1; border-radius: 8px; padding: 0 10px; background: white; }"
            "QLineEdit:focus { border: 2px solid %2; padding: 0 9px; }"_s.arg(QColor::fromRgba(Colors::border).name(),
                                                                              QColor::fromRgba(Colors::blue).name()));
    layout->addWidget(m_field);
    layout->addSpacing(8);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel = new QPushButton(u"Отмена"_s, this);
    m_cancel->setObjectName(u"codeCancel"_s);
    m_cancel->setAccessibleName(m_cancel->text());
    // Without autoDefault, Enter while Cancel has focus still goes to the default Confirm button
    // rather than cancelling.
    m_cancel->setAutoDefault(false);
    m_cancel->setMinimumWidth(96);
    m_confirm = new QPushButton(u"Подтвердить"_s, this);
    m_confirm->setObjectName(u"codeConfirm"_s);
    m_confirm->setAccessibleName(m_confirm->text());
    // Enter in the field confirms.
    m_confirm->setDefault(true);
    m_confirm->setMinimumWidth(112);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_confirm);
    layout->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_confirm, &QPushButton::clicked, this, &CodeDialog::confirm);
}

void CodeDialog::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // The field gets focus on every show, after the base class has shown the dialog.
    m_field->setFocus(Qt::PopupFocusReason);
}

void CodeDialog::confirm()
{
    // Blanks around a pasted code are dropped; what is left must be whole.
    const QString code = m_field->text().trimmed();
    // A code of the wrong length returns without feedback; "123456" is accepted, while "12345"
    // leaves the dialog open.
    if (code.size() != codeLength)
        return;
    m_code = code;
    accept();
}
