// Finding the agent programs and the bounded probes: where each is looked for and in what
// order, which files count, how the desktop installs of Codex are told apart, and probes that
// hang, flood, lie or leave a descendant holding their pipes.
#include "seats/seat_discovery.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "seats/seat_timings.h"
#include "test_support.h"

using namespace vantrel;
using namespace std::chrono_literals;

namespace {

// A shell script at `path` (folders made), executable unless asked otherwise.
void script(const std::string& path, const std::string& body, bool executable = true) {
  // Each pass cuts the folder at the next slash and makes that much of it: /t/a/b gives /t, then
  // /t/a, then, with no slash left, all of /t/a/b, which also ends the loop. The result of mkdir
  // is ignored because the leading folders usually exist already.
  std::string folder = path.substr(0, path.rfind('/'));
  std::string made;
  for (std::size_t at = 1; at != std::string::npos;) {
    at = folder.find('/', at + 1);
    made = folder.substr(0, at);
    ::mkdir(made.c_str(), 0755);
  }
  vt::write_text(path, "#!/bin/sh\n" + body + "\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

// The part of a discovery result the Claude cases compare: where the program was found, and the
// label of the place that supplied it.
struct Found {
  std::string path;
  std::string source;
};

// Runs the search and checks that the path to launch equals the path found, which is why Found
// needs only one path.
std::optional<Found> claude_in(const DiscoveryEnv& env) {
  auto r = find_claude_cli(env);
  if (!r) return std::nullopt;
  EXPECT_EQ(r->launch_path, r->found_path);
  return Found{r->found_path, r->source};
}

// Two empty results are equal and an empty one never equals a full one; the values are read only
// once both are known to be there.
bool same(const std::optional<Found>& a, const std::optional<Found>& b) {
  if (!a || !b) return a.has_value() == b.has_value();
  return a->path == b->path && a->source == b->source;
}

std::string describe(const std::optional<Found>& f) { return f ? f->path + " (" + f->source + ")" : "nothing"; }

}  // namespace

// Several places hold a usable program at once, so the path and source that come back show which
// place won. Each case then takes away or spoils the earlier places to expose the next one.
TEST(SeatDiscovery, ClaudeCodeIsLookedForInItsPlacesInOrder) {
  const std::string r = vt::scratch_dir();
  const std::string native = r + "/home/.local/bin/claude", npm = r + "/npm/bin/claude", on_path = r + "/p2/claude";
  script(native, "exit 0");
  script(npm, "exit 0");
  script(on_path, "exit 0");
  script(r + "/over/claude", "exit 0");
  script(r + "/over.ps1", "exit 0");
  script(r + "/plain/claude", "exit 0", false);  // not executable
  ::mkdir((r + "/dir").c_str(), 0755);
  ::mkdir((r + "/dir/claude").c_str(), 0755);  // a folder by the name
  ::mkdir((r + "/link").c_str(), 0755);
  ::symlink(on_path.c_str(), (r + "/link/claude").c_str());

  // The fields are filled by position, so reordering DiscoveryEnv would quietly move these values
  // to other places. Here the override, home, npm prefix and PATH all lead to a valid program.
  const DiscoveryEnv all{r + "/over/claude", std::nullopt, std::nullopt, r + "/home",
                         r + "/npm",         std::nullopt, r + "/p2"};
  struct Case {
    const char* name;
    DiscoveryEnv env;
    std::optional<Found> want;
  };
  // Works on a copy of the full environment, so a change made for one case does not reach the
  // next.
  auto with = [&](auto change) {
    DiscoveryEnv e = all;
    change(e);
    return e;
  };
  const std::vector<Case> cases = {
      {"the override file first", all, Found{r + "/over/claude", "override"}},
      {"an override folder holding the program", with([&](DiscoveryEnv& e) { e.claude_override = r + "/over"; }),
       Found{r + "/over/claude", "override"}},
      {"a PowerShell override falls through", with([&](DiscoveryEnv& e) { e.claude_override = r + "/over.ps1"; }),
       Found{native, "native-install"}},
      {"an override naming nothing falls through", with([&](DiscoveryEnv& e) { e.claude_override = r + "/none"; }),
       Found{native, "native-install"}},
      {"then the npm prefix", with([&](DiscoveryEnv& e) {
         // The home is set but has no program below it, so the search must move on from an absent
         // file and not only from an unset home.
         e.claude_override.reset();
         e.home = r + "/nohome";
       }),
       Found{npm, "npm-global"}},
      {"then PATH, empty entries skipped", with([&](DiscoveryEnv& e) {
         e.claude_override.reset();
         e.home.reset();
         e.npm_prefix = "";
         // Splits into two empty entries, then p1, which is never made, then p2. All three before
         // p2 have to be passed over without ending the search.
         e.path = "::" + r + "/p1:" + r + "/p2";
       }),
       Found{on_path, "PATH"}},
      {"a link on PATH is followed", with([&](DiscoveryEnv& e) {
         e.claude_override.reset();
         e.home.reset();
         e.npm_prefix.reset();
         // The expected path is the link itself, not the file it points to.
         e.path = r + "/link";
       }),
       Found{r + "/link/claude", "PATH"}},
      {"the first PATH hit not executable: not installed", with([&](DiscoveryEnv& e) {
         e.claude_override.reset();
         e.home.reset();
         e.npm_prefix.reset();
         // A regular file with the right name settles the search even when it cannot be run: the
         // good program in p2 is not tried, and the answer is nothing.
         e.path = r + "/plain:" + r + "/p2";
       }),
       std::nullopt},
      {"a folder by the name is no program", with([&](DiscoveryEnv& e) {
         e.claude_override.reset();
         e.home.reset();
         e.npm_prefix.reset();
         // Unlike the non-executable file above, a folder does not count as a hit, so the search
         // goes on to p2.
         e.path = r + "/dir:" + r + "/p2";
       }),
       Found{on_path, "PATH"}},
      {"nothing set", DiscoveryEnv{}, std::nullopt},
  };
  for (const Case& c : cases) {
    const std::optional<Found> got = claude_in(c.env);
    EXPECT_TRUE(same(got, c.want)) << c.name << ": " << describe(got);
  }
}

TEST(SeatDiscovery, CodexDesktopInstallsAreToldApartByTheirHelpersThenTheirVersions) {
  const std::string r = vt::scratch_dir();
  const std::string probes = r + "/probes";
  auto codex = [&](const std::string& folder, const std::string& version) {
    // Every run of the fake program appends its own path to the probes file, so that file shows
    // whether, and how often, candidates were asked for their version.
    script(folder + "/codex", "echo \"$0\" >> " + probes + "\necho 'codex-cli " + version + "'");
  };
  // Only one folder carries another program: it is chosen and nothing is asked.
  const std::string a = r + "/a", bin_a = a + "/OpenAI/Codex/bin";
  // The folder with the helper has the older version on purpose: 0.9.1 must win over 0.10.0, which
  // shows that the helper decides before versions do.
  codex(bin_a + "/1", "0.10.0");
  codex(bin_a + "/2", "0.9.1");
  script(bin_a + "/2/helper", "exit 0");
  auto found = find_codex_cli(
      DiscoveryEnv{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, a, std::nullopt});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->launch_path, bin_a + "/2/codex");
  EXPECT_EQ(found->source, "desktop-install");
  EXPECT_FALSE(vt::exists(probes));

  // Neither does: both are asked, and 0.10.0 is newer than 0.9.1.
  const std::string b = r + "/b", bin_b = b + "/OpenAI/Codex/bin";
  // Compared as text, 0.9.1 would win because 9 sorts after 1; only a number by number comparison
  // picks y.
  codex(bin_b + "/x", "0.9.1");
  codex(bin_b + "/y", "0.10.0");
  found = find_codex_cli(
      DiscoveryEnv{std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, b, std::nullopt});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->launch_path, bin_b + "/y/codex");
  // The first search left no probes file, so both lines come from this one: one run per candidate.
  EXPECT_EQ(vt::lines_of(vt::read_text(probes)).size(), 2u);

