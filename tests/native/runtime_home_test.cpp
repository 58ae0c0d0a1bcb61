/*
 * Pins down where the runtime home may live and how its exclusive lock, the log path and the
 * recorded home follow from it. Environment variables choose a base folder, a marker file in the
 * default home may move the home elsewhere, and the lock step then uses the folder that was
 * resolved. The folder cases use real scratch directories, links and FIFOs, with a replaced volume
 * probe or recorded file calls where a real failure is hard to arrange. Lock cases run in a fresh
 * process because the held lock, the recorded home and the log configuration are process-wide
 * state.
 */
#include "host/runtime_home.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <chrono>

#include "host/log.h"
#include "platform/volume.h"
#include "storage_fixtures.h"
#include "test_support.h"

using namespace vantrel;
using K = RuntimeHomeError::Kind;

namespace {

// LOCALAPPDATA pointing at a fresh folder, XDG and HOME out of the way.
struct Home {
  // Must be declared first: home and local are both initialised from it, and members are built in
  // declaration order.
  std::string base = vt::scratch_dir();
  std::string home = base + "/com.orlemokestu.vantrel";
  // LOCALAPPDATA is tried before the other two variables, so HOME needs no override while this is
  // set.
  vt::ScopedEnv local{"LOCALAPPDATA", base};
  vt::ScopedEnv xdg{"XDG_DATA_HOME", std::nullopt};
};

}  // namespace

// The sentences are compared whole, so any change of wording or punctuation in the two text
// functions has to be repeated here. Each error is given as kind, path, reason.
TEST(RuntimeHome, Sentences) {
  EXPECT_EQ(
      runtime_home_error_text({K::NoLocalAppData, "LOCALAPPDATA", ""}),
      "Vantrel cannot find the local application data directory: the LOCALAPPDATA environment variable is not set.");
  EXPECT_EQ(
      runtime_home_error_text({K::Unusable, "//srv/x", kNetworkPathReason}),
      "Vantrel cannot keep its runtime home under //srv/x: it is a network (UNC) or device path, where an exclusive "
      "lock can be held by two machines at once.");
  // The reason is empty: for a link the explanation belongs to the fixed sentence, unlike the
  // create failure below, which ends with the system's own words.
  EXPECT_EQ(
      runtime_home_error_text({K::Linked, "/a", ""}),
      "Vantrel refuses to keep its runtime home behind the link or synced folder at /a: an exclusive lock there can "
      "be held by two machines at once.");
  EXPECT_EQ(runtime_home_error_text({K::CreateFailed, "/a/b", "Permission denied"}),
            "Vantrel could not create its runtime directory /a/b: Permission denied.");
  using L = RuntimeLockError::Kind;
  EXPECT_EQ(runtime_lock_error_text({L::AlreadyRunning, "/h/runtime.lock", ""}),
            "Another Vantrel is already running: it holds the runtime lock at /h/runtime.lock.");
  EXPECT_EQ(runtime_lock_error_text({L::OpenFailed, "/h/runtime.lock", "Permission denied"}),
            "Vantrel could not open its runtime lock at /h/runtime.lock: Permission denied.");
  EXPECT_EQ(runtime_lock_error_text({L::LockFailed, "/h/runtime.lock", "No locks available"}),
            "Vantrel could not take the runtime lock at /h/runtime.lock: No locks available.");
  // Path and reason are both empty since this sentence names neither.
  EXPECT_EQ(runtime_lock_error_text({L::HeldInProcess, "", ""}),
            "Vantrel already holds the runtime lock in this process.");
}

