#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "IntegrationTests/Support/PeerProcess.h"
#include "IntegrationTests/Support/ScopedEnvironment.h"
#include "IntegrationTests/Support/StandInLibrary.h"
#include "IntegrationTests/Support/Subprocess.h"
#include "IntegrationTests/Support/SuiteResource.h"
#include "IntegrationTests/Support/TemporaryDirectory.h"
#include "IntegrationTests/Support/TestCertificateAuthority.h"
#include "IntegrationTests/Support/TestFiles.h"
#include "Platform/HttpEngine.h"
#include "Platform/HttpSession.h"

namespace platform {
namespace {

using namespace quarnel::testsupport;
using namespace std::chrono_literals;

constexpr auto kWaitLimit = 20s;

const auto kPeerScript = testDataPath("http_peer.py");

Url url(const std::string& text) {
    auto parsed = Url::parse(text);
    if (!parsed) throw std::invalid_argument("not a URL: " + text);
    return *parsed;
}

struct Outcome {
    std::optional<HttpResult> result;
    std::thread::id thread;
};

// Runs one data task and waits (bounded) for its completion.
Outcome perform(HttpSession& session, HttpRequest request) {
    auto promise = std::make_shared<std::promise<Outcome>>();
    auto future = promise->get_future();
    session
        .dataTask(std::move(request),
                  [promise](HttpResult result) {
                      promise->set_value(Outcome{std::move(result), std::this_thread::get_id()});
                  })
        ->resume();
    if (future.wait_for(kWaitLimit) != std::future_status::ready) throw std::runtime_error("no completion in time");
    return future.get();
}

nlohmann::json bodyJson(const HttpResponse& response) {
    return nlohmann::json::parse(stringFromBytes(response.body));
}

// The value of an echoed request field, by exact name as the peer received it (case-insensitively).
std::optional<std::string> echoedField(const nlohmann::json& echo, const std::string& name) {
    for (const auto& field : echo["headers"]) {
        if (strcasecmp(field[0].get<std::string>().c_str(), name.c_str()) == 0) return field[1].get<std::string>();
    }
    return std::nullopt;
}

HttpSessionConfiguration configuration(HttpHeaders additionalHeaders, bool followRedirects = true,
                                       std::shared_ptr<DispatchQueue> delegateQueue = nullptr) {
    HttpSessionConfiguration result;
    result.additionalHeaders = std::move(additionalHeaders);
    result.followRedirects = followRedirects;
    result.delegateQueue = std::move(delegateQueue);
    return result;
}

class HttpSessionTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { peer_.reset(); }
    void SetUp() override { peer_.get(); }  // started by the first test: one that cannot start fails the test

    static std::string base() { return "http://127.0.0.1:" + std::to_string(peer_->port()); }
    static Url at(const std::string& path) { return url(base() + path); }

