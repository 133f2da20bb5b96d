#include "Platform/HttpSession.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <future>
#include <map>
#include <mutex>
#include <string_view>
#include <vector>

#include "Platform/CryptoLibrary.h"
#include "Platform/HttpEngine.h"
#include "Platform/NeverDestroyed.h"
#include "Platform/SharedLibrary.h"
#include "Platform/SystemLog.h"
#include "Platform/ThreadChecks.h"

namespace platform {

namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int kMaximumRedirects = 16;
// Limits of one answer's header section (interim answers included). Real answers stay far below both; an
// answer past them is failed at once instead of being read field by field until the deadline.
constexpr std::size_t kMaximumHeaderFields = 256;
constexpr std::size_t kMaximumHeaderBytes = 64 * 1024;

// The HTTP engine, libcurl, loaded by the first transfer rather than linked: most runs of gatewick (every
// decline) and many starts of the app send nothing, and libcurl brings some twenty-five libraries (its TLS, name
// resolution, compression and authentication stacks) that the loader would otherwise map and relocate at every
// start. Only its headers are used at build time.
struct HttpEngineLibrary {
    decltype(&::curl_global_init) globalInit;
    decltype(&::curl_easy_init) easyInit;
    decltype(&::curl_easy_cleanup) easyCleanup;
    decltype(&::curl_easy_setopt) easySetopt;
    decltype(&::curl_easy_getinfo) easyGetinfo;
    decltype(&::curl_easy_strerror) easyStrerror;
    decltype(&::curl_slist_append) slistAppend;
    decltype(&::curl_slist_free_all) slistFreeAll;
    decltype(&::curl_multi_init) multiInit;
    decltype(&::curl_multi_cleanup) multiCleanup;
    decltype(&::curl_multi_add_handle) multiAddHandle;
    decltype(&::curl_multi_remove_handle) multiRemoveHandle;
    decltype(&::curl_multi_perform) multiPerform;
    decltype(&::curl_multi_info_read) multiInfoRead;
    decltype(&::curl_multi_poll) multiPoll;
    decltype(&::curl_multi_wakeup) multiWakeup;
    decltype(&::curl_url) urlNew;
    decltype(&::curl_url_cleanup) urlCleanup;
    decltype(&::curl_url_set) urlSet;
    decltype(&::curl_url_get) urlGet;
    decltype(&::curl_free) free;
};

struct LoadedHttpEngine {
    const HttpEngineLibrary* library = nullptr;  // null when it could not be loaded
    std::string failure;                         // why not, then
};

// Loads and initialises the engine once per process; a failure is logged once and stays.
const LoadedHttpEngine& httpEngine() {
    static const LoadedHttpEngine engine = [] {
        using shared_library::bind;
        static HttpEngineLibrary loaded{};
        // The engine's TLS uses libcrypto: loaded first, it finds OpenSSL set up as this code base needs it.
        crypto_library::load();
        void* library = shared_library::open("libcurl.so.4");
        const bool bound =
            library && bind(library, "curl_global_init", loaded.globalInit) &&
            bind(library, "curl_easy_init", loaded.easyInit) && bind(library, "curl_easy_cleanup", loaded.easyCleanup) &&
            bind(library, "curl_easy_setopt", loaded.easySetopt) &&
            bind(library, "curl_easy_getinfo", loaded.easyGetinfo) &&
            bind(library, "curl_easy_strerror", loaded.easyStrerror) &&
            bind(library, "curl_slist_append", loaded.slistAppend) &&
            bind(library, "curl_slist_free_all", loaded.slistFreeAll) &&
            bind(library, "curl_multi_init", loaded.multiInit) &&
            bind(library, "curl_multi_cleanup", loaded.multiCleanup) &&
            bind(library, "curl_multi_add_handle", loaded.multiAddHandle) &&
            bind(library, "curl_multi_remove_handle", loaded.multiRemoveHandle) &&
            bind(library, "curl_multi_perform", loaded.multiPerform) &&
            bind(library, "curl_multi_info_read", loaded.multiInfoRead) &&
            bind(library, "curl_multi_poll", loaded.multiPoll) &&
            bind(library, "curl_multi_wakeup", loaded.multiWakeup) && bind(library, "curl_url", loaded.urlNew) &&
            bind(library, "curl_url_cleanup", loaded.urlCleanup) && bind(library, "curl_url_set", loaded.urlSet) &&
            bind(library, "curl_url_get", loaded.urlGet) && bind(library, "curl_free", loaded.free);
        LoadedHttpEngine result;
        if (!bound) {
            result.failure = "the HTTP engine (libcurl) cannot be loaded: " + shared_library::reason();
        } else if (loaded.globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            result.failure = "the HTTP engine (libcurl) cannot be initialised";
        } else {
            result.library = &loaded;
            return result;
        }
        SystemLog::write(SystemLog::Priority::error, "com.velk.quarnel", "Http", result.failure);
        return result;
    }();
    return engine;
}

// Only called once the engine has loaded (a transfer or the multi handle exists).
const HttpEngineLibrary& curl() {
    return *httpEngine().library;
}

// Why a request may not go to this address, if it may not.
std::optional<Error> addressRefusal(const Url& url) {
    const std::string scheme = url.scheme();
    if ((scheme != "https" && scheme != "http") || !url.host() || url.host()->empty()) {
        return url_error::make(url_error::kUnsupportedUrl, "only http and https addresses with a host are fetched");
    }
    if (scheme == "http" && !isLoopbackHost(*url.host())) {
        return url_error::make(url_error::kRequiresSecureConnection);
    }
    return std::nullopt;
}

bool isTokenCharacter(char c) {
    static constexpr std::string_view kSpecials = "!#$%&'*+-.^_`|~";
    return std::isalnum(static_cast<unsigned char>(c)) || kSpecials.find(c) != std::string_view::npos;
}

bool isToken(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), isTokenCharacter);
}

