// Test builds only: a desktop driven by a script of answers, so process tests can run dialogs
// and the fatal start-up box without anyone at the screen.
#include "platform/desktop.h"

#ifdef VANTREL_TEST_BUILD

#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>

#include "common/json_read.h"
#include "platform/files.h"

namespace vantrel::platform {

namespace {

constexpr std::uint64_t kScriptMaxBytes = 1 << 20;

// Builds the whole message first and writes it in one call, which keeps its lines together. The
// text "a\n" gives two prefixed lines after the heading, "a" and an empty one, because the loop
// still runs when start equals the size; an empty text gives the heading alone.
void say(const std::string& what, const std::string& text) {
  std::string out = std::string(kScriptedPrefix) + what + "\n";
  std::size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out += kScriptedPrefix + text.substr(start, end - start) + "\n";
    start = end + 1;
  }
  std::fputs(out.c_str(), stderr);
  std::fflush(stderr);
}

class ScriptedDesktop final : public Desktop {
 public:
  explicit ScriptedDesktop(std::vector<std::optional<std::string>> answers)
      : answers_(answers.begin(), answers.end()) {}

  void error_box(const std::string& caption, const std::string& text) override {
    say("error box \"" + caption + "\" dismissed:", text);
  }
  std::optional<std::string> open_file(const DialogRequest& r) override { return next("open file", r); }
  std::optional<std::string> save_file(const DialogRequest& r) override { return next("save file", r); }
  std::optional<std::string> choose_folder(const DialogRequest& r) override { return next("choose folder", r); }
  bool show_item(const std::string& path) override {
    say("show item:", path);
    return true;
  }
  bool open_folder(const std::string& path) override {
    say("open folder:", path);
    return true;
  }

 private:
  // All three dialog kinds draw from one queue, so a script lists its answers in the order the
  // dialogs open, whatever their kind. The lock is held while printing too, which keeps the
  // printed order equal to the order in which answers were taken.
  std::optional<std::string> next(const char* kind, const DialogRequest& r) {
    std::lock_guard<std::mutex> lock(mu_);
    const std::string shown = std::string(kind) + " \"" + r.title + "\" in \"" + r.start_dir + "\": ";
    if (answers_.empty()) {
      say(shown + "closed (the script has no answers left)", "");
      return std::nullopt;
    }
    std::optional<std::string> a = answers_.front();
    answers_.pop_front();
    say(shown + (a ? "answered " + *a : std::string("closed")), "");
    return a;
  }

  std::mutex mu_;
  std::deque<std::optional<std::string>> answers_;
};

std::unique_ptr<Desktop> load_from_env() {
  const char* file = std::getenv("VANTREL_TEST_DIALOGS");
  if (!file || !*file) return nullptr;
  std::vector<std::optional<std::string>> answers;
  auto text = files().read_file(file, kScriptMaxBytes);
  std::optional<json> list = text ? parse_json_capped(text.value(), 4) : std::nullopt;
  if (!list || !list->is_array()) {
    // An unreadable or malformed script still yields a scripted desktop, only with no answers:
    // every dialog then closes at once instead of a real one waiting for a person.
    say(std::string("VANTREL_TEST_DIALOGS names no JSON list of answers: ") + file, "");
  } else {
    for (const json& a : *list) {
      if (a.is_string())
        answers.emplace_back(a.get<std::string>());
      else
        answers.emplace_back(std::nullopt);
    }
  }
  return make_scripted_desktop(std::move(answers));
}

}  // namespace

std::unique_ptr<Desktop> make_scripted_desktop(std::vector<std::optional<std::string>> answers) {
  return std::make_unique<ScriptedDesktop>(std::move(answers));
}

Desktop* scripted_desktop_from_env() {
  // Made once, even when several threads call first together, and never deleted, so a late caller
  // during exit still finds it. An unset variable is remembered as null too; setting it later
  // changes nothing.
  static std::unique_ptr<Desktop>* scripted = new std::unique_ptr<Desktop>(load_from_env());
  return scripted->get();
}

}  // namespace vantrel::platform

#endif  // VANTREL_TEST_BUILD
