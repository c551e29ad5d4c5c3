#include "fuzz_entries.h"
#include "fuzz_rules.h"

#include "services/delivery_client.h"
#include "services/http_client.h"

using namespace Qt::StringLiterals;

QString FuzzEntries::charset(const QByteArray &input)
{
    FuzzRules rules;
    const qsizetype lineEnd = input.indexOf('\n');
    HttpAnswer answer;
    answer.status = 200;
    answer.contentType = lineEnd < 0 ? QByteArray() : input.left(lineEnd);
    answer.body = lineEnd < 0 ? input : input.mid(lineEnd + 1);

    // No charset turns a byte into more than one UTF-16 unit (a four-byte
    // UTF-8 or UTF-32 sequence into two): the text is never longer than the
    // body, whatever the answer declares.
    const QString text = SingleRequestClient::decodeText(answer);
    rules.check(text.size() <= answer.body.size(), u"decoded text longer than the body it came from"_s);

    // What strict UTF-8 accepts is exactly what was sent (a leading byte
    // order mark aside), so a key or an id reads as the backend wrote it.
    const auto strict = DeliveryClient::decodeUtf8(answer.body);
    rules.failureIsTold(strict, u"strict UTF-8"_s);
    if (strict) {
        const QByteArray bom("\xef\xbb\xbf");
        const QByteArray sent = answer.body.startsWith(bom) ? answer.body.mid(bom.size()) : answer.body;
        const QByteArray back = strict->toUtf8();
        rules.check(back == sent || back == answer.body, u"strict UTF-8 took bytes it does not give back"_s);
    }
    return rules.broken();
}
