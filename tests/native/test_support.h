#pragma once
// Helpers shared by the native tests: scratch folders, a fake host, runs in a fresh process.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "commands/dispatch.h"
#include "host/app.h"

namespace vt {

using vantrel::json;

// One folder for all scratch folders of this process and of the processes it starts for
// checks; the process that made it removes it when it exits.
inline const std::string& scratch_root() {
  static const std::string root = [] {
    if (const char* inherited = std::getenv("VT_SCRATCH_ROOT"); inherited && *inherited) return std::string(inherited);
    const char* base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vantrel-test-XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (!::mkdtemp(buf.data())) std::abort();
    std::string made = buf.data();
    ::setenv("VT_SCRATCH_ROOT", made.c_str(), 1);
    // The native tests end by quick_exit, the shell's tests by exit: either removes it.
    static constexpr auto remove = [] {
      std::error_code ec;
      std::filesystem::remove_all(std::getenv("VT_SCRATCH_ROOT"), ec);
    };
    std::atexit(remove);
    std::at_quick_exit(remove);
    return made;
  }();
  return root;
}

// A fresh scratch folder.
inline std::string scratch_dir() {
  std::string tmpl = scratch_root() + "/d-XXXXXX";
  std::vector<char> buf(tmpl.begin(), tmpl.end());
  buf.push_back('\0');
  if (!::mkdtemp(buf.data())) std::abort();
  return buf.data();
}

// A scratch folder shared by a test and the fresh process it starts for a check (which runs
// the test body again up to that check): the test makes it, the child finds it in the
// environment under a name made from the test's name.
inline std::string shared_scratch_dir() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string key = std::string("VT_SCRATCH_") + info->test_suite_name() + "_" + info->name();
  for (char& c : key)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  if (const char* v = std::getenv(key.c_str()); v && *v) return v;
  std::string dir = scratch_dir();
  ::setenv(key.c_str(), dir.c_str(), 1);
  return dir;
}

inline std::string read_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

inline void write_text(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

inline bool exists(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

inline bool is_dir(const std::string& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

inline std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::string line;
  std::istringstream in(text);
  while (std::getline(in, line)) out.push_back(line);
  return out;
}

// Sets an environment variable for the life of the object (unset: nullopt).
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value)
      ::setenv(name, value->c_str(), 1);
    else
      ::unsetenv(name);
  }
  ~ScopedEnv() {
    if (old_)
      ::setenv(name_, old_->c_str(), 1);
    else
      ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// A host without a window: records events and exit requests.
class FakeApp : public vantrel::AppHandle {
 public:
  bool emit_ok = true;

  bool emit(std::string_view event, const json& payload) override {
    std::lock_guard<std::mutex> lock(mu_);
    events_.emplace_back(std::string(event), payload);
    return emit_ok;
  }
  bool eval_in_page(const std::string&) override { return false; }
  void post_to_main(std::function<void()> fn) override { fn(); }
  void exit_application(int code) override {
    std::lock_guard<std::mutex> lock(mu_);
    exits_.push_back(code);
    cv_.notify_all();
  }
  bool restore_main_window() override {
    ++restores;
    return true;
  }
  void* main_window_handle() override { return nullptr; }

  std::vector<std::pair<std::string, json>> events() {
    std::lock_guard<std::mutex> lock(mu_);
    return events_;
  }
  std::vector<int> exits() {
    std::lock_guard<std::mutex> lock(mu_);
    return exits_;
  }
  // Waits until at least `n` exit requests arrived, or the time is up.
  bool wait_exits(std::size_t n, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return exits_.size() >= n; });
  }

  int restores = 0;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::string, json>> events_;
  std::vector<int> exits_;
};

// Dispatches a call and waits for its answer (task commands answer from a worker).
struct Call {
  bool handled = false;
  std::optional<vantrel::Answer> answer;
};
inline Call call(vantrel::AppHandle& app, const std::string& name, const json& args = json::object(),
                 std::chrono::milliseconds limit = std::chrono::seconds(5)) {
  auto mu = std::make_shared<std::mutex>();
  auto cv = std::make_shared<std::condition_variable>();
  auto slot = std::make_shared<std::optional<vantrel::Answer>>();
  Call c;
  c.handled = vantrel::dispatch_command(app, name, args, [=](vantrel::Answer a) {
    std::lock_guard<std::mutex> lock(*mu);
    *slot = std::move(a);
    cv->notify_all();
  });
  std::unique_lock<std::mutex> lock(*mu);
  cv->wait_for(lock, limit, [&] { return slot->has_value(); });
  c.answer = *slot;
  return c;
}

// Runs `body` in a new process started from this test binary (so process-wide state such as
// the runtime lock and the shell log starts empty) and fails the test with whatever `body`
// answered when that was not empty.
#define VT_IN_FRESH_PROCESS(...)                                               \
  do {                                                                         \
    GTEST_FLAG_SET(death_test_style, "threadsafe");                            \
    (void)vt::scratch_root(); /* made here, so the child's folders are ours */ \
    EXPECT_EXIT(                                                               \
        {                                                                      \
          std::string vt_problem_ = (__VA_ARGS__)();                           \
          if (!vt_problem_.empty()) {                                          \
            std::fprintf(stderr, "PROBLEM: %s\n", vt_problem_.c_str());        \
            std::fflush(stderr);                                               \
            ::_exit(1);                                                        \
          }                                                                    \
          std::fflush(stderr);                                                 \
          ::_exit(0);                                                          \
        },                                                                     \
        ::testing::ExitedWithCode(0), "");                                     \
  } while (0)

// Collects problems inside a fresh-process body.
struct Problems {
  std::string text;
  void check(bool ok, const std::string& what) {
    if (!ok) text += what + "\n";
  }
  template <class A, class B>
  void equal(const A& got, const B& want, const std::string& what) {
    if (!(got == want)) {
      std::ostringstream s;
      s << what << ": got [" << got << "] want [" << want << "]";
      text += s.str() + "\n";
    }
  }
};

// This process's children that ended and were never waited for (shown as "defunct").
inline std::vector<int> defunct_children() {
  std::vector<int> out;
  for (const auto& e : std::filesystem::directory_iterator("/proc")) {
    const std::string name = e.path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(e.path() / "stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // "pid (comm) state ppid ...": the name may hold blanks and brackets, so read after the last ')'.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    int ppid = 0;
    rest >> state >> ppid;
    if (state == 'Z' && ppid == ::getpid()) out.push_back(std::stoi(name));
  }
  return out;
}

// A valid ONNX model of one Identity node and no metadata: a file the speech library parses and
// then cannot use as any model of its own (it crashes or exits on it). Written out in the
// format's protocol buffer encoding, so no tool is needed to make it.
inline std::string onnx_of_another_kind() {
  const auto varint = [](std::uint64_t n) {
    std::string out;
    do {
      const unsigned char b = n & 0x7f;
      n >>= 7;
      out += static_cast<char>(n ? b | 0x80 : b);
    } while (n);
    return out;
  };
  const auto number = [&](int field, std::uint64_t v) { return varint(static_cast<unsigned>(field) << 3) + varint(v); };
  const auto bytes = [&](int field, const std::string& v) {
    return varint((static_cast<unsigned>(field) << 3) | 2) + varint(v.size()) + v;
  };
  const std::string shape = bytes(1, number(1, 1));                   // one dimension of 1
  const std::string type = bytes(1, number(1, 1) + bytes(2, shape));  // a float tensor
  const std::string node = bytes(1, "x") + bytes(2, "y") + bytes(3, "n") + bytes(4, "Identity");
  const std::string graph = bytes(1, node) + bytes(2, "g") + bytes(11, bytes(1, "x") + bytes(2, type)) +
                            bytes(12, bytes(1, "y") + bytes(2, type));
  return number(1, 8) + bytes(2, "t") + bytes(7, graph) + bytes(8, bytes(1, "") + number(2, 13));
}

}  // namespace vt
