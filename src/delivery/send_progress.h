#pragma once

#include <QString>

#include <optional>

// Where a delivery run stands, as its progress dialog shows it.
struct SendProgress
{
    QString status;                       // empty until the run says what it does
    double progress = 0;                  // share of the run's photos dealt with, 0..1
    int uploadedCount = 0;                // photos whose upload attempt has finished
    int totalToUpload = 0;
    std::optional<QString> currentOrderId; // kept once set: the order last worked on

    friend bool operator==(const SendProgress &, const SendProgress &) = default;
};
