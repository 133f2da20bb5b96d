// Gatewick from start to its first answer, as a browser sees it: the process is started with the extension's
// origin, one request frame goes in, and the clock stops when the answer frame has been read (then the input is
// closed and the process reaped). Three rows: the bare frame-echo host (the floor: starting a process and
// echoing one frame), gatewick declining a request without a challenge, and gatewick answering a challenge with a
// signed token for an account enrolled at the fake org in a private home. Two more rows send a run of frames that
// are no request: gatewick declines each as it reads it, the echo host echoes each.
#include <benchmark/benchmark.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "Authenticator/Gatewick/NativeMessaging.h"
#include "Authenticator/Tests/Support/EnrolledHome.h"
#include "SideBySide.h"

extern char** environ;

namespace {

using Json = nlohmann::json;

constexpr const char* kOrigin = "chrome-extension://abcdefghijklmnopabcdefghijklmnop/";

// The host started with pipes for its standard streams (its standard error to /dev/null); the stream of frames in
// (from a thread of its own: it may be larger than a pipe holds), the first `count` answers out.
std::vector<std::string> answersTo(const char* host, const std::string& stream, std::size_t count) {
    int input[2], output[2];
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    char* arguments[] = {const_cast<char*>(host), const_cast<char*>(kOrigin), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, host, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (spawned != 0) throw std::runtime_error("cannot start the host");
    bool written = true;
    std::thread browser([&] {
        std::size_t done = 0;
        while (done < stream.size()) {
            const auto wrote = ::write(input[1], stream.data() + done, stream.size() - done);
            if (wrote <= 0) {
                written = false;
                return;
            }
            done += static_cast<std::size_t>(wrote);
        }
    });
    quarnel::FrameReader reader(output[0]);
    std::vector<std::string> answers;
    while (answers.size() < count) {
        auto answer = reader.next();
        if (!std::holds_alternative<quarnel::FrameText>(answer)) break;
        answers.push_back(std::move(std::get<quarnel::FrameText>(answer).text));
    }
    browser.join();
    ::close(input[1]);
    ::close(output[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!written || answers.size() < count) throw std::runtime_error("not every answer came");
    return answers;
}

std::string firstAnswer(const char* host, const std::string& request) {
    return answersTo(host, quarnel::encodeFrame(request), 1).front();
}

// A private home with an account enrolled at the fake org, and a challenge the org minted for it.
struct EnrolledHome : quarnel::testing::EnrolledHome {
    std::string challenge = mint()["token"].get<std::string>();

    std::string request(bool withChallenge) const {
        Json headers = Json::array();
        if (withChallenge) {
            headers.push_back({"WWW-Authenticate", R"(VelkDeviceJWT realm="Velk Device")"});
            headers.push_back({"challengeRequest", challenge});
        }
        return Json{{"id", 1}, {"url", org->base() + "/app/sso"}, {"headers", headers}, {"operation", ""}}.dump();
    }
};

EnrolledHome& enrolledHome() {
    static EnrolledHome home;
    return home;
}

void GatewickStartToFirstAnswer_EchoHost(benchmark::State& state) {
    const std::string request = R"({"id":1,"url":"https://org.example.test/app/sso","headers":[]})";
    for (auto _ : state) benchmark::DoNotOptimize(firstAnswer(GATEWICK_ECHO_HOST_PATH, request));
}
BENCHMARK(GatewickStartToFirstAnswer_EchoHost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void GatewickStartToFirstAnswer_Decline(benchmark::State& state) {
    const auto request = enrolledHome().request(false);
    for (auto _ : state) {
        if (Json::parse(firstAnswer(GATEWICK_PATH, request))["answer"] != "decline") state.SkipWithError("not declined");
    }
}
BENCHMARK(GatewickStartToFirstAnswer_Decline)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void GatewickStartToFirstAnswer_SignedAnswer(benchmark::State& state) {
    const auto request = enrolledHome().request(true);
    for (auto _ : state) {
        if (Json::parse(firstAnswer(GATEWICK_PATH, request))["answer"] != "headers") state.SkipWithError("not signed");
    }
}
BENCHMARK(GatewickStartToFirstAnswer_SignedAnswer)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

// The same starts side by side with the echo host's, alternated start by start, against the issue's goals.
void gatewickBesideEchoHost(benchmark::State& state, bool withChallenge, const char* expectedAnswer, double goal) {
    const auto request = enrolledHome().request(withChallenge);
    const std::string echoed = R"({"id":1,"url":"https://org.example.test/app/sso","headers":[]})";
    bool answered = true;
    quarnel::benchmarks::runSideBySide(
        state, {.rounds = 61, .callsPerRound = 1, .goal = goal},
        [&](int calls) {
            for (int i = 0; i < calls; ++i) {
                answered = answered && Json::parse(firstAnswer(GATEWICK_PATH, request))["answer"] == expectedAnswer;
            }
        },
        [&](int calls) {
            for (int i = 0; i < calls; ++i) benchmark::DoNotOptimize(firstAnswer(GATEWICK_ECHO_HOST_PATH, echoed));
        });
    if (!answered) state.SkipWithError("unexpected answer");
}

void GatewickDecline_BesideEchoHost(benchmark::State& state) {
    gatewickBesideEchoHost(state, false, "decline", 2.0);
}
QUARNEL_SIDE_BY_SIDE(GatewickDecline_BesideEchoHost);

void GatewickSignedAnswer_BesideEchoHost(benchmark::State& state) {
    gatewickBesideEchoHost(state, true, "headers", 3.0);
}
QUARNEL_SIDE_BY_SIDE(GatewickSignedAnswer_BesideEchoHost);

// A run of frames that are no request (half no JSON object, half without a URL), answered one by one.
constexpr std::size_t kJunkFrames = 2000;

std::string junkStream() {
    std::string stream;
    for (std::size_t i = 0; i < kJunkFrames; ++i) {
        stream += quarnel::encodeFrame(i % 2 ? "[1,2]" : R"({"id":7,"url":"not a url","headers":[]})");
    }
    return stream;
}

void GatewickJunkFrames_EchoHost(benchmark::State& state) {
    const auto stream = junkStream();
    for (auto _ : state) benchmark::DoNotOptimize(answersTo(GATEWICK_ECHO_HOST_PATH, stream, kJunkFrames));
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(kJunkFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(GatewickJunkFrames_EchoHost)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

void GatewickJunkFrames_Declined(benchmark::State& state) {
    const auto stream = junkStream();
    for (auto _ : state) {
        const auto answers = answersTo(GATEWICK_PATH, stream, kJunkFrames);
        if (std::any_of(answers.begin(), answers.end(),
                        [](const auto& answer) { return Json::parse(answer)["answer"] != "decline"; })) {
            state.SkipWithError("not declined");
        }
    }
    state.counters["frames_per_second"] =
        benchmark::Counter(static_cast<double>(kJunkFrames), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(GatewickJunkFrames_Declined)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace
