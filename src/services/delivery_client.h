#pragma once

#include "services/http_client.h"

#include <QNetworkAccessManager>

#include <chrono>

// The client of one delivery run: one manager for all the run's requests (so
// connections to the bucket are reused), a time-out to connect and a time-out
// for an idle transfer. Answers are decoded as strict UTF-8.
struct DeliveryTimeouts
{
    std::chrono::milliseconds connect{60'000};
    std::chrono::milliseconds idle{60'000};
};

class DeliveryClient
{
public:
    using Timeouts = DeliveryTimeouts;

    explicit DeliveryClient(Timeouts timeouts = {});

    // A failure is a transport failure (connection, time-out); any status is
    // an answer. With readBody false the answer's body is dropped unread.
    // Failure texts never carry the URL's query.
    QCoro::Task<Result<HttpAnswer>> send(QByteArray method, QUrl url, HttpHeaders headers,
                                         QByteArray body = {}, bool readBody = true);

    // Strict UTF-8: malformed bytes are a failure.
    static Result<QString> decodeUtf8(const QByteArray &bytes);

private:
    Timeouts m_timeouts;
    QNetworkAccessManager m_manager;
};