// The first usable variable wins, in the order LOCALAPPDATA, XDG_DATA_HOME, HOME. Only HOME gets
// /.local/share appended; the other two are the base as they stand.
TEST(RuntimeHome, BaseFolderFallsBackFromLocalAppDataToXdgToHome) {
  struct Case {
    std::optional<std::string> local, xdg, home;
    std::optional<std::string> base;
  };
  for (const Case& c : {
           Case{"/L", "/X", "/H", "/L"},
           Case{"", "/X", "/H", "/X"},                            // empty counts as not set
           Case{std::nullopt, "rel/x", "/H", "/H/.local/share"},  // a relative XDG_DATA_HOME is ignored
           Case{std::nullopt, std::nullopt, "/H", "/H/.local/share"},
           Case{std::nullopt, "", "", std::nullopt},
       }) {
    // All three are set or cleared for each row, so nothing from the machine's own environment can
    // decide a result.
    vt::ScopedEnv a("LOCALAPPDATA", c.local), b("XDG_DATA_HOME", c.xdg), h("HOME", c.home);
    auto got = default_base_folder();
    ASSERT_EQ(got.has_value(), c.base.has_value());
    // With no base at all, the resolver built on top must fail with its own kind. The row ends
    // here because got holds nothing to compare.
    if (!got) {
      auto r = runtime_home_dir();
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error().kind, K::NoLocalAppData);
      continue;
    }
    EXPECT_EQ(got->path, *c.base);
  }
}

// A refused base must be reported by kind and by the exact path at fault. That is the base itself
// when the base is a link, and the home inside it when only the home is one.
TEST(RuntimeHome, PrepareRefusesNetworkRelativeAndLinkedBases) {
  std::string dir = vt::scratch_dir();
  std::string real = dir + "/real";
  ASSERT_EQ(::mkdir(real.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(real.c_str(), (dir + "/link").c_str()), 0);
  // A real folder whose home entry is a link: the base passes, so only a check of the home itself
  // can refuse it.
  std::string with_linked_home = dir + "/hl";
  ASSERT_EQ(::mkdir(with_linked_home.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(real.c_str(), (with_linked_home + "/com.orlemokestu.vantrel").c_str()), 0);
  struct Case {
    std::string base;
    K kind;
    std::string path;
  };
  // The two spellings of the link are reported in cleaned form: both /link/ and //link/. come back
  // as /link. Cleaning has to come before the link check, because the system follows a link that
  // is named with a trailing slash and would then show an ordinary folder.
  for (const Case& c : {
           Case{"//server/share", K::Unusable, "//server/share"},
           Case{"\\\\server\\share", K::Unusable, "\\\\server\\share"},
           Case{"relative/dir", K::Unusable, "relative/dir"},
           Case{"", K::Unusable, ""},
           Case{dir + "/link", K::Linked, dir + "/link"},
           Case{dir + "/link/", K::Linked, dir + "/link"},
           Case{dir + "//link/.", K::Linked, dir + "/link"},
           Case{with_linked_home, K::Linked, with_linked_home + "/com.orlemokestu.vantrel"},
       }) {
    auto r = prepare_runtime_home(c.base);
    ASSERT_FALSE(r.ok()) << c.base;
    EXPECT_EQ(r.error().kind, c.kind) << c.base;
    EXPECT_EQ(r.error().path, c.path) << c.base;
  }
  // "/" and "\\" read alike: two of them at the start are a network or device path.
  for (const char* network : {"//x", "\\\\srv\\x", "/\\srv", "\\/srv", "\\\\?\\C:\\x"})
    EXPECT_EQ(prepare_runtime_home(network).error().reason, kNetworkPathReason) << network;
  // One leading backslash is short of the two that mark a network path, and it does not make the
  // path absolute either, so the other reason is given.
  EXPECT_EQ(prepare_runtime_home("\\srv").error().reason, kNotAbsoluteReason);
  EXPECT_EQ(prepare_runtime_home("x").error().reason, kNotAbsoluteReason);
}

TEST(RuntimeHome, PrepareRefusesNetworkAndFuseVolumes) {
  std::string dir = vt::scratch_dir();
  // Every path now counts as lying on a remote volume, so the scratch folder, fine by its
  // spelling, can only be refused through the probe.
  platform::set_volume_probe([](const std::string&) { return platform::VolumeKind::Remote; });
  auto r = prepare_runtime_home(dir);
  // Put back before the assertions: a failing ASSERT returns at once and would leave the replaced
  // probe to later tests in this process.
  platform::set_volume_probe(nullptr);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, K::Unusable);
  EXPECT_EQ(r.error().reason, kNetworkPathReason);
  // The volume is judged before anything is created, so a refusal leaves no folder behind.
  EXPECT_FALSE(vt::exists(dir + "/com.orlemokestu.vantrel"));
}

// With a base given by the caller only the last folder may be made. The next test covers the
// default base, where the whole chain is created.
TEST(RuntimeHome, PrepareCreatesOnlyTheHomeNeverAMissingBase) {
  std::string dir = vt::scratch_dir();
  auto ok = prepare_runtime_home(dir);
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok.value(), dir + "/com.orlemokestu.vantrel");
  EXPECT_TRUE(vt::is_dir(ok.value()));
  EXPECT_TRUE(prepare_runtime_home(dir).ok());  // already there
  // The returned path is cleaned too, so one home has one spelling however the base was written.
  EXPECT_EQ(prepare_runtime_home(dir + "/./").value(), dir + "/com.orlemokestu.vantrel");

  // A projects folder on a drive that is not mounted must not be recreated empty.
  std::string missing = dir + "/unmounted/projects";
  auto r = prepare_runtime_home(missing);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, K::CreateFailed);
  // The path named is the home that could not be made, although the folder actually lacking is
  // further up.
  EXPECT_EQ(r.error().path, missing + "/com.orlemokestu.vantrel");
  EXPECT_EQ(r.error().reason, "No such file or directory");
  // Checked at the topmost missing folder, which would exist if even one parent had been created
  // on the way.
  EXPECT_FALSE(vt::exists(dir + "/unmounted"));

  // A file where the home should be.
  std::string blocked = vt::scratch_dir();
  // The name is taken by a plain file, so the home must not count as already there.
  vt::write_text(blocked + "/com.orlemokestu.vantrel", "x");
  auto b = prepare_runtime_home(blocked);
  ASSERT_FALSE(b.ok());
  EXPECT_EQ(b.error().kind, K::CreateFailed);
}

