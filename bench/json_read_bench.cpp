// Reads JSON files with the app's reader and prints the median time of each, in milliseconds:
// parse_json (boards on every save, files), the verifier of board files, and the window's
// reading of a page call. Driven by bench/json_read.bench.mjs, which measures Python's json.loads
// on the same bytes in the same run.
//
//   json_read_bench ROUNDS FILE...
// One line per file: "FILE parse_json MS verify_board MS page_call MS".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "board_identity.h"
#include "json_text.h"
#include "shell/envelope.h"

using namespace vantrel;
using Clock = std::chrono::steady_clock;

namespace {

double median_ms(int rounds, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < rounds; ++i) {
    const auto start = Clock::now();
    if (!run()) return -1;
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: json_read_bench ROUNDS FILE...\n");
    return 2;
  }
  const int rounds = std::max(1, std::atoi(argv[1]));
  for (int i = 2; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    std::stringstream buf;
    buf << in.rdbuf();
    const std::string text = buf.str();
    const double parse = median_ms(rounds, [&] { return parse_json(text).ok(); });
    const double verify = median_ms(rounds, [&] { return verify_board_text(text).kind != FileVerdict::Kind::Bad; });
    const std::string call = "{\"name\":\"build_stamp\",\"args\":" + text + "}";
    const double page_call = median_ms(rounds, [&] { return shell::parse_page_call(call).ok(); });
    std::printf("%s parse_json %.2f verify_board %.2f page_call %.2f\n", argv[i], parse, verify, page_call);
  }
  return 0;
}
