#pragma once

#include "models/event.h"
#include "services/endpoints.h"
#include "services/token_store.h"

#include <QList>
#include <QObject>

#include <optional>

#include <qcoro/qcorotask.h>

// The signed-in photographer's events and the event chosen to work on.
// Emits changed() after every change.
class EventProvider : public QObject
{
    Q_OBJECT
public:
    EventProvider(Endpoints endpoints, TokenStore store, QObject *parent = nullptr);

    const QList<Event> &events() const { return m_events; }
    const std::optional<Event> &selectedEvent() const { return m_selectedEvent; }
    bool isLoading() const { return m_isLoading; }
    const std::optional<QString> &error() const { return m_error; }

    QCoro::Task<> loadEvents();
    // Does not touch the orders: the event picker sets the orders' event.
    void selectEvent(const Event &event);
    void clearEvents();

Q_SIGNALS:
    void changed();

private:
    Endpoints m_endpoints;
    TokenStore m_store;
    QList<Event> m_events;
    std::optional<Event> m_selectedEvent;
    bool m_isLoading = false;
    std::optional<QString> m_error;
};