    static inline SuiteResource<PeerProcess> peer_{[] { return startPythonPeer(kPeerScript); }};
};

TEST_F(HttpSessionTest, SendsMethodBodyAndFieldsWithTheSessionsUserAgent) {
    auto session = HttpSession::create(configuration({{"User-Agent", "quarnel-test/1.0"}, {"X-Session", "s"}}));

    HttpRequest post(at("/echo"));
    post.httpMethod = "PUT";
    post.httpBody = bytesFromString(R"({"a":1})");
    post.headers.add("Content-Type", "application/json");
    post.headers.add("X-Multi", "one");
    post.headers.add("x-multi", "two");
    post.headers.add("X-Session", "from the request");
    const auto outcome = perform(*session, post);
    ASSERT_TRUE(outcome.result && outcome.result->isSuccess()) << outcome.result->error().description();
    const auto& response = outcome.result->value();
    EXPECT_EQ(response.statusCode, 200);
    EXPECT_EQ(response.url, at("/echo"));
    EXPECT_EQ(response.headers.value("content-type"), "application/json");
    const auto echo = bodyJson(response);
    EXPECT_EQ(echo["method"], "PUT");
    EXPECT_EQ(echo["body"], R"({"a":1})");
    EXPECT_EQ(echoedField(echo, "User-Agent"), "quarnel-test/1.0");
    EXPECT_EQ(echoedField(echo, "X-Multi"), "one, two");
    EXPECT_EQ(echoedField(echo, "X-Session"), "from the request");
    EXPECT_EQ(echoedField(echo, "Content-Type"), "application/json");
    EXPECT_FALSE(echoedField(echo, "Expect"));

    // A plain POST body without a type goes out as a form, as the platform's URL layer sends it.
    HttpRequest form(at("/echo"));
    form.httpMethod = "POST";
    form.httpBody = bytesFromString("a=1&b=2");
    const auto formEcho = bodyJson(perform(*session, form).result->value());
    EXPECT_EQ(formEcho["method"], "POST");
    EXPECT_EQ(echoedField(formEcho, "Content-Type"), "application/x-www-form-urlencoded");

    // A session without a User-Agent sends none.
    const auto bare = bodyJson(perform(*HttpSession::create(), HttpRequest(at("/echo"))).result->value());
    EXPECT_EQ(bare["method"], "GET");
    EXPECT_FALSE(echoedField(bare, "User-Agent"));
}

TEST_F(HttpSessionTest, StatusErrorsAreAnswersAndRepeatedFieldsAreJoined) {
    auto session = HttpSession::create();
    const auto notFound = perform(*session, HttpRequest(at("/status/404")));
    ASSERT_TRUE(notFound.result->isSuccess());
    EXPECT_EQ(notFound.result->value().statusCode, 404);
    EXPECT_EQ(stringFromBytes(notFound.result->value().body), "status 404");

    const auto noContent = perform(*session, HttpRequest(at("/status/204")));
    ASSERT_TRUE(noContent.result->isSuccess());
    EXPECT_EQ(noContent.result->value().statusCode, 204);
    EXPECT_TRUE(noContent.result->value().body.empty());

    const auto repeated = perform(*session, HttpRequest(at("/repeated")));
    ASSERT_TRUE(repeated.result->isSuccess());
    EXPECT_EQ(repeated.result->value().headers.value("x-REPEATED"), "one, two, three");
}

// An answer's header section is capped in fields and bytes: thousands of fields used to be read one by one,
// in quadratic time, until the deadline.
TEST_F(HttpSessionTest, AnswersWithAnOversizedHeaderSectionFailAtOnce) {
    auto session = HttpSession::create();
    struct Case {
        std::string query;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"n=200", true},           {"n=10&size=4096", true},  {"n=300", false},
        {"n=20&size=4096", false}, {"n=1&size=70000", false}, {"n=20000", false},
    };
    for (const auto& c : cases) {
        HttpRequest request(at("/fields?" + c.query));
        request.timeoutInterval = std::chrono::seconds(60);
        const auto outcome = perform(*session, request);
        if (c.accepted) {
            ASSERT_TRUE(outcome.result->isSuccess()) << c.query;
            EXPECT_TRUE(outcome.result->value().headers.value("X-Field-9")) << c.query;
        } else {
            ASSERT_TRUE(outcome.result->isFailure()) << c.query;
            EXPECT_EQ(outcome.result->error().code(), url_error::kBadServerResponse) << c.query;
        }
    }
}

// Every task completes exactly once, never on the thread that started it, also when many run at once from
// several threads and some are cancelled along the way.
TEST_F(HttpSessionTest, EveryTaskCompletesExactlyOnceOffTheCallersThread) {
    auto session = HttpSession::create();
    constexpr int kThreads = 4;
    constexpr int kTasksPerThread = 12;
    std::mutex mutex;
    std::map<int, int> completions;
    std::map<int, std::thread::id> starters;
    std::vector<std::pair<int, std::thread::id>> completionThreads;
    std::atomic<int> finished{0};
    std::promise<void> allDone;
    std::shared_future<void> done = allDone.get_future().share();

    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kTasksPerThread; ++i) {
                const int id = t * kTasksPerThread + i;
                HttpRequest request(at(i % 3 == 0 ? "/slow?ms=2000" : "/echo"));
                auto task = session->dataTask(request, [&, id](HttpResult) {
                    {
                        std::lock_guard lock(mutex);
                        ++completions[id];
                        completionThreads.emplace_back(id, std::this_thread::get_id());
                    }
                    if (++finished == kThreads * kTasksPerThread) allDone.set_value();
                });
                {
                    std::lock_guard lock(mutex);
                    starters[id] = std::this_thread::get_id();
                }
                if (i % 5 == 0) task->cancel();  // before it starts: answered without a transfer
                task->resume();
                task->resume();
                if (i % 3 == 0) task->cancel();
                if (i % 4 == 0) task->cancel();
            }
            // The starters stay alive until every answer is in, so no thread id can be reused meanwhile.
            done.wait_for(kWaitLimit);
        });
    }
    for (auto& thread : threads) thread.join();
    ASSERT_EQ(done.wait_for(0s), std::future_status::ready);
    // Anything delivered twice would be queued behind the first answers: drain the queue before counting.
    session->configuration().delegateQueue->sync([] {});

    std::lock_guard lock(mutex);
    ASSERT_EQ(completions.size(), static_cast<std::size_t>(kThreads * kTasksPerThread));
    for (const auto& [id, count] : completions) EXPECT_EQ(count, 1) << "task " << id;
    for (const auto& [id, thread] : completionThreads) EXPECT_NE(thread, starters.at(id)) << "task " << id;
}

