/*
 * Runs the application's setup hook, and the step runner beneath it, on scratch folders and checks
 * the log, standard error, registered services and files they leave. Cases where the start goes
 * through run in a fresh process, which replaces its own standard error and hands its problems
 * back as text. Cases where the start must end the process are death tests that match the exit
 * code and the message. Environment overrides are made before the child starts, because setup
 * finds its home through them.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "app/lib.h"
#include "app/startup.h"
#include "door/door.h"
#include "host/log.h"
#include "host/runtime_home.h"
#include "media/media.h"
#include "seats/seat_bridge.h"
#include "test_support.h"

using namespace vantrel;

namespace {

// Standard error of this process goes to a file from now on; answers its path.
std::string capture_stderr(const std::string& dir) {
  std::string path = dir + "/stderr.txt";
  // dup2 leaves descriptor 2 without the close-on-exec flag, so programs started later write to
  // the file too. Nothing puts the old stream back, so this belongs in a process of its own.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  ::dup2(fd, 2);
  ::close(fd);
  return path;
}

// The door's accept thread runs: a request to the door is answered.
bool door_answers(std::uint16_t port) {
  // The kernel completes a connection into the listen queue even when no thread accepts it, so
  // only a reply counts. The GET is expected to be refused with 405, which still shows that the
  // request was read.
  const int c = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::string got;
  if (::connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
    const char request[] = "GET /door HTTP/1.1\r\n\r\n";
    (void)::send(c, request, sizeof request - 1, MSG_NOSIGNAL);
    char buf[512];
    pollfd p{c, POLLIN, 0};
    // Reads until the door closes the connection or five seconds pass with nothing to read, as a
    // reply can come in several pieces.
    while (::poll(&p, 1, 5000) == 1) {
      const ssize_t n = ::recv(c, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.append(buf, static_cast<std::size_t>(n));
    }
  }
  ::close(c);
  return got.starts_with("HTTP/1.1 405 Method Not Allowed\r\n");
}

// Drops what stands before the step name: "ts=1 step=runtime-lock outcome=ok" becomes
// "step=runtime-lock outcome=ok". A line without a step comes back whole, so a failed check can
// show it.
std::string record_tail(const std::string& line) {
  auto at = line.find(" step=");
  return at == std::string::npos ? line : line.substr(at + 1);
}

}  // namespace

TEST(Setup, AllStepsSucceedThenTheServicesAreRegistered) {
  const std::string base = vt::shared_scratch_dir();
  const std::string home = base + "/com.orlemokestu.vantrel";
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    const std::string err_path = capture_stderr(base);
    vt::FakeApp app;
    setup_app(app);
    auto lines = vt::lines_of(vt::read_text(home + "/shell.log"));
    // At least five, not exactly five: only the first five records and their order are fixed here.
    // The checks gather problems and go on, so later reads of a record test the size first.
    p.check(lines.size() >= 5, "fewer than five records");
    const char* steps[] = {"runtime-lock", "build-stamp", "state-load", "state-persist", "speech-temp-sweep"};
    for (std::size_t i = 0; i < 5 && i < lines.size(); ++i)
      p.check(record_tail(lines[i]).rfind("step=" + std::string(steps[i]) + " outcome=ok detail=", 0) == 0,
              "record " + std::to_string(i) + ": " + lines[i]);
    if (!lines.empty())
      p.equal(record_tail(lines[0]), std::string("step=runtime-lock outcome=ok detail="), "lock record");
    if (lines.size() > 1) p.check(lines[1].find("detail=Vantrel 1.1.0 source-tree ") != std::string::npos, lines[1]);
    if (lines.size() > 4) p.check(lines[4].ends_with("detail=0 left by an earlier run"), lines[4]);

    auto media = app.state<MediaHost>();
    p.check(media && media->ready && media->base == home, "media host");
    p.check(vt::is_dir(home + "/media-v1"), "no media-v1");
    auto door = app.state<DoorState>();
    p.check(door && door->port != 0 && door->listener.open(), "door state");
    if (door) p.check(door_answers(door->port), "the door did not answer a request");
    if (door) {
      // Each token is its prefix and 48 more characters: 5 + 48 = 53 for "door-", 7 + 48 = 55 for
      // "bridge-".
      p.check(door->door_token.rfind("door-", 0) == 0 && door->door_token.size() == 53,
              "door token " + door->door_token);
      p.check(door->bridge_token.rfind("bridge-", 0) == 0 && door->bridge_token.size() == 55, "bridge token");
    }
    auto seats = app.state<SeatBridge>();
    p.check(seats && seats->group && seats->kill_on_close, "seat bridge");
    p.equal(recorded_runtime_home().value_or(""), home, "recorded home");
    std::fflush(stderr);
    const std::string err = vt::read_text(err_path);
    p.check(err.find("Vantrel 1.1.0 source-tree ") != std::string::npos, "no build announcement: " + err);
    if (door)
      p.check(err.find("vantrel door open on 127.0.0.1:" + std::to_string(door->port) + "\n") != std::string::npos,
              "no door line: " + err);
    p.check(err.find("startup degraded") == std::string::npos, "a step degraded: " + err);
    return p.text;
  });
}

TEST(Setup, AnotherInstanceHoldingTheLockEndsTheStartWithTheBox) {
  // In the threadsafe style the child runs this test again from its top, so both processes must
  // get the same folder for the checks after EXPECT_EXIT to see what the child left.
  const std::string base = vt::shared_scratch_dir();
  const std::string home = base + "/com.orlemokestu.vantrel";
  const std::string script = base + "/dialogs.json";
  vt::write_text(script, "[]");
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  vt::ScopedEnv dialogs("VANTREL_TEST_DIALOGS", script);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // flock locks belong to the open file, not to the process, so the lock held here also stands
  // against setup_app opening the same file again, as a second program's would. Exit code 7 means
  // the lock could not be taken and 0 that the start went through; neither passes for the expected
  // 1.
  EXPECT_EXIT(
      {
        ::mkdir(home.c_str(), 0755);
        vt::write_text(home + "/shell.log", "ts=1 step=runtime-lock outcome=ok detail=\n");
        int holder = ::open((home + "/runtime.lock").c_str(), O_RDWR | O_CREAT, 0644);
        if (::flock(holder, LOCK_EX | LOCK_NB) != 0) ::_exit(7);
        vt::FakeApp app;
        setup_app(app);
        ::_exit(0);  // must not be reached
      },
      ::testing::ExitedWithCode(1),
      "Vantrel could not start\\.\n\nruntime-lock: Another Vantrel is already running: it holds the runtime lock at "
      ".*/com\\.orlemokestu\\.vantrel/runtime\\.lock\\.\n\\[test dialog\\] error box \"Vantrel\" dismissed:\n\\[test "
      "dialog\\] Vantrel could not start\\.\n\\[test dialog\\] \n\\[test dialog\\] runtime-lock: Another Vantrel");
  // The log in that home is the holder's: the refused start writes nothing into it.
  EXPECT_EQ(vt::read_text(home + "/shell.log"), "ts=1 step=runtime-lock outcome=ok detail=\n");
  EXPECT_FALSE(vt::exists(home + "/shell.1.log"));
  EXPECT_FALSE(vt::exists(home + "/media-v1"));  // nothing after the fatal step ran
}

