// The ACP seat under a flood of answer chunks: 100,000 "agent_message_chunk" updates of 10
// characters from the fake SDK agent, read by the seat, against the same agent writing the same
// lines into `cat > /dev/null`. While the flood arrives a second thread asks the seat's status
// as the page's polling does; its p50 and p99 are printed.
//
//   acp_flood_bench [chunks] [rounds]     (run from build-test/bench/, needs node_modules)
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <future>
#include <thread>

#include "acp/acp_seat.h"
#include "bench.h"
#include "platform/child_group.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

const std::string kAgent = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/acp_agent.mjs";

json launch(long chunks, bool exit_after) {
  json env = {{"FAKE_ACP_SCENARIO", "flood=" + std::to_string(chunks) + (exit_after ? ",exit-after-turn" : "")},
              {"NODE_PATH", std::string(VANTREL_SOURCE_DIR) + "/node_modules"}};
  return json{{"command", "node"}, {"args", {kAgent}}, {"env", env}, {"cwd", "/tmp"}};
}

std::vector<double> status_ms;

double seat_round(long chunks, const std::shared_ptr<platform::ChildGroup>& group) {
  acp::AcpSeat seat;
  return bench::time_ms([&] {
    std::promise<json> p;
    seat.start(
        launch(chunks, false), group, [] { return Result<std::string, std::string>(std::string("/tmp")); },
        [&](json j) { p.set_value(std::move(j)); });
    if (p.get_future().get()["ok"] != true) std::abort();
    seat.prompt(json{{"text", "go"}}, {});
    std::atomic<bool> done{false};
    std::thread poller([&] {
      while (!done) {
        status_ms.push_back(bench::time_ms([&] { seat.status(); }));
        std::this_thread::sleep_for(1ms);
      }
    });
    for (;;) {
      json st = seat.status();
      if (st["stopReason"] == "end_turn") break;
      std::this_thread::sleep_for(2ms);
    }
    done = true;
    poller.join();
    seat.stop();
  });
}

// The same agent and the same lines, written into `cat > /dev/null`.
double cat_round(long chunks) {
  const std::string frames =
      R"({"jsonrpc":"2.0","id":0,"method":"initialize","params":{"protocolVersion":1}})"
      "\n"
      R"({"jsonrpc":"2.0","id":1,"method":"session/new","params":{"cwd":"/tmp","mcpServers":[]}})"
      "\n"
      R"({"jsonrpc":"2.0","id":2,"method":"session/prompt","params":{"sessionId":"sess-1","prompt":[{"type":"text","text":"go"}]}})"
      "\n";
  return bench::time_ms([&] {
    int in[2];
    if (::pipe(in) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
      ::dup2(in[0], 0);
      ::close(in[0]), ::close(in[1]);
      ::setenv("FAKE_ACP_SCENARIO", ("flood=" + std::to_string(chunks) + ",exit-after-turn").c_str(), 1);
      ::setenv("NODE_PATH", (std::string(VANTREL_SOURCE_DIR) + "/node_modules").c_str(), 1);
      const std::string cmd = "node '" + kAgent + "' | cat > /dev/null";
      ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(in[0]);
    if (::write(in[1], frames.data(), frames.size()) < 0) std::abort();
    int st = 0;
    ::waitpid(pid, &st, 0);
    ::close(in[1]);
  });
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(p * (v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  const long chunks = argc > 1 ? std::atol(argv[1]) : 100000;
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
  auto group = platform::ChildGroup::start(VANTREL_EXE);  // the app is the keeper of its agents
  auto figures = bench::interleave(rounds, {
                                               {"seat", [&](int) { return seat_round(chunks, group); }},
                                               {"cat", [&](int) { return cat_round(chunks); }},
                                           });
  bench::print_table("ACP flood: " + std::to_string(chunks) + " chunks of 10 characters",
                     {{"seat reads the flood", figures[0], figures[1]}});
  std::printf("acp_status while the flood arrives: %zu calls, p50 %.3f ms, p99 %.3f ms, max %.3f ms\n",
              status_ms.size(), percentile(status_ms, 0.5), percentile(status_ms, 0.99), percentile(status_ms, 1.0));
  return 0;
}