TEST_F(HttpSessionTest, CancelAnswersCancelledOnce) {
    auto session = HttpSession::create();
    std::atomic<int> calls{0};
    std::promise<HttpResult> answer;
    auto task = session->dataTask(HttpRequest(at("/slow?ms=5000")), [&](HttpResult result) {
        if (++calls == 1) answer.set_value(std::move(result));
    });
    task->resume();
    task->cancel();
    auto future = answer.get_future();
    ASSERT_EQ(future.wait_for(kWaitLimit), std::future_status::ready);
    const auto result = future.get();
    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().code(), url_error::kCancelled);

    // Cancelled before it started: answered at once, and a later resume sends nothing.
    std::promise<HttpResult> early;
    auto unstarted =
        session->dataTask(HttpRequest(at("/echo")), [&](HttpResult answered) { early.set_value(std::move(answered)); });
    unstarted->cancel();
    unstarted->resume();
    auto earlyFuture = early.get_future();
    ASSERT_EQ(earlyFuture.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(earlyFuture.get().error().code(), url_error::kCancelled);
    session->configuration().delegateQueue->sync([] {});
    EXPECT_EQ(calls, 1);
}

TEST_F(HttpSessionTest, TransportFailuresMapToUrlErrorCodes) {
    auto session = HttpSession::create();
    struct Case {
        std::string name;
        std::string address;
        std::chrono::milliseconds timeout;
        std::optional<std::size_t> maximumBodySize;
        std::int64_t code;
    };
    const std::vector<Case> cases = {
        {"time-out", base() + "/slow?ms=3000", 300ms, {}, url_error::kTimedOut},
        {"refused port",
         "http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/",
         5s,
         {},
         url_error::kCannotConnectToHost},
        {"connection dropped", base() + "/drop", 5s, {}, url_error::kNetworkConnectionLost},
        {"body over the limit", base() + "/bytes?n=1025", 5s, 1024, url_error::kDataLengthExceedsMaximum},
        // Refused before any lookup or connection: a lookup of a .invalid name, or a connection to an address
        // that does not answer, would end with another code.
        {"plain http to a name", "http://quarnel-test.invalid/keys", 5s, {}, url_error::kRequiresSecureConnection},
        {"plain http to an address", "http://192.0.2.1:9/", 5s, {}, url_error::kRequiresSecureConnection},
        {"loopback look-alike", "http://localhost.quarnel-test.invalid/", 5s, {}, url_error::kRequiresSecureConnection},
        {"file", "file:///etc/passwd", 5s, {}, url_error::kUnsupportedUrl},
        {"ftp", "ftp://127.0.0.1/", 5s, {}, url_error::kUnsupportedUrl},
    };
    for (const auto& c : cases) {
        HttpRequest request(url(c.address));
        request.timeoutInterval = c.timeout;
        request.maximumBodySize = c.maximumBodySize;
        const auto outcome = perform(*session, request);
        ASSERT_TRUE(outcome.result) << c.name;
        ASSERT_TRUE(outcome.result->isFailure()) << c.name;
        EXPECT_EQ(outcome.result->error().domain(), url_error::kDomain) << c.name;
        EXPECT_EQ(outcome.result->error().code(), c.code) << c.name << ": " << outcome.result->error().description();
    }

    HttpRequest atTheLimit(at("/bytes?n=1024"));
    atTheLimit.maximumBodySize = 1024;
    const auto fits = perform(*session, atTheLimit);
    ASSERT_TRUE(fits.result->isSuccess());
    EXPECT_EQ(fits.result->value().body.size(), 1024u);
}