  // A PowerShell override is refused and the search goes on to PATH.
  script(r + "/over/codex.ps1", "exit 0");
  script(r + "/p/codex", "exit 0");
  found = find_codex_cli(DiscoveryEnv{std::nullopt, r + "/over/codex.ps1", std::nullopt, std::nullopt, std::nullopt,
                                      r + "/none", r + "/p"});
  ASSERT_TRUE(found);
  EXPECT_EQ(found->launch_path, r + "/p/codex");
  EXPECT_EQ(found->source, "PATH");

  // The data home falls back to ~/.local/share.
  {
    vt::ScopedEnv home("HOME", r + "/h");
    // The fallback is checked with the variable unset, before the next step sets it and shows that
    // a set value wins over the home folder.
    vt::ScopedEnv xdg("XDG_DATA_HOME", std::nullopt);
    EXPECT_EQ(discovery_env().data_home, r + "/h/.local/share");
    vt::ScopedEnv set("XDG_DATA_HOME", r + "/x");
    EXPECT_EQ(discovery_env().data_home, r + "/x");
  }
}

TEST(SeatDiscovery, VersionsAreReadAndCompared) {
  struct Key {
    const char* text;
    std::vector<std::uint64_t> key;
  };
  // A key needs numbers joined by a dot, so the lone 2 and 2024 are passed over. In 3.4..1 the
  // empty part is dropped, giving 3, 4, 1, and a part too large for 64 bits is dropped too,
  // leaving just 1.
  for (const Key& k : std::vector<Key>{{"codex-cli 0.10.0", {0, 10, 0}},
                                       {"release 2 (build 1.0)", {1, 0}},
                                       {"2024", {}},
                                       {".5 then 3.4..1", {3, 4, 1}},
                                       {"v99999999999999999999999.1", {1}},
                                       {"", {}}})
    EXPECT_EQ(version_key(k.text), k.key) << k.text;
  // The answer is an index into the list. 0.10.0 beats 0.9.1 on its second number, and beats 0.10
  // because, with equal leading numbers, the longer key is greater.
  EXPECT_EQ(newest_codex_folder({{"/b/1", {0, 9, 1}}, {"/b/2", {0, 10, 0}}, {"/b/3", {0, 10}}}), 1u);
  EXPECT_EQ(newest_codex_folder({{"/b/z", {1}}, {"/b/a", {1}}}), 0u);  // the greater path wins a tie
  EXPECT_EQ(newest_codex_folder({{"/b/x", {}}, {"/b/y", {}}}), 1u);    // complete equality: the later
  EXPECT_EQ(newest_codex_folder({{"/b/1", {2}}, {"/b/2", {}}}), 0u);   // no version is the smallest

  struct Line {
    std::string text;
    std::optional<std::string> line;
  };
  // The first line with anything left is taken, trimmed, stripped of control characters (the
  // two-byte U+0085 included) and cut to 120 characters. The literals are split after the hex
  // escapes because the following c and d are hex digits and would be read as part of them.
  for (const Line& l : std::vector<Line>{{"\n  \n 2.1.3 (Claude Code) \nlater", "2.1.3 (Claude Code)"},
                                         {"a\tb\x7f"
                                          "c\xc2\x85"
                                          "d",
                                          "abcd"},
                                         {std::string(300, 'v'), std::string(120, 'v')},
                                         {"\x01\x02\n", std::nullopt},
                                         {"", std::nullopt}})
    EXPECT_EQ(version_line(l.text), l.line) << l.text;
}

