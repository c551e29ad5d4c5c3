/*
 * Builds the default endpoints from values fixed at build time, filled in the order of the
 * struct's fields, with the bot's name last.
 */
#include "endpoints.h"

#include "endpoints_config.h"

Endpoints Endpoints::defaults()
{
    return Endpoints{
            QStringLiteral(KVIRL_PROFILE_URL),       QStringLiteral(KVIRL_EVENTS_URL),
            QStringLiteral(KVIRL_ORDERS_URL),        QStringLiteral(KVIRL_OTP_VERIFY_URL),
            QStringLiteral(KVIRL_PHOTOS_URL),        QStringLiteral(KVIRL_PHOTO_SETS_URL),
            QStringLiteral(KVIRL_TELEGRAM_BOT_NAME),
    };
}
