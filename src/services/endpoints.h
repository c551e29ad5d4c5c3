#pragma once

#include <QString>

// The program's only settings: where the backend's endpoints are and which bot
// signs users in. The compiled-in defaults come from the build; tests and the
// demo point a value at the stand-in backend.
struct Endpoints
{
    QString profileUrl;
    QString eventsUrl;
    QString ordersUrl;
    QString otpVerifyUrl;
    QString photosUrl;
    QString photoSetsUrl;
    QString telegramBotName;

    static Endpoints defaults();
};