TEST_F(HttpSessionTest, RefusesFieldsAndMethodsThatWouldBreakTheRequestLine) {
    auto session = HttpSession::create(configuration({{"User-Agent", "agent\r\nX-Injected: 1"}}));
    const auto fromSession = perform(*session, HttpRequest(at("/echo")));
    ASSERT_TRUE(fromSession.result->isFailure());
    EXPECT_EQ(fromSession.result->error().code(), url_error::kUnknown);

    auto clean = HttpSession::create();
    HttpRequest badValue(at("/echo"));
    badValue.headers.add("X-Login-Hint", "user\nX-Injected: 1");
    HttpRequest badName(at("/echo"));
    badName.headers.add("X Bad", "1");
    HttpRequest badMethod(at("/echo"));
    badMethod.httpMethod = "GET /other HTTP/1.1\r\nX:";
    for (const auto& request : {badValue, badName, badMethod}) {
        const auto outcome = perform(*clean, request);
        ASSERT_TRUE(outcome.result->isFailure());
        EXPECT_EQ(outcome.result->error().code(), url_error::kUnknown);
    }
}

TEST_F(HttpSessionTest, CallerSetFramingFieldsNeverGoOutAndOtherFieldsDo) {
    // Fields as a forwarded request carries them: its own framing and connection fields among the rest.
    const HttpHeaders forwarded = {{"Host", "other.example.test"},     {"content-length", "42"},
                                   {"Transfer-Encoding", "chunked"},   {"Connection", "close"},
                                   {"Keep-Alive", "timeout=5"},        {"TE", "trailers"},
                                   {"Upgrade", "websocket"},           {"Proxy-Authorization", "Basic cHJveHk="},
                                   {"Proxy-Connection", "keep-alive"}, {"Origin", "https://app.example.test"},
                                   {"X-Forwarded-Ok", "kept"}};
    auto session = HttpSession::create();
    for (const bool withBody : {false, true}) {
        SCOPED_TRACE(withBody ? "POST with a body" : "GET");
        HttpRequest request(at("/echo"));
        request.headers = forwarded;
        request.timeoutInterval = 5s;  // a GET waiting for the 42 announced bytes would run into it
        if (withBody) {
            request.httpMethod = "POST";
            request.httpBody = bytesFromString("abc");
        }
        const auto outcome = perform(*session, request);
        ASSERT_TRUE(outcome.result && outcome.result->isSuccess()) << outcome.result->error().description();
        const auto echo = bodyJson(outcome.result->value());
        EXPECT_EQ(echoedField(echo, "Host"), "127.0.0.1:" + std::to_string(peer_->port()));
        EXPECT_EQ(echoedField(echo, "Content-Length"), withBody ? std::optional<std::string>("3") : std::nullopt);
        EXPECT_EQ(echo["body"], withBody ? "abc" : "");
        for (const char* name :
             {"Transfer-Encoding", "Keep-Alive", "TE", "Upgrade", "Proxy-Authorization", "Proxy-Connection"}) {
            EXPECT_FALSE(echoedField(echo, name)) << name;
        }
        EXPECT_NE(echoedField(echo, "Connection"), "close");
        EXPECT_EQ(echoedField(echo, "Origin"), "https://app.example.test");
        EXPECT_EQ(echoedField(echo, "X-Forwarded-Ok"), "kept");
    }
}

