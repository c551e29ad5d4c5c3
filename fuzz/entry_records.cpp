#include "fuzz_entries.h"
#include "fuzz_rules.h"

#include "models/json_value.h"
#include "models/order_delivery_result.h"
#include "services/auth_service.h"
#include "services/delivery_client.h"
#include "services/events_service.h"
#include "services/order_service.h"
#include "services/photo_service.h"
#include "services/photo_set_service.h"

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// How deep arrays and objects nest in a value that was read; the reader's
// cap keeps this walk, and every other, shallow.
qsizetype depthOf(const Json &value)
{
    if (!value.is_structured())
        return 0;
    qsizetype deepest = 0;
    for (const Json &element : value)
        deepest = std::max(deepest, depthOf(element));
    return deepest + 1;
}

// The text reading every answer shares: within the nesting cap, and what was
// read writes out (to the log, to the delivery results) as text that reads
// back as the same value.
void checkJson(FuzzRules &rules, const QByteArray &body)
{
    const auto json = JsonValue::parse(body);
    rules.failureIsTold(json, u"JSON reading"_s);
    if (!json)
        return;
    rules.check(depthOf(*json) <= JsonValue::maxNestingDepth, u"JSON nested past the cap was read"_s);
    const auto again = JsonValue::parse(JsonValue::compact(*json));
    rules.check(again && *again == *json, u"the compact text of a value does not read back as the value"_s);
    JsonValue::textForm(*json);
}

void checkOrders(FuzzRules &rules, const HttpAnswer &answer)
{
    const auto orders = OrderService::readOrders(answer);
    rules.failureIsTold(orders, u"the orders reader"_s);
    if (!orders)
        return;
    for (const Order &order : *orders) {
        rules.check(order.createdAt().isValid(), u"an order without a valid creation time"_s);
        order.debugText();
        order.notSentReasonText();
    }
}

void checkEvents(FuzzRules &rules, const QString &text)
{
    const auto events = EventsService::readEvents(text);
    rules.failureIsTold(events, u"the events reader"_s);
}

void checkProfile(FuzzRules &rules, const QString &text)
{
    const auto profile = AuthService::readProfile(text);
    rules.failureIsTold(profile, u"the profile reader"_s);
    if (!profile)
        return;
    rules.check(profile->is_object(), u"a profile that is not an object"_s);
    // Every fact of the profile is read by its text form, whatever its kind.
    UserProfile::fromApiJson(*profile);
}

// The statuses as the gallery takes them from the list.
void checkPhotoSets(FuzzRules &rules, const HttpAnswer &answer)
{
    const auto list = PhotoSetService::parseList(answer);
    rules.failureIsTold(list, u"the photo-set reader"_s);
    if (!list)
        return;
    for (const Json &element : *list)
        rules.check(element.is_object(), u"a photo-set entry that is not an object"_s);
    const auto statuses = PhotoSetStatuses::fromApiJson(*list);
    rules.failureIsTold(statuses, u"the photo-set statuses"_s);
}

void checkUploadSlots(FuzzRules &rules, const QByteArray &body)
{
    const auto uploadSlots = PhotoService::readUploadSlots(body);
    rules.failureIsTold(uploadSlots, u"the upload-slot reader"_s);
    if (!uploadSlots || !uploadSlots->has_value())
        return;
    for (const UploadSlot &slot : **uploadSlots) {
        rules.check(!slot.original.url.isEmpty() && !slot.original.key.isEmpty() && !slot.demo.url.isEmpty()
                            && !slot.demo.key.isEmpty(),
                    u"an upload slot without a URL or key"_s);
        rules.check(slot.original.key != slot.demo.key && slot.original.url != slot.demo.url,
                    u"an upload slot whose two halves share a URL or key"_s);
    }
}

// Whatever came back, the run reads a typed answer from it: one without an
// object says that it failed and why; a 5xx never counts as an answer.
void checkRegistration(FuzzRules &rules, const QByteArray &body)
{
    using Form = RegistrationAnswer::Form;
    using Outcome = RegistrationAnswer::Outcome;
    for (const int status : {200, 201, 500}) {
        const RegistrationAnswer answer = PhotoService::readRegistration({status, "application/json"_ba, body});
        if (answer.form != Form::Object) {
            rules.check(!answer.success && answer.photoIds.isEmpty() && answer.error == answer.errorText,
                        u"a failed registration that does not say so"_s);
        }
        rules.check(status != 500 || answer.outcome == Outcome::Unknown,
                    u"a registration answered 500 taken as an answer"_s);
        rules.check(!answer.success || answer.malformed.isEmpty(), u"a malformed registration taken as a success"_s);
        OrderDeliveryResult::registeredOrder(5, 5, answer).toJson();
    }
}

} // namespace

QString FuzzEntries::records(const QByteArray &input)
{
    FuzzRules rules;
    const HttpAnswer answer{200, "application/json"_ba, input};
    const QString text = SingleRequestClient::decodeText(answer);
    checkJson(rules, input);
    checkOrders(rules, answer);
    checkEvents(rules, text);
    checkProfile(rules, text);
    checkPhotoSets(rules, answer);
    checkUploadSlots(rules, input);
    checkRegistration(rules, input);
    return rules.broken();
}
