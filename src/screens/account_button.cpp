#include "account_button.h"

#include "common/start_task.h"
#include "providers/sign_in_state.h"
#include "widgets/colors.h"
#include "widgets/icons.h"

#include <QPainter>

using namespace Qt::StringLiterals;

namespace {
constexpr int kIconSize = 20;
constexpr int kGap = 6;
constexpr int kPadding = 10;
constexpr int kHeight = 36;

QFont labelFont(QFont font)
{
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    return font;
}
} // namespace

AccountButton::AccountButton(SignInState &signIn, QWidget *parent) : QPushButton(parent), m_signIn(signIn)
{
    setObjectName(u"accountButton"_s);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_Hover);
    connect(&signIn, &SignInState::changed, this, &AccountButton::refresh);
    connect(this, &QPushButton::clicked, this, [this] { startTask(m_signIn.accountButtonPressed()); });
    refresh();
}

void AccountButton::refresh()
{
    m_signedIn = m_signIn.isAuthenticated();
    setText(m_signedIn ? u"Профиль"_s : u"Войти"_s);
    setAccessibleName(text());
    updateGeometry();
    update();
}

QSize AccountButton::sizeHint() const
{
    // As wide as the longer of the two faces, so the top bar does not shift
    // when the state changes.
    const QFontMetrics metrics(labelFont(font()));
    const int textWidth = std::max(metrics.horizontalAdvance(u"Профиль"_s), metrics.horizontalAdvance(u"Войти"_s));
    return QSize(kPadding + kIconSize + kGap + textWidth + kPadding, kHeight);
}

void AccountButton::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor color = QColor::fromRgba(m_signedIn ? Colors::green : Colors::accent);

    // A faint wash of the face's colour under the mouse and while pressed.
    if (isDown() || underMouse()) {
        QColor wash = color;
        wash.setAlphaF(isDown() ? 0.18 : 0.09);
        p.setPen(Qt::NoPen);
        p.setBrush(wash);
        p.drawRoundedRect(QRectF(rect()), 8, 8);
    }
    if (hasFocus()) {
        p.setPen(QPen(QColor::fromRgba(Colors::blue), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 7, 7);
    }

    const QFont font = labelFont(this->font());
    const int textWidth = QFontMetrics(font).horizontalAdvance(text());
    const int left = (width() - kIconSize - kGap - textWidth) / 2;
    const QRectF iconRect(left, (height() - kIconSize) / 2.0, kIconSize, kIconSize);
    paintIcon(p, m_signedIn ? IconKind::PersonFilled : IconKind::PaperPlane, iconRect, color);
    p.setFont(font);
    p.setPen(color);
    p.drawText(QRectF(left + kIconSize + kGap, 0, textWidth + 2, height()), Qt::AlignVCenter | Qt::AlignLeft, text());
}