// A method and header fields that go on the wire as they are: anything that could end a line there or start
// another field is refused.
std::optional<Error> requestRefusal(const HttpRequest& request, const HttpHeaders& headers) {
    if (!isToken(request.httpMethod)) {
        return url_error::make(url_error::kUnknown, "the request method is not a valid HTTP method");
    }
    for (const auto& [name, value] : headers) {
        if (!isToken(name) || value.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) {
            return url_error::make(url_error::kUnknown, "the request has a header field that cannot be sent");
        }
    }
    return std::nullopt;
}

// Fields that frame the message or steer the connection. The transfer writes its own for the request it
// sends; a caller's copy (typically forwarded from another request) would contradict it: a GET carrying the
// original Content-Length waits for a body that never comes, and a forwarded Host reaches another virtual host.
bool isFramingField(std::string_view name) {
    const auto is = [name](std::string_view field) {
        return name.size() == field.size() && strncasecmp(name.data(), field.data(), field.size()) == 0;
    };
    static constexpr std::string_view kProxyPrefix = "Proxy-";
    const bool proxyField =
        name.size() > kProxyPrefix.size() && strncasecmp(name.data(), kProxyPrefix.data(), kProxyPrefix.size()) == 0;
    return proxyField || is("Host") || is("Content-Length") || is("Transfer-Encoding") || is("Connection") ||
           is("Keep-Alive") || is("TE") || is("Upgrade");
}

void removeFramingFields(HttpHeaders& headers) {
    std::vector<std::string> framing;
    for (const auto& [name, value] : headers) {
        if (isFramingField(name)) framing.push_back(name);
    }
    for (const auto& name : framing) headers.remove(name);
}