TEST(RuntimeHome, AMissingDataFolderIsCreatedWithEveryFolderAboveIt) {
  // A fresh account without ~/.local/share, an XDG_DATA_HOME not made yet, and a LOCALAPPDATA
  // naming a nested folder that does not exist: each start makes the whole chain, private.
  struct Case {
    const char* local;
    const char* xdg;
    const char* base;  // under the scratch folder
  };
  // In the last row both variables are set: LOCALAPPDATA wins, and its trailing slash is gone from
  // the resulting path.
  for (const Case& c : {Case{nullptr, nullptr, "/.local/share"}, Case{nullptr, "/x/data", "/x/data"},
                        Case{"/a/b/c", nullptr, "/a/b/c"}, Case{"/a/b/c/", "/x/data", "/a/b/c"}}) {
    std::string dir = vt::scratch_dir();
    // A null pointer stays an unset variable instead of becoming the bare scratch folder.
    auto under = [&](const char* p) { return p ? std::optional<std::string>(dir + p) : std::nullopt; };
    vt::ScopedEnv a("LOCALAPPDATA", under(c.local)), b("XDG_DATA_HOME", under(c.xdg)), h("HOME", dir);
    auto r = runtime_home_dir();
    ASSERT_TRUE(r.ok()) << runtime_home_error_text(r.error());
    EXPECT_EQ(r.value(), dir + c.base + "/com.orlemokestu.vantrel");
    EXPECT_TRUE(vt::is_dir(r.value()));
    struct stat st {};
    ASSERT_EQ(::stat((dir + c.base).c_str(), &st), 0);
    // The mask 07777 includes the setuid, setgid and sticky bits, so the mode must be 0700
    // exactly. The base and the home are both checked, since each is made in its own step.
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.base;
    ASSERT_EQ(::stat(r.value().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0700u) << c.base;
  }
}

TEST(RuntimeHome, EachFolderStepReportsItsOwnError) {
  // A read-only home: making ~/.local fails, and that failure is the one reported, not the
  // missing parent the home's own creation would meet afterwards.
  std::string dir = vt::scratch_dir();
  // With only HOME set the chain is .local, then share, then the home, which gives each step its
  // own place to fail.
  vt::ScopedEnv a("LOCALAPPDATA", std::nullopt), b("XDG_DATA_HOME", std::nullopt), h("HOME", dir);
  using storage_test::Op;
  // It is handed to nothing: while it exists, file operations pass through it, so it must outlive
  // both calls below.
  storage_test::RecordingFiles rec;
  // Returning an error number makes that one call fail with it; returning nullopt lets the call go
  // ahead.
  rec.fail_if = [&](const storage_test::Call& c, std::size_t) -> std::optional<int> {
    if (c.op == Op::MakeDir && c.path == dir + "/.local") return EROFS;
    return std::nullopt;
  };
  auto r = runtime_home_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(runtime_home_error_text(r.error()),
            "Vantrel could not create its runtime directory " + dir + "/.local: Read-only file system.");
  // A later step fails with its own reason too.
  rec.fail_if = [&](const storage_test::Call& c, std::size_t) -> std::optional<int> {
    // .local is now allowed through, so the run gets one step further than before and must name
    // the next folder and its different error.
    if (c.op == Op::MakeDir && c.path == dir + "/.local/share") return EACCES;
    return std::nullopt;
  };
  r = runtime_home_dir();
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(runtime_home_error_text(r.error()),
            "Vantrel could not create its runtime directory " + dir + "/.local/share: Permission denied.");
  // The failed step left nothing behind, and no later step made the folder after all.
  EXPECT_FALSE(vt::exists(dir + "/.local/share"));
}

// The marker moves the runtime home but must not move page storage, which stays under the default
// home.
TEST(RuntimeHome, PageStorageStaysInTheDefaultHomeWhateverTheProjectsFolder) {
  Home h;
  auto before = page_storage_dir();
  ASSERT_TRUE(before.ok()) << before.error();
  EXPECT_EQ(before.value(), h.home + "/webview");
  const std::string projects = vt::scratch_dir();
  vt::write_text(h.home + "/vantrel-root.txt", projects);
  // Proves that the marker really took effect; without this the unchanged page storage path below
  // would show nothing.
  ASSERT_EQ(resolve_runtime_home().value(), projects + "/com.orlemokestu.vantrel");
  EXPECT_EQ(page_storage_dir().value(), h.home + "/webview");
}

// A usable marker moves the home. With an unusable one the call still succeeds and gives the
// default home, so a bad marker cannot stop a start.
TEST(RuntimeHome, MarkerChoosesTheProjectsFolderOrFallsBackQuietly) {
  Home h;
  std::string projects = vt::scratch_dir();
  std::string linked = vt::scratch_dir() + "/link";
  ASSERT_EQ(::symlink(projects.c_str(), linked.c_str()), 0);
  // Here the marked folder is real and the home inside it is the link, the second way a link can
  // get in.
  std::string linked_home = vt::scratch_dir();
  ASSERT_EQ(::symlink(projects.c_str(), (linked_home + "/com.orlemokestu.vantrel").c_str()), 0);
  // Creates the default home first, since the marker file lives inside it.
  ASSERT_TRUE(runtime_home_dir().ok());
  const std::string marker = h.home + "/vantrel-root.txt";
  EXPECT_EQ(projects_root_marker_path().value(), marker);
  EXPECT_EQ(media_source_marker_path().value(), h.home + "/vantrel-media-source.txt");
  struct Case {
    std::string text;
    std::string home;
  };
  // The first row shows the reading rule: blank lines are passed over, and spaces and a carriage
  // return around the path are trimmed. The other rows are a network path, a relative path, blank
  // text, two links and a missing folder.
  for (const Case& c : {
           Case{"\n\n   " + projects + "  \r\n\n", projects + "/com.orlemokestu.vantrel"},
           Case{"//server/share", h.home},
           Case{"relative", h.home},
           Case{"   \n", h.home},
           Case{linked, h.home},
           Case{linked_home, h.home},
           Case{projects + "/gone", h.home},
       }) {
    vt::write_text(marker, c.text);
    auto r = resolve_runtime_home();
    ASSERT_TRUE(r.ok()) << c.text;
    EXPECT_EQ(r.value(), c.home) << c.text;
  }
  // Resolving a marker that names a missing folder must not create that folder.
  EXPECT_FALSE(vt::exists(projects + "/gone"));
}

TEST(RuntimeHome, MarkerIsReadOnlyFromASmallRegularFileWithoutBlocking) {
  Home h;
  ASSERT_TRUE(runtime_home_dir().ok());
  const std::string marker = h.home + "/vantrel-root.txt";
  std::string projects = vt::scratch_dir();

  // A FIFO would block a plain read forever.
  ASSERT_EQ(::mkfifo(marker.c_str(), 0644), 0);
  // A read that blocked for good would hang here and never reach the comparison; the two-second
  // bound catches a wait that does end, but late.
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(read_projects_root_marker().has_value());
  EXPECT_EQ(resolve_runtime_home().value(), h.home);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
  ::unlink(marker.c_str());

  // The size is judged on the raw file: trimmed, this text would be a perfectly good path.
  vt::write_text(marker, projects + std::string(5000, ' '));  // over 4 KiB
  EXPECT_FALSE(read_projects_root_marker().has_value());
  // The byte FF cannot occur in UTF-8, so the whole marker is dropped instead of being used with
  // the byte replaced.
  vt::write_text(marker, projects + "\xFF");  // not UTF-8
  EXPECT_FALSE(read_projects_root_marker().has_value());
  // The same padding within the limit is accepted, so it was the size and not the spaces that
  // spoiled the larger file. This holds while the scratch path is shorter than 1096 bytes.
  vt::write_text(marker, projects + std::string(3000, ' '));
  EXPECT_EQ(read_projects_root_marker().value(), projects);
}

// Paths are compared part by part, with empty and "." parts dropped. Case counts, an absolute path
// differs from a relative one, and a folder is not the same as one inside it.
TEST(RuntimeHome, SameFolderComparesComponents) {
  EXPECT_TRUE(same_folder("/a/b", "/a/b/"));
  EXPECT_TRUE(same_folder("/a//b", "/a/./b"));
  EXPECT_FALSE(same_folder("/a/b", "/a/B"));
  EXPECT_FALSE(same_folder("/a/b", "a/b"));
  EXPECT_FALSE(same_folder("/a/b", "/a/b/c"));
}

TEST(RuntimeLock, TakesTheLockConfiguresTheLogAndRecordsTheHome) {
  Home h;
  // Problems are gathered as text and returned from the fresh process, so one failed check does
  // not stop the later ones.
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    vt::FakeApp app;
    p.check(!recorded_runtime_home().has_value(), "a home was recorded before the step");
    auto first = take_runtime_lock(app);
    // The message is built even when the check passes, so error() has to be guarded by ok() here
    // as well.
    p.check(first.ok(), "the first lock failed: " + (first.ok() ? "" : first.error()));
    if (first.ok()) p.equal(first.value(), std::string(), "message");
    p.equal(recorded_runtime_home().value_or("none"), h.home, "recorded home");
    p.equal(shell_log().config()->log_path, h.home + "/shell.log", "log path");
    p.equal(shell_log().config()->previous_path, h.home + "/shell.1.log", "previous log path");
    p.check(vt::exists(h.home + "/runtime.lock"), "no lock file");
    // Another open file description of the same file cannot take it.
    int other = ::open((h.home + "/runtime.lock").c_str(), O_RDWR);
    // LOCK_NB makes the attempt return at once; without it this call would wait for a lock its own
    // process holds.
    p.check(::flock(other, LOCK_EX | LOCK_NB) != 0, "the lock is not exclusive");
    // A second call in the same process is told so, not that another Vantrel runs.
    auto second = take_runtime_lock(app);
    p.check(!second.ok(), "the second lock succeeded");
    if (!second.ok())
      p.equal(second.error(), std::string("Vantrel already holds the runtime lock in this process."), "second");
    return p.text;
  });
}