TEST(SeatDiscovery, ProbesAreBoundedWhateverTheProgramDoes) {
  SeatTimings t;
  t.probe = 1500ms;
  set_seat_timings(t);
  const std::string r = vt::scratch_dir();
  // An empty signed_in means either a version case or a sign-in answer that could not be
  // determined. The latter are recognised only by "sign-in" in their name, so a new case of that
  // kind must keep those words.
  struct Case {
    const char* name;
    std::string body;
    std::optional<std::string> version;
    std::optional<bool> signed_in;
  };
  // A background sleep inherits the output pipe, so end of file does not come when the shell
  // exits; the 1.2 printed before must still be returned. The cat case finishes only if the
  // probe's input is already at its end. For sign-in, a failing exit means false even when the
  // text claims true, while an unreadable answer means unknown.
  const std::vector<Case> cases = {
      {"a plain answer", "echo '2.1.3 (Claude Code)'", "2.1.3 (Claude Code)", std::nullopt},
      {"the answer on the error stream", "echo 'on stderr' >&2", "on stderr", std::nullopt},
      {"a failing exit", "echo 1.0; exit 2", std::nullopt, std::nullopt},
      {"a hang", "exec sleep 600", std::nullopt, std::nullopt},
      {"a hang with a descendant holding the pipes", "sleep 600 & exec sleep 601", std::nullopt, std::nullopt},
      {"an exit leaving a descendant holding the pipes", "sleep 600 & echo 1.2", "1.2", std::nullopt},
      {"a megabyte without an end of line", "head -c 1048576 /dev/zero | tr '\\0' v", std::string(120, 'v'),
       std::nullopt},
      {"input read to its end at once", "cat; echo read-all", "read-all", std::nullopt},
      {"signed in", "echo '{\"loggedIn\": true}'", std::nullopt, true},
      {"a sign-in claim with a failing exit", "echo '{\"loggedIn\": true}'; exit 1", std::nullopt, false},
      {"signed out", "echo '{\"loggedIn\": false}'; exit 1", std::nullopt, false},
      {"a sign-in answer that is not JSON", "echo 'You are signed in'", std::nullopt, std::nullopt},
      {"a sign-in answer without a boolean", "echo '{\"loggedIn\": \"yes\"}'", std::nullopt, std::nullopt},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string program = r + "/p" + std::to_string(n++);
    // --version answers the version cases; "auth status" the sign-in ones.
    const bool auth = c.signed_in.has_value() || std::string(c.name).find("sign-in") != std::string::npos;
    // A call with any other first argument exits with 9, so a probe that asks the wrong question
    // cannot pass.
    script(program,
           std::string("if [ \"$1\" = ") + (auth ? "auth" : "--version") + " ]; then " + c.body + "; else exit 9; fi");
    const auto began = std::chrono::steady_clock::now();
    if (auth)
      EXPECT_EQ(probe_claude_signed_in(program), c.signed_in) << c.name;
    else
      EXPECT_EQ(probe_cli_version(program), c.version) << c.name;
    // Bounded by the limit and the short read after it, never by the program (a generous
    // bound: this is about not waiting for ever, not about speed).
    EXPECT_LT(std::chrono::steady_clock::now() - began, 30s) << c.name;
  }
  // Nothing of a killed probe's tree is left behind.
  vt::write_text(r + "/tree", "");
  // Three kinds of process to clean up: a plain background child, one moved to its own session by
  // setsid, which a signal to the process group would miss, and the probed process itself, which
  // exec turns into a sleep.
  script(r + "/leaves",
         "sleep 600 & echo $! >> " + r + "/tree; setsid sleep 601 & echo $! >> " + r + "/tree; exec sleep 602");
  auto out = run_probe_command(r + "/leaves", {}, 1500ms, 4096);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->timed_out);
  EXPECT_FALSE(out->succeeded);
  // An empty stat means the process is gone; state Z after the bracketed name means it is dead and
  // only waits to be reaped. Anything else is still running.
  for (const std::string& pid : vt::lines_of(vt::read_text(r + "/tree"))) {
    const std::string stat = vt::read_text("/proc/" + pid + "/stat");
    EXPECT_TRUE(stat.empty() || stat.find(") Z") != std::string::npos) << pid;
  }
  // A program that cannot be started gives no result at all, whereas a timed-out one gives a
  // result with its flags set.
  EXPECT_FALSE(run_probe_command(r + "/missing", {"--version"}, 1500ms, 4096));
  // Puts the default timings back, so the shortened probe limit does not carry over into later
  // tests in the same process.
  set_seat_timings(SeatTimings{});
}

TEST(SeatDiscovery, FactsNameWhatWasFound) {
  // The extra parentheses keep the macro from splitting the braced value at its comma.
  EXPECT_EQ(seat_cli_facts(std::nullopt), (json{{"installed", false}}));
  CliResolution found{"/x/claude", "/x/claude", "PATH", "2.1.3", false};
  // Comparing the dumped text pins the order of the keys as well as their values.
  EXPECT_EQ(seat_cli_facts(found).dump(),
            R"({"installed":true,"path":"/x/claude","source":"PATH","version":"2.1.3","signedIn":false})");
  // Unknown values must stay in the output as null rather than vanish, and an unknown sign-in must
  // not turn into false.
  found.version.reset();
  found.signed_in.reset();
  EXPECT_EQ(seat_cli_facts(found).dump(),
            R"({"installed":true,"path":"/x/claude","source":"PATH","version":null,"signedIn":null})");
}
