#pragma once

#include "common/plural.h"
#include "delivery/send_progress.h"

#include <QString>

// The words a delivery's progress is shown in: the dialog's byte line, the
// strip's line and its closing words.
namespace SendProgressText {

// "12,4 из 83 МБ · 1,8 Мбит/с · ~5 мин"; the rate and the time left only
// once known; empty while nothing is known of the bytes.
QString bytesLine(const SendProgress &progress);
// "Отправка: заказ 3 из 7 · 34 из 120 фото · ~12 мин"
QString stripLine(const SendProgress &progress);
// "~40 с", "~5 мин", "~1 ч 20 мин"
QString timeLeft(qint64 seconds);
// "12,4 МБ", "1,2 ГБ", "850 КБ"
QString size(qint64 bytes);
QString rate(double bitsPerSecond);
// "Отправка завершена: 7 заказов, 2 с ошибками"; "остановлена" when the
// photographer stopped it.
QString endLine(int orders, int failed, bool stopped);

} // namespace SendProgressText