TEST_F(HttpSessionTest, RedirectsAreFollowedPerCallUnderTheSameAddressRules) {
    auto following = HttpSession::create();
    auto blocking = HttpSession::create(configuration({}, false));
    const std::string port = std::to_string(peer_->port());
    const std::string toEcho = base() + "/redirect?to=/echo";

    // Followed by default: the answer is the target's, from the target's address.
    const auto followed = perform(*following, HttpRequest(url(toEcho)));
    ASSERT_TRUE(followed.result->isSuccess());
    EXPECT_EQ(followed.result->value().statusCode, 200);
    EXPECT_EQ(followed.result->value().url, at("/echo"));

    // Not followed: the redirect itself is the answer, per request or per session.
    HttpRequest notFollowed(url(toEcho));
    notFollowed.followRedirects = false;
    for (auto [session, request] : {std::pair{following, notFollowed}, std::pair{blocking, HttpRequest(url(toEcho))}}) {
        const auto outcome = perform(*session, request);
        ASSERT_TRUE(outcome.result->isSuccess());
        EXPECT_EQ(outcome.result->value().statusCode, 302);
        EXPECT_EQ(outcome.result->value().headers.value("Location"), "/echo");
    }
    HttpRequest overridden(url(toEcho));
    overridden.followRedirects = true;
    EXPECT_EQ(perform(*blocking, overridden).result->value().statusCode, 200);

    // 303 turns a POST into a GET without body; 307 keeps both.
    for (auto [status, method, body] : {std::tuple{"303", "GET", ""}, std::tuple{"307", "POST", "x=1"}}) {
        HttpRequest post(url(base() + "/redirect?status=" + status + "&to=/echo"));
        post.httpMethod = "POST";
        post.httpBody = bytesFromString("x=1");
        const auto echo = bodyJson(perform(*following, post).result->value());
        EXPECT_EQ(echo["method"], method) << status;
        EXPECT_EQ(echo["body"], body) << status;
    }

    // Credentials stay with their origin: 127.0.0.1 and localhost are different origins.
    HttpRequest withCredentials(url(base() + "/redirect?to=http://localhost:" + port + "/echo"));
    withCredentials.headers.add("Authorization", "Bearer secret");
    withCredentials.headers.add("Proxy-Authorization", "Basic cHJveHk6c2VjcmV0");
    withCredentials.headers.add("Cookie", "sid=secret");
    withCredentials.headers.add("X-Other", "kept");
    const auto crossOrigin = bodyJson(perform(*following, withCredentials).result->value());
    for (const char* credential : {"Authorization", "Proxy-Authorization", "Cookie"}) {
        EXPECT_FALSE(echoedField(crossOrigin, credential)) << credential;
    }
    EXPECT_EQ(echoedField(crossOrigin, "X-Other"), "kept");
    HttpRequest sameOrigin(url(toEcho));
    sameOrigin.headers.add("Authorization", "Bearer secret");
    EXPECT_EQ(echoedField(bodyJson(perform(*following, sameOrigin).result->value()), "Authorization"), "Bearer secret");

    // Every hop meets the address rules, and a loop ends.
    const std::vector<std::pair<std::string, std::int64_t>> refused = {
        {"http://192.0.2.1:9/keys", url_error::kRequiresSecureConnection},
        {"file:///etc/passwd", url_error::kUnsupportedUrl},
        {base() + "/loop", url_error::kHttpTooManyRedirects},
    };
    for (const auto& [target, code] : refused) {
        HttpRequest request(url(base() + "/redirect?to=" + url_encoding::percentEncode(target, "/:")));
        const auto outcome = perform(*following, request);
        ASSERT_TRUE(outcome.result->isFailure()) << target;
        EXPECT_EQ(outcome.result->error().code(), code) << target;
    }
}

