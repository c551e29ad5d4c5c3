#pragma once

#include <QString>

// The Russian word for `n` things: "1 заказ", "3 заказа", "9 заказов",
// "11 заказов", "21 заказ".
QString plural(qint64 n, const QString &one, const QString &few, const QString &many);
