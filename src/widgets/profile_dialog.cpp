/*
 * Builds the signed-in user's profile dialog. lines() turns a UserProfile into labelled text
 * lines. The constructor shows each line as its own plain-text label under a title, then a row of
 * three buttons. The dialog acts only through "ОК", which accepts it; the other two buttons merely
 * re-emit their clicks as signals. The same lines, joined with newlines, become the accessible
 * description.
 */
#include "profile_dialog.h"

#include "widgets/colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

// The ID and name are optionals shown with a placeholder when absent. The Telegram and referral
// lines are left out when empty, so the list has four to six lines, with the authorised line
// always last: with no Telegram name and no referral, the lines are ID, name, roles, authorised.
QStringList ProfileDialog::lines(const UserProfile &profile)
{
    QStringList result{
            u"ID: "_s + profile.partyId().value_or(u"не указан"_s),
            u"Имя: "_s + profile.name().value_or(u"не указано"_s),
            u"Роли: "_s + profile.role(),
    };
    // The "@" is added here.
    if (!profile.telegramUserName().isEmpty())
        result.append(u"Telegram: @"_s + profile.telegramUserName());
    if (profile.referralId())
        result.append(u"Реферал ID: "_s + *profile.referralId());
    result.append(u"✅ Авторизован"_s);
    return result;
}

ProfileDialog::ProfileDialog(QWidget *parent, const UserProfile &profile) : QDialog(parent)
{
    const QString title = u"Профиль пользователя"_s;
    // Computed once, so the labels and the accessible description show the same text.
    const QStringList shown = lines(profile);
    setWindowTitle(title);
    setObjectName(u"profileDialog"_s);
    setAccessibleName(title);
    setAccessibleDescription(shown.join(u'\n'));
    // The long values wrap, so they stay within the 460 px maximum.
    setMinimumWidth(320);
    setMaximumWidth(460);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(6);

    auto *titleLabel = new QLabel(title, this);
    titleLabel->setObjectName(u"profileTitle"_s);
    QFont titleFont = titleLabel->font();
    titleFont.setPixelSize(17);
    titleFont.setWeight(QFont::DemiBold);
    titleLabel->setFont(titleFont);
    layout->addWidget(titleLabel);
    layout->addSpacing(6);

    for (int i = 0; i < shown.size(); ++i) {
        auto *line = new QLabel(shown.at(i), this);
        // Names follow the position in the list, so they shift with the optional lines:
        // profileLine3 is Telegram only when a Telegram name exists, and otherwise the referral or
        // authorised line.
        line->setObjectName(u"profileLine"_s + QString::number(i));
        line->setTextFormat(Qt::PlainText); // a name from outside is shown, never interpreted
        line->setWordWrap(true);
        // Selectable, so the ID or referral can be copied.
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = line->font();
        font.setPixelSize(14);
        line->setFont(font);
        layout->addWidget(line);
    }
    layout->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    m_openLog = new QPushButton(u"Открыть журнал"_s, this);
    m_openLog->setObjectName(u"profileOpenLog"_s);
    m_openLog->setAccessibleName(m_openLog->text());
    // Off, so Enter never presses this button and stays with the default ОК.
    m_openLog->setAutoDefault(false);
    // The style draws the text up to the frame; room to breathe, like the others.
    m_openLog->setMinimumWidth(std::max(96, m_openLog->sizeHint().width() + 16));
    buttons->addWidget(m_openLog);
    // The stretch keeps the log button at the left and pushes sign-out and ОК to the right.
    buttons->addStretch(1);
    m_signOut = new QPushButton(u"Выйти"_s, this);
    m_signOut->setObjectName(u"profileSignOut"_s);
    m_signOut->setAccessibleName(m_signOut->text());
    m_signOut->setAutoDefault(false);
    m_signOut->setMinimumWidth(96);
    // The red text marks sign-out as destructive.
    QPalette destructive = m_signOut->palette();
    destructive.setColor(QPalette::ButtonText, QColor::fromRgba(Colors::red));
    m_signOut->setPalette(destructive);
    m_ok = new QPushButton(u"ОК"_s, this);
    m_ok->setObjectName(u"profileOk"_s);
    m_ok->setAccessibleName(m_ok->text());
    m_ok->setDefault(true);
    m_ok->setMinimumWidth(96);
    buttons->addWidget(m_signOut);
    buttons->addWidget(m_ok);
    layout->addLayout(buttons);

    // Only the signal is emitted; the dialog stays open here.
    connect(m_signOut, &QPushButton::clicked, this, &ProfileDialog::signOutRequested);
    connect(m_openLog, &QPushButton::clicked, this, &ProfileDialog::openLogRequested);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}