TEST(Setup, NoBaseFolderIsFatalWithoutALog) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The variables are overridden together, so that no value from the machine running the test can
  // supply a base folder and let the start go on.
  vt::ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt), h("HOME", "");
  vt::ScopedEnv dialogs("VANTREL_TEST_DIALOGS", std::nullopt);
  EXPECT_EXIT(
      {
        vt::FakeApp app;
        setup_app(app);
      },
      ::testing::ExitedWithCode(1),
      "Vantrel could not start\\.\n\nruntime-lock: Vantrel cannot find the local application data directory: the "
      "LOCALAPPDATA environment variable is not set\\.\n");
}

TEST(Setup, DegradedStepsAreLoggedAfterTheSucceededOnes) {
  const std::string dir = vt::shared_scratch_dir();
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    const std::string err_path = capture_stderr(dir);
    shell_log().configure({dir + "/shell.log", dir + "/shell.1.log", kShellLogLimit});
    // Static, so the step's lambda can count in it without a capture.
    static int ran_after_fatal = 0;
    // The last field says whether the start may go on without the step: a failure is degraded when
    // it is true, and fatal when it is false.
    const std::vector<StartupStep> steps = {
        {"first", [](AppHandle&) -> StepOutcome { return std::string("one"); }, true},
        {"second", [](AppHandle&) -> StepOutcome { return err(std::string("two went wrong")); }, true},
        {"third", [](AppHandle&) -> StepOutcome { return std::string("three"); }, true},
        {"fourth", [](AppHandle&) -> StepOutcome { return err(std::string("four went wrong")); }, true},
        {"fatal", [](AppHandle&) -> StepOutcome { return err(std::string("cannot")); }, false},
        {"never",
         [](AppHandle&) -> StepOutcome {
           ++ran_after_fatal;
           return std::string();
         },
         true},
    };
    vt::FakeApp app;
    // Returns its report even after a fatal step, so ending the process is left to the caller and
    // the records can still be written.
    StepReport report = run_startup_steps(app, steps);
    log_step_report(report);
    std::vector<std::string> got;
    for (const std::string& l : vt::lines_of(vt::read_text(dir + "/shell.log"))) got.push_back(record_tail(l));
    // Three groups, each in running order: successes, degraded steps, then the fatal one. So
    // "third", which ran after "second", is logged before it, and "never" has no record.
    const std::vector<std::string> want = {
        "step=first outcome=ok detail=one",
        "step=third outcome=ok detail=three",
        "step=second outcome=degraded detail=two went wrong",
        "step=fourth outcome=degraded detail=four went wrong",
        "step=fatal outcome=fatal detail=cannot",
    };
    p.check(got == want, "records:\n" + vt::read_text(dir + "/shell.log"));
    p.equal(ran_after_fatal, 0, "steps after the fatal one");
    std::fflush(stderr);
    p.equal(vt::read_text(err_path),
            std::string("vantrel startup degraded: second: two went wrong\nvantrel startup degraded: fourth: four went "
                        "wrong\n"),
            "stderr");
    return p.text;
  });
}

