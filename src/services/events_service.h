#pragma once

#include "models/event.h"
#include "services/endpoints.h"
#include "services/token_store.h"

#include <QList>

#include <qcoro/qcorotask.h>

// The signed-in photographer's events.
class EventsService
{
public:
    EventsService(Endpoints endpoints, TokenStore store = TokenStore())
        : m_endpoints(std::move(endpoints))
        , m_store(std::move(store))
    {
    }

    // Only a failure of the credential store reaches the caller; without a
    // token, or on any failure of the exchange, the list is empty.
    QCoro::Task<Result<QList<Event>>> getMyEvents() const { return getMyEventsWith(*this); }

    // The text of a 200 answer as records: a JSON array whose every element
    // maps, or the first failure.
    static Result<QList<Event>> readEvents(const QString &text);

private:
    // Works on a copy, so whoever owns the service may let it go meanwhile.
    static QCoro::Task<Result<QList<Event>>> getMyEventsWith(EventsService self);

    Endpoints m_endpoints;
    TokenStore m_store;
};