TEST_F(HttpSessionTest, SynchronousRequestsBlockButNeverOnTheCompletionQueue) {
    // Completion queues with threads of their own: a synchronous request never waits on the shared pool.
    auto session = HttpSession::create(
        configuration({{"User-Agent", "sync-agent"}}, true, DispatchQueue::createWithOwnThreads("test.completions")));
    const auto result = session->sendSynchronously(HttpRequest(at("/echo")));
    ASSERT_TRUE(result.isSuccess());
    EXPECT_EQ(echoedField(bodyJson(result.value()), "User-Agent"), "sync-agent");

    HttpRequest slow(at("/slow?ms=3000"));
    slow.timeoutInterval = 200ms;
    EXPECT_EQ(session->sendSynchronously(slow).error().code(), url_error::kTimedOut);

    // From a completion of the same session the wait could never end: refused at once.
    std::promise<std::optional<std::int64_t>> inner;
    session
        ->dataTask(HttpRequest(at("/echo")),
                   [&](HttpResult) {
                       const auto nested = session->sendSynchronously(HttpRequest(at("/echo")));
                       inner.set_value(nested.isFailure() ? std::optional(nested.error().code()) : std::nullopt);
                   })
        ->resume();
    auto future = inner.get_future();
    ASSERT_EQ(future.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_EQ(future.get(), url_error::kUnknown);

    // Another session's completion queue is another matter.
    auto other = HttpSession::create(configuration({}, true, DispatchQueue::createWithOwnThreads("test.other")));
    std::promise<bool> fromOther;
    other
        ->dataTask(
            HttpRequest(at("/echo")),
            [&](HttpResult) { fromOther.set_value(session->sendSynchronously(HttpRequest(at("/echo"))).isSuccess()); })
        ->resume();
    auto otherFuture = fromOther.get_future();
    ASSERT_EQ(otherFuture.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(otherFuture.get());
}

// Every thread of the shared pool held by work that waits, as blocked downloads once held them: the session's
// transfers still run, so a request to a peer that does not answer times out on time instead of waiting for a
// pool thread.
TEST_F(HttpSessionTest, TransfersRunAndTimeOutWhileEveryPoolThreadWaits) {
    struct Held {
        std::atomic<bool> release{false};
        std::atomic<int> holding{0};
        std::atomic<int> finished{0};
    };
    constexpr int kMoreThanThePool = 80;
    const auto held = std::make_shared<Held>();
    for (int i = 0; i < kMoreThanThePool; ++i) {
        DispatchQueue::global()->async([held] {
            ++held->holding;
            const auto until = std::chrono::steady_clock::now() + 15s;
            while (!held->release && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            ++held->finished;
        });
    }
    const auto waitFor = [](const std::function<bool()>& condition) {
        const auto until = std::chrono::steady_clock::now() + kWaitLimit;
        while (!condition() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
        return condition();
    };
    ASSERT_TRUE(waitFor([&] { return held->holding.load() >= 64; }));

    HttpRequest silent(at("/slow?ms=3000"));
    silent.timeoutInterval = 300ms;
    const auto started = std::chrono::steady_clock::now();
    const auto result = HttpSession::create()->sendSynchronously(silent);
    const auto waited = std::chrono::steady_clock::now() - started;
    held->release = true;

    ASSERT_TRUE(result.isFailure());
    EXPECT_EQ(result.error().code(), url_error::kTimedOut);
    // Waiting for a pool thread would last until the held work gives up, 15 s; a busy machine alone stays far below.
    EXPECT_LT(waited, 10s) << std::chrono::duration_cast<std::chrono::milliseconds>(waited).count() << " ms";
    EXPECT_TRUE(waitFor([&] { return held->finished.load() == kMoreThanThePool; }));
}

TEST_F(HttpSessionTest, CompletionsRunOnTheConfiguredQueue) {
    auto queue = DispatchQueue::create("test.http.delegate");
    auto session = HttpSession::create(configuration({}, true, queue));
    std::promise<bool> onQueue;
    session->dataTask(HttpRequest(at("/echo")), [&](HttpResult) { onQueue.set_value(queue->isCurrent()); })->resume();
    auto future = onQueue.get_future();
    ASSERT_EQ(future.wait_for(kWaitLimit), std::future_status::ready);
    EXPECT_TRUE(future.get());
}

// The test CA's folder, the three peers and SSL_CERT_FILE naming the CA, so that sessions made from here on
// trust the test's authority only.
struct TlsPeers {
    TemporaryDirectory folder;
    std::map<std::string, std::unique_ptr<PeerProcess>> peers;
    std::unique_ptr<ScopedEnvironment> trustedAuthority;

    static std::unique_ptr<TlsPeers> start() {
        auto result = std::make_unique<TlsPeers>();
        const TestCertificateAuthority authority(result->folder.path(), "Quarnel Test CA",
                                                 TestCertificateAuthority::KeyType::rsa2048);
        const std::map<std::string, TestCertificateAuthority::Identity> identities = {
            {"trusted", authority.issue("trusted", "DNS:localhost,IP:127.0.0.1")},
            {"othername", authority.issue("othername", "DNS:other.quarnel-test.invalid")},
            {"selfsigned", authority.selfSigned("selfsigned", "DNS:localhost,IP:127.0.0.1")},
        };
        for (const auto& [name, identity] : identities) {
            result->peers[name] = startPythonPeer(
                kPeerScript, {"--cert", identity.certificate.string(), "--key", identity.privateKey.string()});
        }
        result->trustedAuthority =
            std::make_unique<ScopedEnvironment>("SSL_CERT_FILE", authority.certificate().string());
        return result;
    }
};

// TLS against peers that present certificates made for this test: one issued by a test CA that the session
// trusts through SSL_CERT_FILE, one self-signed, one issued for another name.
class HttpSessionTlsTest : public ::testing::Test {
protected:
    static void TearDownTestSuite() { tls_.reset(); }
    void SetUp() override { tls_.get(); }

    static Url address(const std::string& peer, const std::string& host) {
        return url("https://" + host + ":" + std::to_string(tls_->peers.at(peer)->port()) + "/echo");
    }

    static inline SuiteResource<TlsPeers> tls_{&TlsPeers::start};
};

TEST_F(HttpSessionTlsTest, PeersAreAlwaysVerified) {
    auto session = HttpSession::create();
    for (const std::string host : {"localhost", "127.0.0.1"}) {
        const auto outcome = perform(*session, HttpRequest(address("trusted", host)));
        ASSERT_TRUE(outcome.result->isSuccess()) << host << ": " << outcome.result->error().description();
        EXPECT_EQ(outcome.result->value().statusCode, 200);
    }
    for (const std::string peer : {"selfsigned", "othername"}) {
        const auto outcome = perform(*session, HttpRequest(address(peer, "localhost")));
        ASSERT_TRUE(outcome.result->isFailure()) << peer;
        EXPECT_EQ(outcome.result->error().code(), url_error::kUnknown) << peer;
        EXPECT_EQ(outcome.result->error().domain(), url_error::kDomain);
    }
}

// The HTTP engine is loaded by the first transfer. Where the library the loader finds is no usable engine (an
// empty file, another library under its name), every request fails with an error whose debug description says
// why, and the process goes on. Run in a child started with the library's folder first on the loader's path (below).
TEST(HttpEngineUnavailable, DISABLED_EveryRequestFailsWithTheReason) {
    auto session = HttpSession::create();
    for (int attempt = 0; attempt < 2; ++attempt) {
        HttpRequest request(url("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/"));
        request.timeoutInterval = 5s;
        const auto outcome = perform(*session, request);
        ASSERT_TRUE(outcome.result && outcome.result->isFailure()) << "attempt " << attempt;
        EXPECT_EQ(outcome.result->error().domain(), url_error::kDomain);
        EXPECT_EQ(outcome.result->error().code(), url_error::kUnknown);
        const auto& userInfo = outcome.result->error().userInfo();
        const auto reason = userInfo.find(url_error::kDebugDescriptionKey);
        ASSERT_NE(reason, userInfo.end()) << "attempt " << attempt;
        EXPECT_THAT(reason->second.toString().value_or(""),
                    ::testing::HasSubstr("the HTTP engine (libcurl) cannot be loaded: "));
    }
}

TEST(HttpEngineUnavailable, RequestsFailClearlyWhenTheEngineCannotBeLoaded) {
    for (const auto& c : standInLibraries()) {
        const auto child = runWithStandInLibrary("libcurl.so.4", c,
                                                 "HttpEngineUnavailable.DISABLED_EveryRequestFailsWithTheReason");
        EXPECT_EQ(child.exitStatus, 0) << c.name << ":\n" << child.output;
    }
}

// Whether this process has mapped the HTTP engine.
bool httpEngineIsMapped() {
    std::ifstream maps("/proc/self/maps");
    const std::string text((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
    return text.find("/libcurl.so.4") != std::string::npos;
}

// Loading the engine ahead maps it without a transfer, and the first transfer after it reaches the network as always.
// Run in a child (below): this process may have loaded the engine already.
TEST(HttpEngineAhead, DISABLED_LoadsTheEngineBeforeAnyTransfer) {
    ASSERT_FALSE(httpEngineIsMapped());
    loadHttpEngineAhead();
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!httpEngineIsMapped() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(httpEngineIsMapped());

    auto session = HttpSession::create();
    HttpRequest request(url("http://127.0.0.1:" + std::to_string(unusedLoopbackPort()) + "/"));
    request.timeoutInterval = 5s;
    const auto outcome = perform(*session, request);
    ASSERT_TRUE(outcome.result && outcome.result->isFailure()) << "nothing listens on the port";
    const auto& userInfo = outcome.result->error().userInfo();
    const auto reason = userInfo.find(url_error::kDebugDescriptionKey);
    if (reason != userInfo.end()) {
        EXPECT_THAT(reason->second.toString().value_or(""), ::testing::Not(::testing::HasSubstr("HTTP engine")));
    }
}

TEST(HttpEngineAhead, LoadsTheEngineBeforeAnyTransfer) {
    CommandOptions options(ErrorOutput::merge);
    const auto child = runCommand({"/proc/self/exe", "--gtest_also_run_disabled_tests",
                                   "--gtest_filter=HttpEngineAhead.DISABLED_LoadsTheEngineBeforeAnyTransfer"},
                                  options);
    EXPECT_EQ(child.exitStatus, 0) << child.output;
}

}  // namespace
}  // namespace platform
