// Webhooks as an integrator meets them: endpoints managed through a real vesk-api process, events
// written by the outbox for whatever changed it, and signed deliveries to a receiver the test
// runs, which checks every signature with its own HMAC code.
#include "ApiProcess.h"
#include "WebhookReceiver.h"

#include <atomic>
#include <chrono>
#include <thread>

using namespace std::chrono_literals;
using namespace vesk;
using nlohmann::json;
using vesk::testing::ApiTest;
using vesk::testing::Delivery;
using vesk::testing::HttpAnswer;
using vesk::testing::Recorded;
using vesk::testing::WebhookReceiver;

namespace {

json bodyOf(const Delivery& d)
{
    return json::parse(d.body, nullptr, false);
}

// Waits until `ready` holds; false after 20 s.
template<class Ready> bool eventually(Ready ready)
{
    for (auto end = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < end;) {
        if (ready())
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return ready();
}

} // namespace

class WebhookTest : public ApiTest
{
protected:
    void SetUp() override
    {
        ApiTest::SetUp();
        if (!IsSkipped())
            hooks = makeKey("hooks", "webhooks:manage,events:read");
    }
    HttpAnswer manage(const std::string& method, const std::string& path, const std::string& body = "")
    {
        std::vector<std::string> headers;
        if (!body.empty())
            headers.push_back("Content-Type: application/json");
        return call(method, path, body, headers, &hooks);
    }
    std::string hooks;
};

TEST_P(WebhookTest, SignedEventsForInboundDeliveredAndFailedMessagesAsDocumented)
{
    start({{"Webhooks/Allow", "127.0.0.0/8"}});
    WebhookReceiver all, sent;
    std::vector<Recorded> answers;
    const auto record = [&](const std::string& method, const std::string& route, const HttpAnswer& a) {
        answers.push_back({method, route, a});
        return a;
    };

    const auto made = record("POST", "/v1/webhook-endpoints",
        manage("POST", "/v1/webhook-endpoints",
            R"({"url": ")" + all.url()
                + R"(", "types": ["inbound.received", "message.delivered", "message.failed"],
                "description": "crm"})"));
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string secret = made.json()["data"]["secret"];
    const long allId = made.json()["data"]["id"];
    EXPECT_EQ(secret.rfind("whsec_", 0), 0u);
    EXPECT_GE(vesk::testing::ReceiverKey(secret).size(), 24u);
    EXPECT_EQ(made.header("location"), "/v1/webhook-endpoints/" + std::to_string(allId));
    const auto other = manage("POST", "/v1/webhook-endpoints",
        R"({"url": ")" + sent.url() + R"(", "types": ["message.sent"], "to_prefix": "+4477"})");
    ASSERT_EQ(other.status, 201) << other.body;
    const std::string sentSecret = other.json()["data"]["secret"];
    // The secret is shown once: never in a listing, never in the log.
    const auto listed = record("GET", "/v1/webhook-endpoints", manage("GET", "/v1/webhook-endpoints"));
    EXPECT_EQ(listed.json()["data"].size(), 2u);
    EXPECT_EQ(listed.body.find("whsec_"), std::string::npos);
    EXPECT_EQ(record("GET", "/v1/webhook-endpoints/{id}",
                  manage("GET", "/v1/webhook-endpoints/" + std::to_string(allId)))
                  .json()["data"]["types"],
        json({"inbound.received", "message.delivered", "message.failed"}));

    // An inbound message stored by a console; messages sent, answered by a report, and failed.
    sql("INSERT INTO Inbox (msgTime, msgAddress, msgText) VALUES (#01/Mar/2030 10:00:00#, '+447700900555', "
        "'Yes, it''s fixed')");
    const auto queued
        = call("POST", "/v1/messages", R"({"to": ["+447700900123", "+15550123"], "text": "Hot"})");
    ASSERT_EQ(queued.status, 202) << queued.body;
    const long uk = queued.json()["data"][0]["id"], us = queued.json()["data"][1]["id"];
    for (long id : {uk, us})
        sql("UPDATE Message SET msgStatus = 3 WHERE msgID = " + std::to_string(id));
    sql("UPDATE Message SET msgStatus = 5, msgDeliveryStatus = 0 WHERE msgID = " + std::to_string(uk));
    sql("UPDATE Message SET msgStatus = 2, msgComplete = TRUE, msgErrorReason = 'Retry Exceeded.' WHERE "
        "msgID = "
        + std::to_string(us));

