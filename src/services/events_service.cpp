/*
 * Loads the signed-in user's events: a token from AuthService, a bearer GET to the events
 * endpoint, then the body read as a JSON array of records. The coroutine turns every failure after
 * the token lookup into a logged empty list. readEvents, which does the parsing, hands its first
 * failure back to that coroutine.
 */
#include "events_service.h"

#include "services/auth_service.h"
#include "services/http_client.h"
#include "common/log.h"

using namespace Qt::StringLiterals;

QCoro::Task<Result<QList<Event>>> EventsService::getMyEventsWith(EventsService self)
{
    using R = Result<QList<Event>>;
    logLine(u"🔄 [EventsService] Загружаем события пользователя..."_s);
    const auto token = co_await AuthService(self.m_endpoints, self.m_store).getToken();
    if (!token)
        co_return R::failure(token.error());
    // The lookup succeeded but found no token, so nothing is asked of the server.
    if (!token->has_value()) {
        logLine(u"❌ [EventsService] Токен не найден, возвращаем пустой список"_s);
        co_return QList<Event>();
    }

    // Logs the cause and yields an empty list, so a transport or parsing failure reaches the
    // caller as a success.
    const auto fail = [](const QString &description) {
        logLine(u"💥 [EventsService] Ошибка при загрузке событий: "_s + description);
        return QList<Event>();
    };
    const auto answer =
            co_await SingleRequestClient::send("GET"_ba, QUrl(self.m_endpoints.eventsUrl), bearerHeaders(**token));
    if (!answer)
        co_return fail(answer.error());
    const QString text = SingleRequestClient::decodeText(*answer);
    logServerAnswer(u"EventsService"_s, answer->status, text);
    // Any status but 200, a redirect included, is logged with its body and ends in an empty list.
    if (answer->status != 200) {
        logLine(u"❌ [EventsService] Ошибка загрузки событий: "_s + QString::number(answer->status));
        logLine(u"📄 [EventsService] Тело ответа: "_s + text);
        co_return QList<Event>();
    }

    const auto events = readEvents(text);
    if (!events)
        co_return fail(events.error());
    logLine(u"✅ [EventsService] Загружено "_s + QString::number(events->size()) + u" событий пользователя"_s);
    co_return *events;
}

Result<QList<Event>> EventsService::readEvents(const QString &text)
{
    using R = Result<QList<Event>>;
    const auto json = JsonValue::parse(text);
    if (!json)
        return R::failure(json.error());
    if (!json->is_array())
        return R::failure(u"Type error: the events answer is not a JSON array"_s);
    QList<Event> events;
    // Stops at the first element that fails to map, so no partial list is ever returned.
    for (const Json &element : *json) {
        auto event = Event::fromMyEventsJson(element);
        if (!event)
            return R::failure(event.error());
        events.append(std::move(event).value());
    }
    return events;
}