TEST(RuntimeLock, AnotherHolderMeansAlreadyRunning) {
  Home h;
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    vt::FakeApp app;
    ::mkdir(h.home.c_str(), 0755);
    // A flock belongs to the open file description, so this separate open stands in for another
    // process. The descriptor stays open through the call, since closing it would release the
    // lock.
    int holder = ::open((h.home + "/runtime.lock").c_str(), O_RDWR | O_CREAT, 0644);
    p.check(::flock(holder, LOCK_EX | LOCK_NB) == 0, "could not hold the lock");
    auto r = take_runtime_lock(app);
    p.check(!r.ok(), "the lock was taken twice");
    if (!r.ok())
      p.equal(r.error(),
              "Another Vantrel is already running: it holds the runtime lock at " + h.home + "/runtime.lock.",
              "sentence");
    // The home is recorded only once the lock is held; a start that was turned away must leave no
    // trace of one.
    p.check(!recorded_runtime_home().has_value(), "a home was recorded after a failed lock");
    return p.text;
  });
}

TEST(RuntimeLock, LinkedOrOddLockFilesAreOpenFailures) {
  Home h;
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    vt::FakeApp app;
    ::mkdir(h.home.c_str(), 0755);
    ::mkfifo((h.home + "/runtime.lock").c_str(), 0644);
    auto r = take_runtime_lock(app);
    // Only the beginning is compared, up to the colon, because the reason after it is not what
    // matters here.
    p.check(
        !r.ok() && r.error().rfind("Vantrel could not open its runtime lock at " + h.home + "/runtime.lock: ", 0) == 0,
        "a FIFO was accepted as the lock: " + (r.ok() ? std::string("ok") : r.error()));
    return p.text;
  });
}