    ASSERT_TRUE(all.waitFor(3)) << api->log();
    ASSERT_TRUE(sent.waitFor(1));
    const auto got = all.received();
    std::vector<std::string> types;
    for (const Delivery& d : got) {
        SCOPED_TRACE(d.body);
        EXPECT_TRUE(d.signedWith(secret));
        EXPECT_EQ(d.id.rfind("evt_", 0), 0u);
        EXPECT_NEAR(std::stoll(d.timestamp), static_cast<long long>(std::time(nullptr)), 60);
        EXPECT_EQ(d.contentType, "application/json");
        types.push_back(bodyOf(d)["type"]);
    }
    EXPECT_EQ(types, (std::vector<std::string> {"inbound.received", "message.delivered", "message.failed"}));
    EXPECT_EQ(bodyOf(got[0])["data"]["from"], "+447700900555");
    EXPECT_EQ(bodyOf(got[0])["data"]["text"], "Yes, it's fixed");
    EXPECT_EQ(bodyOf(got[1])["data"]["id"], uk);
    EXPECT_EQ(bodyOf(got[1])["data"]["status"], "delivered");
    EXPECT_EQ(bodyOf(got[1])["data"]["delivery_report"]["status"], 0);
    EXPECT_EQ(bodyOf(got[2])["data"]["error_reason"], "Retry Exceeded.");
    // The other endpoint asked for sent messages to +4477 numbers only.
    std::this_thread::sleep_for(300ms);
    ASSERT_EQ(sent.count(), 1u);
    EXPECT_TRUE(sent.received()[0].signedWith(sentSecret));
    EXPECT_EQ(bodyOf(sent.received()[0])["data"]["to"], "+447700900123");

    // A test event; the log of deliveries with each attempt.
    const auto tested = record("POST", "/v1/webhook-endpoints/{id}/test",
        manage("POST", "/v1/webhook-endpoints/" + std::to_string(allId) + "/test"));
    ASSERT_EQ(tested.status, 202);
    ASSERT_TRUE(all.waitFor(4));
    EXPECT_EQ(all.received()[3].id, tested.json()["data"]["event_id"]);
    ASSERT_TRUE(eventually([&] {
        return manage("GET", "/v1/webhook-endpoints/" + std::to_string(allId) + "/deliveries")
                   .json()["data"][0]["state"]
            == "delivered";
    }));
    const auto log = record("GET", "/v1/webhook-endpoints/{id}/deliveries",
        manage("GET", "/v1/webhook-endpoints/" + std::to_string(allId) + "/deliveries?limit=2"));
    ASSERT_EQ(log.json()["data"].size(), 2u);
    EXPECT_EQ(log.json()["data"][0]["attempts"][0]["status"], 204);
    EXPECT_FALSE(log.json()["next_cursor"].is_null());

    // The feed: every event once, in order, the same bodies the deliveries carried.
    const auto feed = record("GET", "/v1/events", call("GET", "/v1/events?limit=3", "", {}, &hooks));
    ASSERT_EQ(feed.status, 200) << feed.body;
    ASSERT_EQ(feed.json()["data"].size(), 3u);
    EXPECT_EQ(feed.json()["data"][0]["id"], got[0].id);
    EXPECT_EQ(feed.json()["data"][0]["data"], bodyOf(got[0])["data"]);
    const auto rest
        = call("GET", "/v1/events?after=" + feed.json()["next_cursor"].get<std::string>(), "", {}, &hooks);
    EXPECT_EQ(rest.json()["data"].size(), 3u); // after inbound and sent twice: delivered, failed, test
    EXPECT_EQ(rest.json()["data"].back()["type"], "webhook.test");

    // Sent again on request: the same id and the same bytes.
    const auto again = record(
        "POST", "/v1/events/{id}/redeliver", manage("POST", "/v1/events/" + got[0].id + "/redeliver"));
    ASSERT_EQ(again.status, 202) << again.body;
    ASSERT_TRUE(all.waitFor(5));
    EXPECT_EQ(all.received()[4].id, got[0].id);
    EXPECT_EQ(all.received()[4].body, got[0].body);

    // A new secret signs beside the previous one for a day.
    const auto rotated = record("PATCH", "/v1/webhook-endpoints/{id}",
        manage("PATCH", "/v1/webhook-endpoints/" + std::to_string(allId), R"({"rotate_secret": true})"));
    ASSERT_EQ(rotated.status, 200) << rotated.body;
    const std::string fresh = rotated.json()["data"]["secret"];
    EXPECT_NE(fresh, secret);
    EXPECT_FALSE(rotated.json()["data"]["previous_secret_until"].is_null());
    sql("INSERT INTO Inbox (msgTime, msgAddress, msgText) VALUES (#01/Mar/2030 10:05:00#, '+447700900555', "
        "'again')");
    ASSERT_TRUE(all.waitFor(6));
    EXPECT_TRUE(all.received()[5].signedWith(fresh));
    EXPECT_TRUE(all.received()[5].signedWith(secret));
    EXPECT_EQ(api->log().find(fresh), std::string::npos);
    EXPECT_EQ(api->log().find(secret), std::string::npos);

