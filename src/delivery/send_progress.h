#pragma once

#include <QString>

#include <optional>

// Where a delivery run stands, as its progress dialog and the strip show it.
struct SendProgress
{
    QString status;        // empty until the run says what it does
    double progress = 0;   // share of the run dealt with, 0..1: by bytes once known
    int uploadedCount = 0; // photos whose upload attempt has finished
    int totalToUpload = 0;
    std::optional<QString> currentOrderId; // kept once set: the order last worked on
    int orderNumber = 0;                   // the current order's place in the run, from 1
    int orderCount = 0;                    // orders in the run, queued ones included
    qint64 bytesSent = 0;                  // of both uploads of every photo, finished ones whole
    qint64 bytesTotal = 0;                 // what the run's photos and demo copies come to, as known so far
    std::optional<double> bitsPerSecond = std::nullopt; // once enough has gone to tell
    std::optional<qint64> secondsLeft = std::nullopt;   // likewise

    friend bool operator==(const SendProgress &, const SendProgress &) = default;
};
