#include "event_provider.h"

#include "services/auth_service.h"
#include "services/events_service.h"
#include "common/log.h"

#include <QPointer>

using namespace Qt::StringLiterals;

EventProvider::EventProvider(Endpoints endpoints, TokenStore store, QObject *parent)
    : QObject(parent)
    , m_endpoints(std::move(endpoints))
    , m_store(std::move(store))
{
}

QCoro::Task<> EventProvider::loadEvents()
{
    QPointer self(this);
    m_isLoading = true;
    m_error.reset();
    Q_EMIT changed();
    logLine(u"🔄 [EventProvider] Начинаем загрузку событий..."_s);

    // The stores and settings are copied: this object may be gone after a wait.
    const Endpoints endpoints = m_endpoints;
    const TokenStore store = m_store;
    const auto signedIn = co_await AuthService(endpoints, store).isAuthenticated();
    Result<QList<Event>> events = QList<Event>();
    if (!signedIn) {
        events = Result<QList<Event>>::failure(signedIn.error());
    } else if (*signedIn) {
        logLine(u"🔐 [EventProvider] Пользователь авторизован, загружаем его события..."_s);
        events = co_await EventsService(endpoints, store).getMyEvents();
    } else {
        logLine(u"❌ [EventProvider] Пользователь не авторизован, список событий недоступен"_s);
    }
    if (!self)
        co_return;

    m_isLoading = false;
    if (events) {
        m_events = events.value();
        m_error.reset();
        logLine(u"✅ [EventProvider] Загружено "_s + QString::number(m_events.size()) + u" событий"_s);
    } else {
        m_error = u"Ошибка загрузки событий: "_s + events.error();
        logLine(u"❌ [EventProvider] Ошибка загрузки: "_s + events.error());
    }
    Q_EMIT changed();
}

void EventProvider::selectEvent(const Event &event)
{
    m_selectedEvent = event;
    logLine(u"🎯 [EventProvider] Выбрано событие: "_s + event.name());
    Q_EMIT changed();
}

void EventProvider::clearEvents()
{
    m_events.clear();
    m_selectedEvent.reset();
    m_error.reset();
    logLine(u"🗑️ [EventProvider] События очищены"_s);
    Q_EMIT changed();
}