// Whether this machine has a network beyond loopback at all: tells "offline" from "no such host".
bool hasNetworkInterface() {
    ifaddrs* addresses = nullptr;
    if (getifaddrs(&addresses) != 0) return true;
    bool found = false;
    for (ifaddrs* it = addresses; it && !found; it = it->ifa_next) {
        if (!it->ifa_addr || (it->ifa_flags & IFF_LOOPBACK) || !(it->ifa_flags & IFF_UP)) continue;
        found = it->ifa_addr->sa_family == AF_INET || it->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(addresses);
    return found;
}

Error transportError(CURLcode code, long osErrno, const char* errorBuffer) {
    std::string detail = errorBuffer && *errorBuffer ? errorBuffer : curl().easyStrerror(code);
    switch (code) {
        case CURLE_OPERATION_TIMEDOUT:
            return url_error::make(url_error::kTimedOut, detail);
        case CURLE_COULDNT_CONNECT:
            if (osErrno == ENETUNREACH || osErrno == ENETDOWN) {
                return url_error::make(url_error::kNotConnectedToInternet, detail);
            }
            return url_error::make(url_error::kCannotConnectToHost, detail);
        case CURLE_COULDNT_RESOLVE_HOST:
        case CURLE_COULDNT_RESOLVE_PROXY:
            return url_error::make(hasNetworkInterface() ? url_error::kUnknown : url_error::kNotConnectedToInternet,
                                   detail);
        case CURLE_SEND_ERROR:
        case CURLE_RECV_ERROR:
        case CURLE_GOT_NOTHING:
        case CURLE_PARTIAL_FILE:
        case CURLE_HTTP2:
        case CURLE_HTTP2_STREAM:
            return url_error::make(url_error::kNetworkConnectionLost, detail);
        case CURLE_UNSUPPORTED_PROTOCOL:
            return url_error::make(url_error::kUnsupportedUrl, detail);
        default:
            return url_error::make(url_error::kUnknown, detail);
    }
}

bool isRedirectStatus(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// The absolute address that a Location field names, relative to the address that answered.
std::optional<Url> resolveLocation(const Url& base, const std::string& location) {
    const auto& engine = curl();
    CURLU* handle = engine.urlNew();
    if (!handle) return std::nullopt;
    std::optional<Url> resolved;
    if (engine.urlSet(handle, CURLUPART_URL, base.string().c_str(), 0) == CURLUE_OK &&
        engine.urlSet(handle, CURLUPART_URL, location.c_str(), 0) == CURLUE_OK) {
        char* text = nullptr;
        if (engine.urlGet(handle, CURLUPART_URL, &text, 0) == CURLUE_OK && text) {
            resolved = Url::parse(text);
            engine.free(text);
        }
    }
    engine.urlCleanup(handle);
    return resolved;
}

bool sameOrigin(const Url& lhs, const Url& rhs) {
    auto port = [](const Url& url) { return url.port().value_or(url.scheme() == "https" ? 443 : 80); };
    return lhs.scheme() == rhs.scheme() && lhs.host() == rhs.host() && port(lhs) == port(rhs);
}

std::string trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

void loadHttpEngineAhead() {
    DispatchQueue::global(QualityOfService::userInitiated)->async([] { (void)httpEngine(); });
}

enum class TaskPhase { suspended, running, completed };

struct HttpTaskState {
    std::uint64_t identifier = 0;
    HttpRequest request;
    // Exactly one of the two is set: completion runs on the delegate queue, direct (a synchronous request's
    // wait) on the worker.
    HttpCompletion completion;
    std::function<void(HttpResult)> direct;
    std::shared_ptr<HttpSessionEngine> engine;
    std::atomic<TaskPhase> phase{TaskPhase::suspended};
    std::atomic<bool> cancelRequested{false};

    HttpTaskState(std::uint64_t identifierValue, HttpRequest requestValue)
        : identifier(identifierValue), request(std::move(requestValue)) {}

    // True for the one caller that moves the task to completed; it alone may deliver the result.
    bool finish() { return phase.exchange(TaskPhase::completed) != TaskPhase::completed; }
};

// The curl-multi loop of one session. It runs as one long work item on a queue with a thread of its own (never
// the shared pool, whose threads a blocked caller may hold) while transfers exist, and ends when the last one
// has finished; new work starts it again.
class HttpSessionEngine : public std::enable_shared_from_this<HttpSessionEngine> {
public:
    explicit HttpSessionEngine(const HttpSessionConfiguration& configuration)
        : additionalHeaders_(configuration.additionalHeaders),
          followRedirects_(configuration.followRedirects),
          delegateQueue_(configuration.delegateQueue ? configuration.delegateQueue
                                                     : DispatchQueue::create("platform.http.delegate")),
          workerQueue_(DispatchQueue::createWithOwnThreads("platform.http.worker")),
          onWorker_(workerQueue_) {
        if (const char* file = std::getenv("SSL_CERT_FILE"); file && *file) caInfo_ = file;
        if (const char* dir = std::getenv("SSL_CERT_DIR"); dir && *dir) caPath_ = dir;
    }

    ~HttpSessionEngine() {
        if (multi_) curl().multiCleanup(multi_);
    }

    const std::shared_ptr<DispatchQueue>& delegateQueue() const { return delegateQueue_; }

    std::shared_ptr<HttpTaskState> makeTask(HttpRequest request) {
        auto state = std::make_shared<HttpTaskState>(nextIdentifier_.fetch_add(1) + 1, std::move(request));
        state->engine = shared_from_this();
        return state;
    }

    void resume(const std::shared_ptr<HttpTaskState>& task) {
        TaskPhase expected = TaskPhase::suspended;
        if (!task->phase.compare_exchange_strong(expected, TaskPhase::running)) return;
        post(Command{task, false});
    }

    void cancel(const std::shared_ptr<HttpTaskState>& task) {
        task->cancelRequested = true;
        TaskPhase expected = TaskPhase::suspended;
        if (task->phase.compare_exchange_strong(expected, TaskPhase::completed)) {
            deliver(task, HttpResult::failure(url_error::make(url_error::kCancelled)));
            return;
        }
        if (task->phase.load() == TaskPhase::running) post(Command{task, true});
    }

    // Hands a finished task's result to its waiter. Only the caller that won finish() (or the suspended-to-
    // completed exchange) calls this, so every task is answered exactly once.
    void deliver(const std::shared_ptr<HttpTaskState>& task, HttpResult result) {
        if (task->direct) {
            auto direct = std::move(task->direct);
            direct(std::move(result));
            return;
        }
        delegateQueue_->async([completion = std::move(task->completion), result = std::move(result)]() mutable {
            if (completion) completion(std::move(result));
        });
    }

private:
    struct Command {
        std::shared_ptr<HttpTaskState> task;
        bool cancel;
    };

    // One exchange in flight, owned by the worker. A redirect reuses it with the next hop's request.
    struct Transfer {
        std::shared_ptr<HttpTaskState> task;
        HttpRequest request;
        bool followRedirects = true;
        SteadyClock::time_point deadline;
        int redirects = 0;
        CURL* easy = nullptr;
        curl_slist* headerList = nullptr;
        char errorBuffer[CURL_ERROR_SIZE] = {};
        HttpHeaders responseHeaders;
        Bytes body;
        bool bodyTooLarge = false;
        std::size_t headerFields = 0;
        std::size_t headerBytes = 0;
        bool headerTooLarge = false;

        Transfer(std::shared_ptr<HttpTaskState> taskValue, HttpRequest requestValue)
            : task(std::move(taskValue)), request(std::move(requestValue)) {}
        ~Transfer() { release(); }
        Transfer(const Transfer&) = delete;
        Transfer& operator=(const Transfer&) = delete;

        void release() {
            if (easy) curl().easyCleanup(easy);
            if (headerList) curl().slistFreeAll(headerList);
            easy = nullptr;
            headerList = nullptr;
        }
    };

    void post(Command command) {
        bool start = false;
        CURLM* multi = nullptr;
        {
            std::lock_guard lock(mutex_);
            inbox_.push_back(std::move(command));
            if (!loopRunning_) {
                loopRunning_ = true;
                start = true;
            }
            multi = multi_;
        }
        if (start) {
            workerQueue_->async([self = shared_from_this()] { self->run(); });
        } else if (multi) {
            // Without a multi handle yet, the loop has not read its inbox: it will find the command there.
            curl().multiWakeup(multi);
        }
    }

    // Loads the engine and makes the multi handle on the loop's first run; false when the engine is unavailable.
    bool ensureMulti() {
        if (multi_) return true;
        if (!httpEngine().library) return false;
        CURLM* multi = curl().multiInit();
        std::lock_guard lock(mutex_);
        multi_ = multi;
        return multi_ != nullptr;
    }

    void run() {
        onWorker_.check();
        const bool engineReady = ensureMulti();
        for (;;) {
            std::vector<Command> commands;
            {
                std::lock_guard lock(mutex_);
                commands.swap(inbox_);
                if (commands.empty() && transfers_.empty()) {
                    loopRunning_ = false;
                    return;
                }
            }
            for (auto& command : commands) {
                if (command.cancel) {
                    cancelTransfer(command.task);
                } else if (!engineReady) {
                    fail(command.task, engineUnavailable());
                } else {
                    startTransfer(command.task);
                }
            }
            if (transfers_.empty()) continue;

            const auto& engine = curl();
            int running = 0;
            engine.multiPerform(multi_, &running);
            int queued = 0;
            while (CURLMsg* message = engine.multiInfoRead(multi_, &queued)) {
                if (message->msg == CURLMSG_DONE) transferDone(message->easy_handle, message->data.result);
            }
            if (!transfers_.empty()) engine.multiPoll(multi_, nullptr, 0, 1000, nullptr);
        }
    }

    void fail(const std::shared_ptr<HttpTaskState>& task, Error error) {
        if (task->finish()) deliver(task, HttpResult::failure(std::move(error)));
    }

    static Error engineUnavailable() {
        const auto& failure = httpEngine().failure;
        return url_error::make(url_error::kUnknown,
                               failure.empty() ? "the HTTP engine (libcurl) could not set up its transfers" : failure);
    }

    void startTransfer(const std::shared_ptr<HttpTaskState>& task) {
        onWorker_.check();
        if (task->cancelRequested) {
            fail(task, url_error::make(url_error::kCancelled));
            return;
        }
        auto transfer = std::make_unique<Transfer>(task, task->request);
        transfer->followRedirects = task->request.followRedirects.value_or(followRedirects_);
        transfer->deadline = SteadyClock::now() + task->request.timeoutInterval;
        if (auto error = configure(*transfer)) {
            fail(task, std::move(*error));
            return;
        }
        transfers_.emplace(task.get(), std::move(transfer));
    }

    void cancelTransfer(const std::shared_ptr<HttpTaskState>& task) {
        onWorker_.check();
        auto it = transfers_.find(task.get());
        if (it == transfers_.end()) return;  // not started yet (it will see the flag) or already finished
        curl().multiRemoveHandle(multi_, it->second->easy);
        transfers_.erase(it);
        fail(task, url_error::make(url_error::kCancelled));
    }

    // Sets up the transfer's easy handle for its current request and adds it to the loop.
    std::optional<Error> configure(Transfer& transfer) {
        const HttpRequest& request = transfer.request;
        if (auto refusal = addressRefusal(request.url)) return refusal;

        HttpHeaders headers = request.headers;
        for (const auto& [name, value] : additionalHeaders_) {
            if (!headers.contains(name)) headers.add(name, value);
        }
        removeFramingFields(headers);
        if (auto refusal = requestRefusal(request, headers)) return refusal;

        const auto remaining =
            std::chrono::duration_cast<std::chrono::milliseconds>(transfer.deadline - SteadyClock::now());
        if (remaining.count() <= 0) return url_error::make(url_error::kTimedOut);

        transfer.release();
        transfer.responseHeaders = HttpHeaders();
        transfer.headerFields = 0;
        transfer.headerBytes = 0;
        transfer.body.clear();
        transfer.errorBuffer[0] = '\0';
        const auto& engine = curl();
        CURL* easy = engine.easyInit();
        if (!easy) return url_error::make(url_error::kUnknown, "the transfer could not be set up");
        transfer.easy = easy;

        engine.easySetopt(easy, CURLOPT_URL, request.url.string().c_str());
        engine.easySetopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
        engine.easySetopt(easy, CURLOPT_NOSIGNAL, 1L);
        // Redirects are followed here, hop by hop, so that each hop meets the address rules.
        engine.easySetopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
        engine.easySetopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
        engine.easySetopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
        if (!caInfo_.empty()) engine.easySetopt(easy, CURLOPT_CAINFO, caInfo_.c_str());
        if (!caPath_.empty()) engine.easySetopt(easy, CURLOPT_CAPATH, caPath_.c_str());
        if (isLoopbackHost(*request.url.host())) engine.easySetopt(easy, CURLOPT_NOPROXY, "*");
        engine.easySetopt(easy, CURLOPT_TIMEOUT_MS, static_cast<long>(remaining.count()));
        engine.easySetopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(remaining.count()));

        const std::string& method = request.httpMethod;
        if (method == "HEAD") {
            engine.easySetopt(easy, CURLOPT_NOBODY, 1L);
        } else if (request.httpBody) {
            engine.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.httpBody->size()));
            engine.easySetopt(easy, CURLOPT_POSTFIELDS,
                             request.httpBody->empty() ? "" : reinterpret_cast<const char*>(request.httpBody->data()));
            if (method != "POST") engine.easySetopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        } else if (method == "GET") {
            engine.easySetopt(easy, CURLOPT_HTTPGET, 1L);
        } else if (method == "POST") {
            engine.easySetopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
            engine.easySetopt(easy, CURLOPT_POSTFIELDS, "");
        } else {
            engine.easySetopt(easy, CURLOPT_CUSTOMREQUEST, method.c_str());
        }

        for (const auto& [name, value] : headers) {
            // "Name;" is how curl is told to send a field with an empty value.
            const std::string line = value.empty() ? name + ";" : name + ": " + value;
            transfer.headerList = engine.slistAppend(transfer.headerList, line.c_str());
        }
        if (!headers.contains("Expect")) transfer.headerList = engine.slistAppend(transfer.headerList, "Expect:");
        engine.easySetopt(easy, CURLOPT_HTTPHEADER, transfer.headerList);
        if (!headers.contains("Accept-Encoding")) engine.easySetopt(easy, CURLOPT_ACCEPT_ENCODING, "");

        engine.easySetopt(easy, CURLOPT_HEADERFUNCTION, &HttpSessionEngine::onHeader);
        engine.easySetopt(easy, CURLOPT_HEADERDATA, &transfer);
        engine.easySetopt(easy, CURLOPT_WRITEFUNCTION, &HttpSessionEngine::onBody);
        engine.easySetopt(easy, CURLOPT_WRITEDATA, &transfer);
        engine.easySetopt(easy, CURLOPT_ERRORBUFFER, transfer.errorBuffer);
        engine.easySetopt(easy, CURLOPT_PRIVATE, &transfer);

        if (engine.multiAddHandle(multi_, easy) != CURLM_OK) {
            return url_error::make(url_error::kUnknown, "the transfer could not be started");
        }
        return std::nullopt;
    }

    static std::size_t onHeader(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        transfer->headerBytes += length;
        if (++transfer->headerFields > kMaximumHeaderFields || transfer->headerBytes > kMaximumHeaderBytes) {
            transfer->headerTooLarge = true;
            return 0;  // ends the transfer with a write error
        }
        std::string_view line(buffer, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
        if (line.starts_with("HTTP/")) {
            // A new status line (after an interim 1xx answer): the fields so far belong to that one.
            transfer->responseHeaders = HttpHeaders();
        } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
            transfer->responseHeaders.add(line.substr(0, colon), trim(line.substr(colon + 1)));
        }
        return length;
    }

    static std::size_t onBody(char* buffer, std::size_t size, std::size_t count, void* user) {
        auto* transfer = static_cast<Transfer*>(user);
        const std::size_t length = size * count;
        const auto& limit = transfer->request.maximumBodySize;
        if (limit && transfer->body.size() + length > *limit) {
            transfer->bodyTooLarge = true;
            return 0;  // ends the transfer with a write error
        }
        transfer->body.insert(transfer->body.end(), buffer, buffer + length);
        return length;
    }

    void transferDone(CURL* easy, CURLcode code) {
        onWorker_.check();
        Transfer* raw = nullptr;
        const auto& engine = curl();
        engine.easyGetinfo(easy, CURLINFO_PRIVATE, reinterpret_cast<char**>(&raw));
        auto it = transfers_.find(raw ? raw->task.get() : nullptr);
        if (it == transfers_.end()) return;
        Transfer& transfer = *it->second;
        engine.multiRemoveHandle(multi_, easy);

        std::optional<HttpResult> result;
        if (transfer.headerTooLarge) {
            result =
                HttpResult::failure(url_error::make(url_error::kBadServerResponse, "the header section is too large"));
        } else if (transfer.bodyTooLarge) {
            result = HttpResult::failure(url_error::make(url_error::kDataLengthExceedsMaximum));
        } else if (code != CURLE_OK) {
            long osErrno = 0;
            engine.easyGetinfo(easy, CURLINFO_OS_ERRNO, &osErrno);
            result = HttpResult::failure(transportError(code, osErrno, transfer.errorBuffer));
        } else {
            long status = 0;
            engine.easyGetinfo(easy, CURLINFO_RESPONSE_CODE, &status);
            if (auto redirected = followRedirect(transfer, status)) {
                if (redirected->isSuccess()) return;  // the next hop is under way
                result = HttpResult::failure(redirected->error());
            } else {
                result =
                    HttpResult::success(HttpResponse{transfer.request.url, static_cast<int>(status),
                                                     std::move(transfer.responseHeaders), std::move(transfer.body)});
            }
        }
        auto task = transfer.task;
        transfers_.erase(it);
        if (task->finish()) deliver(task, std::move(*result));
    }

    // Starts the next hop when the answer is a redirect that this transfer follows. No value: the answer is the
    // response. A success: the next hop runs. A failure: the redirect may not be followed.
    std::optional<Result<void, Error>> followRedirect(Transfer& transfer, long status) {
        if (!transfer.followRedirects || !isRedirectStatus(status)) return std::nullopt;
        const auto location = transfer.responseHeaders.value("Location");
        if (!location) return std::nullopt;
        auto target = resolveLocation(transfer.request.url, *location);
        if (!target) return std::nullopt;
        if (++transfer.redirects > kMaximumRedirects) {
            return Result<void, Error>::failure(url_error::make(url_error::kHttpTooManyRedirects));
        }

        HttpRequest next = transfer.request;
        next.url = *target;
        const bool becomesGet = (status == 303 && next.httpMethod != "HEAD") ||
                                ((status == 301 || status == 302) && next.httpMethod == "POST");
        if (becomesGet) {
            next.httpMethod = "GET";
            next.httpBody.reset();
            next.headers.remove("Content-Type");
            next.headers.remove("Content-Length");
        }
        // Credentials meant for one origin are not handed to another.
        if (!sameOrigin(transfer.request.url, next.url)) {
            for (const char* credential : {"Authorization", "Proxy-Authorization", "Cookie"}) {
                next.headers.remove(credential);
            }
        }
        transfer.request = std::move(next);
        if (auto error = configure(transfer)) return Result<void, Error>::failure(std::move(*error));
        return Result<void, Error>::success();
    }

    HttpHeaders additionalHeaders_;
    bool followRedirects_;
    std::shared_ptr<DispatchQueue> delegateQueue_;
    std::shared_ptr<DispatchQueue> workerQueue_;
    // The transfers and the multi handle belong to the worker queue's loop.
    const SequenceChecker onWorker_;
    std::string caInfo_;
    std::string caPath_;
    CURLM* multi_ = nullptr;  // made by the worker's first loop; guarded by mutex_ where read from elsewhere
    std::atomic<std::uint64_t> nextIdentifier_{0};

    std::mutex mutex_;
    std::vector<Command> inbox_;  // guarded by mutex_
    bool loopRunning_ = false;    // guarded by mutex_
    // Worker only.
    std::map<const HttpTaskState*, std::unique_ptr<Transfer>> transfers_;
};

