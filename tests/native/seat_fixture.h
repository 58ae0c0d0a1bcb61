/*
 * Builds a whole seat environment in a scratch folder and lets a test drive it by command name.
 * The SeatRig constructor changes the environment, links the fakes, then registers the bridge, the
 * door and a media host with the fake page; call() and connect() go through the dispatcher from
 * there. Requests that reach the page are kept in a list under a mutex, which page_calls() and
 * cards_added() read back. Pending sends a command without waiting, for tests that must act before
 * its answer arrives.
 */
#pragma once
// A resident seat with everything around it: our fake agent programs first on PATH, a door
// served in this process with a fake board page that grants the board tools and answers
// add_node, the app's own executable as the seat's stdio bridge, and a scratch home.
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "door_fixture.h"
#include "media/media.h"
#include "media/media_store.h"
#include "seats/resident_bridge.h"
#include "seats/seat_cli_cache.h"
#include "seats/seat_timings.h"

namespace vt {

inline vantrel::SeatTimings quick_seat_timings() {
  vantrel::SeatTimings t;
  t.probe = std::chrono::milliseconds(5000);  // node starting on a busy machine
  t.tools_wait = std::chrono::milliseconds(15000);
  t.codex_initialize = std::chrono::milliseconds(15000);
  t.codex_thread_start = std::chrono::milliseconds(15000);
  return t;
}

// A line that does not parse is left out, so a half-written last line does no harm, and an index
// in the result need not be the line's number in the file.
inline std::vector<json> jsonl(const std::string& path) {
  std::vector<json> out;
  for (const std::string& line : lines_of(read_text(path)))
    if (auto j = vantrel::parse_json_capped(line)) out.push_back(*j);
  return out;
}

// A zombie counts as gone: it has exited and only waits to be reaped. Its stat line reads like
// "4242 (node) Z 1", where the state letter follows the closing bracket of the name.
inline bool process_gone(pid_t pid) {
  const std::string stat = read_text("/proc/" + std::to_string(pid) + "/stat");
  return stat.empty() || stat.find(") Z") != std::string::npos;
}

// Members are built in the order they are declared, so root_ comes first: the environment values
// are made from it. The page's callback holds this, so a rig must stay where it was built.
class SeatRig {
 public:
  // The scratch bin folder goes in front of the old PATH, and the variables given nullopt are
  // unset, so that settings of the machine running the tests do not reach the seat.
  explicit SeatRig(vantrel::SeatTimings timings = quick_seat_timings())
      : root_(scratch_dir()),
        path_("PATH", root_ + "/bin:" + std::string(std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin")),
        home_("HOME", root_ + "/home"),
        base_("LOCALAPPDATA", root_ + "/base"),
        records_("FAKE_SEAT_DIR", root_ + "/records"),
        xdg_("XDG_DATA_HOME", std::nullopt),
        npm_("NPM_CONFIG_PREFIX", std::nullopt),
        codex_home_("CODEX_HOME", std::nullopt),
        claude_cli_("VANTREL_CLAUDE_CLI", std::nullopt),
        codex_cli_("VANTREL_CODEX_CLI", std::nullopt),
        cursor_cli_("VANTREL_CURSOR_CLI", std::nullopt),
        claude_config_("CLAUDE_CONFIG_DIR", std::nullopt),
        anthropic_model_("ANTHROPIC_MODEL", std::nullopt),
        effort_level_("CLAUDE_CODE_EFFORT_LEVEL", std::nullopt),
        fast_off_("CLAUDE_CODE_DISABLE_FAST_MODE", std::nullopt) {
    for (const char* d : {"/bin", "/home", "/base", "/records"}) ::mkdir((root_ + d).c_str(), 0755);
    install("claude", "fake_claude.js");
    install("codex", "fake_codex.js");
    install("cursor-agent", "fake_cursor.js");
    vantrel::set_seat_timings(timings);
    // A lookup kept from an earlier rig could name a program in that rig's scratch folder.
    for (auto kind : {vantrel::SeatKind::Claude, vantrel::SeatKind::Codex}) vantrel::forget_seat_cli(kind);
    bridge = std::make_shared<vantrel::SeatBridge>();
    bridge->group = vantrel::platform::ChildGroup::start(VANTREL_EXE);
    bridge->kill_on_close = true;
    bridge->own_program = VANTREL_EXE;
    app().manage<vantrel::SeatBridge>(bridge);
    app().manage<DoorState>(server.page.door);
    app().manage<vantrel::MediaHost>(std::make_shared<vantrel::MediaHost>(vantrel::open_media_root(root_ + "/media")));
    // Runs with mu_ held, so it must not call page_calls() or cards_added(), which take the same
    // mutex. The request is stored before it is judged, so refused verbs are recorded too. With
    // grant_tools false, ai_tool_list falls through to the last answer and is refused as unknown.
    server.page.answer = [this](const PageCall& c) -> std::optional<json> {
      std::lock_guard<std::mutex> lock(mu_);
      page_calls_.push_back(c);
      if (c.verb == "ai_tool_list" && grant_tools)
        return json{
            {"ok", true},
            {"result",
             {{"tools",
               json::array(
                   {{{"name", "add_node"}, {"description", "Add a card."}, {"inputSchema", {{"type", "object"}}}}})}}}};
      if (c.verb == "ai_resident_call")
        return json{{"ok", true}, {"result", {{"id", "n1"}, {"added", c.args["args"]}}}};
      return json{{"ok", false}, {"reason", "this page does not know " + c.verb}};
    };
  }
  // The body runs before any member is destroyed, so the door and the environment are still there
  // while the seat ends.
  ~SeatRig() {
    // Ends the running seat as the app's end would.
    vantrel::disconnect_seat(*bridge);
  }

  vantrel::AppHandle& app() { return server.page; }
  const std::string& root() const { return root_; }
  std::string records(const std::string& name) const { return root_ + "/records/" + name; }
  std::vector<json> record(const std::string& name) const { return jsonl(records(name)); }

  // A command through the dispatcher: its answer value (a refusal comes back as its value too).
  json call(const std::string& name, const json& args = json::object(),
            std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    vt::Call c = vt::call(app(), name, args, limit);
    if (!c.answer) return json("<no answer>");
    return c.answer->value;
  }
  json connect(const std::string& provider, json extra = json::object()) {
    json args = {{"provider", provider},
                 {"model", provider == "claude" ? "claude-opus-5[1m]" : "gpt-5.1-codex"},
                 {"effort", "high"},
                 {"web", false}};
    // Keys in extra win over the defaults above: {"effort": "low"} replaces "high" and leaves the
    // rest.
    for (auto& [k, v] : extra.items()) args[k] = v;
    return call("resident_connect", args);
  }
  std::vector<PageCall> page_calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return page_calls_;
  }
  std::vector<json> cards_added() {
    std::vector<json> out;
    for (const PageCall& c : page_calls())
      if (c.verb == "ai_resident_call" && c.args["name"] == "add_node") out.push_back(c.args["args"]);
    return out;
  }
  void sign_out() { write_text(records("claude-signed-out"), ""); }

  // One of our fakes as a program of the test PATH.
  void install(const std::string& name, const std::string& fake) {
    const std::string target = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/" + fake;
    (void)::symlink(target.c_str(), (root_ + "/bin/" + name).c_str());
  }

 private:
  std::string root_;
  ScopedEnv path_, home_, base_, records_, xdg_, npm_, codex_home_, claude_cli_, codex_cli_, cursor_cli_,
      claude_config_, anthropic_model_, effort_level_, fast_off_;
  std::mutex mu_;
  std::vector<PageCall> page_calls_;

 public:
  // Last, so the page's answers still find what they use while the door closes.
  bool grant_tools = true;
  DoorServer server;
  std::shared_ptr<vantrel::SeatBridge> bridge;
};

// A command running on its own while the test goes on.
class Pending {
 public:
  Pending(vantrel::AppHandle& app, const std::string& name, const json& args) {
    // The callback gets its own shared owners of the lock, the condition and the slot instead of
    // this, so an answer that comes after the Pending is gone still has somewhere to land.
    auto mu = mu_;
    auto cv = cv_;
    auto slot = slot_;
    vantrel::dispatch_command(app, name, args, [=](vantrel::Answer a) {
      std::lock_guard<std::mutex> lock(*mu);
      *slot = a.value;
      cv->notify_all();
    });
  }
  bool done() {
    std::lock_guard<std::mutex> lock(*mu_);
    return slot_->has_value();
  }
  // Leaves the answer in the slot, so it can be asked for again; an answer already there is
  // returned at once.
  json get(std::chrono::milliseconds limit = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(*mu_);
    cv_->wait_for(lock, limit, [&] { return slot_->has_value(); });
    return slot_->value_or(json("<no answer>"));
  }

 private:
  std::shared_ptr<std::mutex> mu_ = std::make_shared<std::mutex>();
  std::shared_ptr<std::condition_variable> cv_ = std::make_shared<std::condition_variable>();
  std::shared_ptr<std::optional<json>> slot_ = std::make_shared<std::optional<json>>();
};

}  // namespace vt
