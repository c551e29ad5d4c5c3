#include "profile_dialog.h"

#include "widgets/colors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The member's text form, or the default where it is absent or null.
QString textOr(const Json &profile, const char *key, const QString &fallback)
{
    const Json &value = JsonValue::member(profile, key);
    return value.is_null() ? fallback : JsonValue::textForm(value);
}

} // namespace

QStringList ProfileDialog::lines(const Json &profile)
{
    QStringList result{
        u"ID: "_s + textOr(profile, "party_id", u"не указан"_s),
        u"Имя: "_s + textOr(profile, "name", u"не указано"_s),
        u"Роли: "_s + textOr(profile, "role", u"не указана"_s),
    };
    const QString telegram = textOr(profile, "ext_tg_user_username", QString());
    if (!telegram.isEmpty())
        result.append(u"Telegram: @"_s + telegram);
    // Only a real reference counts: 0, a text or nothing means none.
    const Json &referral = JsonValue::member(profile, "referal_party_id");
    if (referral.is_number() && referral.get<double>() > 0)
        result.append(u"Реферал ID: "_s + JsonValue::textForm(referral));
    result.append(u"✅ Авторизован"_s);
    return result;
}

ProfileDialog::ProfileDialog(QWidget *parent, const Json &profile)
    : QDialog(parent)
{
    const QString title = u"Профиль пользователя"_s;
    const QStringList shown = lines(profile);
    setWindowTitle(title);
    setObjectName(u"profileDialog"_s);
    setAccessibleName(title);
    setAccessibleDescription(shown.join(u'\n'));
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
        line->setObjectName(u"profileLine"_s + QString::number(i));
        line->setTextFormat(Qt::PlainText); // a name from outside is shown, never interpreted
        line->setWordWrap(true);
        line->setTextInteractionFlags(Qt::TextSelectableByMouse);
        QFont font = line->font();
        font.setPixelSize(14);
        line->setFont(font);
        layout->addWidget(line);
    }
    layout->addSpacing(12);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_signOut = new QPushButton(u"Выйти"_s, this);
    m_signOut->setObjectName(u"profileSignOut"_s);
    m_signOut->setAccessibleName(m_signOut->text());
    m_signOut->setAutoDefault(false);
    m_signOut->setMinimumWidth(96);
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

    connect(m_signOut, &QPushButton::clicked, this, &ProfileDialog::signOutRequested);
    connect(m_ok, &QPushButton::clicked, this, &QDialog::accept);
}
