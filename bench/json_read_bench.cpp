// The app's JSON reader, timed one read at a time for bench/json_read.bench.mjs, which takes turns
// between it and Python's json.loads on the same bytes, round by round.
//
//   json_read_bench        then, on standard input, one file name a line
// For each line, one read of that file (kept in memory after its first line) by each reader, in
// milliseconds, on one line: "parse_json MS verify_board MS page_call MS" (verify_board is -1
// when the file is not a board). parse_json reads boards on every save and files; the verifier
// checks board files; page_call is the window's reading of a page call of that size.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>

#include "bench.h"
#include "common/json_text.h"
#include "shell/envelope.h"
#include "storage/board_identity.h"

using namespace vantrel;

int main() {
  std::map<std::string, std::string> texts;
  for (std::string file; std::getline(std::cin, file);) {
    auto known = texts.find(file);
    if (known == texts.end()) {
      std::ifstream in(file, std::ios::binary);
      std::stringstream buf;
      buf << in.rdbuf();
      known = texts.emplace(file, buf.str()).first;
    }
    const std::string& text = known->second;
    const std::string call = "{\"name\":\"build_stamp\",\"args\":" + text + "}";
    bool parsed = false, board = false, called = false;
    const double parse = bench::time_ms([&] { parsed = parse_json(text).ok(); });
    const double verify = bench::time_ms([&] { board = verify_board_text(text).kind != FileVerdict::Kind::Bad; });
    const double page_call = bench::time_ms([&] { called = shell::parse_page_call(call).ok(); });
    if (!parsed || !called) {
      std::fprintf(stderr, "json_read_bench: %s did not read\n", file.c_str());
      return 1;
    }
    std::printf("parse_json %.3f verify_board %.3f page_call %.3f\n", parse, board ? verify : -1.0, page_call);
    std::fflush(stdout);
  }
  return 0;
}