void HttpDataTask::resume() {
    state_->engine->resume(state_);
}

void HttpDataTask::cancel() {
    state_->engine->cancel(state_);
}

const HttpRequest& HttpDataTask::originalRequest() const {
    return state_->request;
}

std::uint64_t HttpDataTask::taskIdentifier() const {
    return state_->identifier;
}

HttpSession::HttpSession(PrivateTag, HttpSessionConfiguration configuration)
    : configuration_(std::move(configuration)), engine_(std::make_shared<HttpSessionEngine>(configuration_)) {
    if (!configuration_.delegateQueue) configuration_.delegateQueue = engine_->delegateQueue();
}

HttpSession::~HttpSession() = default;

std::shared_ptr<HttpSession> HttpSession::create(HttpSessionConfiguration configuration) {
    return std::make_shared<HttpSession>(PrivateTag{}, std::move(configuration));
}

std::shared_ptr<HttpSession> HttpSession::shared() {
    static const auto& session = platform::neverDestroyed(std::shared_ptr<HttpSession>(create()));
    return session;
}

std::shared_ptr<HttpDataTask> HttpSession::dataTask(HttpRequest request, HttpCompletion completion) {
    auto state = engine_->makeTask(std::move(request));
    state->completion = std::move(completion);
    return std::make_shared<HttpDataTask>(std::move(state));
}

HttpResult HttpSession::sendSynchronously(HttpRequest request) {
    assertNetworkWaitAllowed();
    if (engine_->delegateQueue()->isCurrent()) {
        return HttpResult::failure(url_error::make(
            url_error::kUnknown, "a synchronous request cannot wait on its own session's completion queue"));
    }
    auto promise = std::make_shared<std::promise<HttpResult>>();
    auto future = promise->get_future();
    auto state = engine_->makeTask(std::move(request));
    state->direct = [promise](HttpResult result) { promise->set_value(std::move(result)); };
    engine_->resume(state);
    return future.get();
}

}  // namespace platform