TEST(RuntimeLock, NoBaseFolderFailsTheStepWithTheSentence) {
  // The variables are changed directly, without a scoped helper: they belong to the fresh process
  // and end with it.
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    vt::FakeApp app;
    ::unsetenv("LOCALAPPDATA");
    ::unsetenv("XDG_DATA_HOME");
    ::setenv("HOME", "", 1);
    auto r = take_runtime_lock(app);
    p.check(!r.ok(), "the step succeeded without a base folder");
    if (!r.ok())
      p.equal(r.error(),
              std::string("Vantrel cannot find the local application data directory: the LOCALAPPDATA environment "
                          "variable is not set."),
              "sentence");
    // Without a base there is no folder for a log, so the step must stop before it configures one.
    p.check(!shell_log().config().has_value(), "the log was configured");
    return p.text;
  });
}

TEST(ShellLogPath, AnswersTheFileBeingWrittenEvenAfterTheProjectsFolderChanged) {
  Home h;
  VT_IN_FRESH_PROCESS([&] {
    vt::Problems p;
    vt::FakeApp app;
    // Before the log is configured: the home resolved now.
    p.equal(shell_log_path().value(), h.home + "/shell.log", "before the lock");
    // Taking the lock configures the log. From here on its path is fixed, and the marker written
    // next must not change the answer.
    p.check(take_runtime_lock(app).ok(), "lock failed");
    std::string projects = vt::scratch_dir();
    vt::write_text(h.home + "/vantrel-root.txt", projects);
    // Shows that the marker works for a fresh resolve, so the unchanged log path below comes from
    // the log's own configuration.
    p.equal(resolve_runtime_home().value(), projects + "/com.orlemokestu.vantrel", "new home");
    p.equal(shell_log_path().value(), h.home + "/shell.log", "after the change");
    return p.text;
  });
}