    EXPECT_EQ(record("DELETE", "/v1/webhook-endpoints/{id}",
                  manage("DELETE", "/v1/webhook-endpoints/" + std::to_string(allId)))
                  .status,
        204);
    EXPECT_EQ(manage("GET", "/v1/webhook-endpoints/" + std::to_string(allId)).status, 404);

    expectDocumented(answers);
}

VESK_API_ON_BOTH_ENGINES(WebhookTest);

using WebhookGuardTest = WebhookTest;

// What may not be configured is refused with its problem; what resolves inward is refused when the
// connection is made; redirects are not followed.
TEST_P(WebhookGuardTest, RefusesInternalAddressesAtConnectTimeAndFollowsNoRedirect)
{
    start();
    struct Case
    {
        std::string body;
        int status;
        std::string problem;
    };
    const Case cases[] = {
        {R"({"url": "http://example.org/hook"})", 422, "invalid-url"},
        {R"({"url": "https://10.1.2.3/hook"})", 422, "invalid-url"},
        {R"({"url": "https://[fe80::1]/hook"})", 422, "invalid-url"},
        {R"({"url": "https://user:pw@example.org/hook"})", 422, "invalid-url"},
        {R"({"url": "ftp://example.org/"})", 422, "invalid-url"},
        {R"({"url": "https://example.org/", "types": ["message.lost"]})", 422, "invalid-field"},
        {R"({"url": "https://example.org/", "to_prefix": "44"})", 422, "invalid-field"},
        {R"({"url": "https://example.org/", "secret": "mine"})", 422, "unknown-field"},
        {R"({"types": ["*"]})", 422, "invalid-field"},
        {R"([1])", 400, "invalid-json"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body);
        const auto a = manage("POST", "/v1/webhook-endpoints", c.body);
        EXPECT_EQ(a.status, c.status) << a.body;
        EXPECT_EQ(a.problem(), c.problem);
    }
    EXPECT_EQ(call("GET", "/v1/webhook-endpoints").status, 403); // the message key has no such scope

    // "localhost" passes as a name; the address it resolves to is refused when connecting.
    WebhookReceiver inside;
    const auto made = manage("POST", "/v1/webhook-endpoints",
        R"({"url": "http://localhost:)" + std::to_string(inside.port()) + R"(/hook"})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string path = "/v1/webhook-endpoints/" + std::to_string(made.json()["data"]["id"].get<long>());
    ASSERT_EQ(manage("POST", path + "/test").status, 202);
    ASSERT_TRUE(eventually(
        [&] { return !manage("GET", path + "/deliveries").json()["data"][0]["attempts"].empty(); }));
    const json attempt = manage("GET", path + "/deliveries").json()["data"][0]["attempts"][0];
    EXPECT_TRUE(attempt["status"].is_null());
    EXPECT_NE(attempt["error"].get<std::string>().find("refused"), std::string::npos) << attempt;
    EXPECT_EQ(inside.count(), 0u);
}

TEST_P(WebhookGuardTest, RedirectIsAFailedAttemptNotFollowed)
{
    start({{"Webhooks/Allow", "127.0.0.1"}});
    WebhookReceiver target, mover;
    mover.answer = [&](const Delivery&) {
        return WebhookReceiver::Reply {307, {{"Location", target.url()}}};
    };
    const auto made = manage("POST", "/v1/webhook-endpoints", R"({"url": ")" + mover.url() + R"("})");
    ASSERT_EQ(made.status, 201) << made.body;
    const std::string path = "/v1/webhook-endpoints/" + std::to_string(made.json()["data"]["id"].get<long>());
    ASSERT_EQ(manage("POST", path + "/test").status, 202);
    ASSERT_TRUE(mover.waitFor(1));
    ASSERT_TRUE(eventually(
        [&] { return !manage("GET", path + "/deliveries").json()["data"][0]["attempts"].empty(); }));
    const json delivery = manage("GET", path + "/deliveries").json()["data"][0];
    EXPECT_EQ(delivery["attempts"][0]["status"], 307);
    EXPECT_EQ(delivery["state"], "waiting");
    EXPECT_FALSE(delivery["next_attempt_at"].is_null());
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(target.count(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    , WebhookGuardTest, ::testing::Values(store::EngineKind::Sqlite), ::vesk::testing::EngineName);

using WebhookStatusTest = WebhookTest;

// The status page's view of the webhooks, for a key that may only look: each endpoint's backlog
// and last failure once a real receiver refused a delivery, and neither secrets nor the
// credentials a URL can carry.
TEST_P(WebhookStatusTest, AKeyThatMayOnlyLookSeesBacklogAndLastFailure)
{
    start({{"Webhooks/Allow", "127.0.0.0/8"}});
    std::atomic<bool> refuse {false};
    WebhookReceiver crm, closed;
    crm.answer = [&](const Delivery&) { return WebhookReceiver::Reply {refuse ? 500 : 204, {}}; };
    closed.down();
    const auto made = manage("POST", "/v1/webhook-endpoints",
        R"({"url": ")" + crm.url() + R"(", "types": ["inbound.received"], "description": "crm"})");
    ASSERT_EQ(made.status, 201) << made.body;
    const auto inbound = [&](const std::string& text) {
        sql("INSERT INTO Inbox (msgTime, msgAddress, msgText) VALUES (#01/Mar/2030 10:00:00#, "
            "'+447700900555', '"
            + text + "')");
    };
    inbound("taken");
    ASSERT_TRUE(crm.waitFor(1));
    refuse = true;
    for (const char* text : {"refused", "waits", "waits too"})
        inbound(text);
    ASSERT_TRUE(crm.waitFor(2));
    const auto down = manage("POST", "/v1/webhook-endpoints", R"({"url": ")" + closed.url() + R"("})");
    ASSERT_EQ(down.status, 201) << down.body;
    ASSERT_EQ(manage("POST",
                  "/v1/webhook-endpoints/" + std::to_string(down.json()["data"]["id"].get<long>()) + "/test")
                  .status,
        202);
    // Another program stored one with a password in its URL; a 410 disabled it since.
    sql("INSERT INTO WebhookEndpoint (whUrl, whTypes, whSecret, whEnabled, whDisabledReason, whCreated) "
        "VALUES"
        " ('https://ops:hunter2@hooks.example.org/sms?token=abc', ',message.failed,', 'whsec_notshown', 0,"
        " 'the receiver answered 410 Gone', 1)");

    const std::string looker = makeKey("oncall", "status:read");
    EXPECT_EQ(call("GET", "/v1/webhook-endpoints", "", {}, &looker).status, 403);
    std::vector<Recorded> answers;
    HttpAnswer status;
    ASSERT_TRUE(eventually([&] {
        status = call("GET", "/v1/status/webhooks", "", {}, &looker);
        const json data = status.json()["data"];
        return data.size() == 3 && !data[0]["last_failure"].is_null() && !data[1]["last_failure"].is_null();
    })) << status.body;
    answers.push_back({"GET", "/v1/status/webhooks", status});
    const json data = status.json()["data"];
    EXPECT_EQ(data[0]["url"], crm.url());
    EXPECT_EQ(data[0]["description"], "crm");
    EXPECT_EQ(data[0]["types"], json({"inbound.received"}));
    EXPECT_EQ(data[0]["backlog"], 3); // the refused one, and two behind it
    EXPECT_EQ(data[0]["last_failure"]["status"], 500);
    EXPECT_EQ(data[0]["last_failure"]["error"], "HTTP 500");
    EXPECT_FALSE(data[0]["last_success_at"].is_null());
    EXPECT_TRUE(data[0]["failing"]);
    EXPECT_EQ(data[1]["backlog"], 1);
    EXPECT_TRUE(data[1]["last_failure"]["status"].is_null()) << data[1]; // no answer came
    EXPECT_FALSE(data[1]["last_failure"]["error"].get<std::string>().empty());
    EXPECT_TRUE(data[1]["last_success_at"].is_null());
    EXPECT_FALSE(data[2]["enabled"]);
    EXPECT_EQ(data[2]["disabled_reason"], "the receiver answered 410 Gone");
    EXPECT_EQ(data[2]["url"], "https://hooks.example.org/sms?\u2026");
    EXPECT_EQ(data[2]["backlog"], 0);
    for (const char* hidden : {"whsec_", "hunter2", "ops:", "token"})
        EXPECT_EQ(status.body.find(hidden), std::string::npos) << hidden;

    // The answers match the document, with the page's other routes for the same key.
    for (const char* route : {"/v1/consoles", "/v1/queue", "/v1/status/outbound", "/v1/status/inbound"})
        answers.push_back({"GET", route, call("GET", route, "", {}, &looker)});
    expectDocumented(answers);
}

INSTANTIATE_TEST_SUITE_P(
    , WebhookStatusTest, ::testing::Values(store::EngineKind::Sqlite), ::vesk::testing::EngineName);