namespace {

// Runs the setup hook in a fresh process with a media-source marker naming `old_folder`.
struct MarkerRun {
  std::string base, home, old_folder;
};

MarkerRun prepare_marker(const std::string& dir, bool old_has_files, bool name_home) {
  MarkerRun r{dir + "/base", dir + "/base/com.orlemokestu.vantrel", dir + "/old"};
  ::mkdir(r.base.c_str(), 0755);
  ::mkdir(r.home.c_str(), 0755);
  ::mkdir(r.old_folder.c_str(), 0755);
  ::mkdir((r.old_folder + "/media-v1").c_str(), 0755);
  ::mkdir((r.old_folder + "/media-v1/sha256").c_str(), 0755);
  if (old_has_files) vt::write_text(r.old_folder + "/media-v1/sha256/sha256:ab", "bytes");
  // The home is named with a slash at its end, so the move has to see that it is the same folder
  // although the texts differ.
  vt::write_text(r.home + "/vantrel-media-source.txt", (name_home ? r.home + "/" : r.old_folder) + "\n");
  return r;
}

}  // namespace

TEST(Setup, MediaMoveMarkerIsSettledOrCarriedOver) {
  const std::string dir = vt::shared_scratch_dir();
  struct Case {
    const char* name;
    bool old_has_files, name_home, carried;
  };
  // "home" names the folder already in use, "empty" has nothing to carry and "full" has one file.
  // The marker must go in all three, but only the last announces a carry.
  for (const Case& c :
       {Case{"home", false, true, false}, Case{"empty", false, false, false}, Case{"full", true, false, true}}) {
    const std::string sub = dir + "/" + c.name;
    ::mkdir(sub.c_str(), 0755);
    MarkerRun r = prepare_marker(sub, c.old_has_files, c.name_home);
    vt::ScopedEnv lad("LOCALAPPDATA", r.base);
    VT_IN_FRESH_PROCESS([&] {
      vt::Problems p;
      const std::string err_path = capture_stderr(sub);
      vt::FakeApp app;
      setup_app(app);
      // The move runs on its own thread; it removes the marker when it is done.
      for (int i = 0; i < 250 && vt::exists(r.home + "/vantrel-media-source.txt"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // The carry line is written just after the marker goes, from the move's own thread.
      const std::string carry_line =
          "VanTrel carried 1 stored files to the new projects folder; the originals were left where they were.";
      std::string err;
      // Without a file to carry, the loop ends on its first pass, since there is no line to wait
      // for. With one it waits up to 250 times 20 ms, five seconds.
      for (int i = 0; i < 250; ++i) {
        std::fflush(stderr);
        err = vt::read_text(err_path);
        if (!c.carried || err.find(carry_line) != std::string::npos) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      p.equal(vt::exists(r.home + "/vantrel-media-source.txt"), false, std::string("marker kept: ") + c.name);
      const bool said = err.find(carry_line) != std::string::npos;
      p.equal(said, c.carried, "carry line: " + err);
      if (c.carried) p.check(vt::exists(r.home + "/media-v1/sha256/sha256:ab"), "the file was carried");
      p.check(vt::exists(r.old_folder + "/media-v1"), "the old folder was touched");
      return p.text;
    });
  }
}
