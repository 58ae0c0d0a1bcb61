/*
 * Checks desktops that answer dialogs without a user. The headless one answers each dialog as
 * closed and reports that nothing was shown. A scripted one pops one answer per dialog from a
 * single list shared by the open, save and folder dialogs, so the order of calls decides which
 * dialog gets which answer. A script named by the environment takes precedence over a desktop set
 * with set_desktop.
 */
#include "platform/desktop.h"

#include <gtest/gtest.h>

#include "test_support.h"

using namespace vantrel::platform;

TEST(Desktop, HeadlessDialogsAreClosed) {
  Desktop& d = headless_desktop();
  EXPECT_FALSE(d.open_file({}).has_value());
  EXPECT_FALSE(d.save_file({}).has_value());
  EXPECT_FALSE(d.choose_folder({}).has_value());
  EXPECT_FALSE(d.show_item("/x"));
  EXPECT_FALSE(d.open_folder("/x"));
}

TEST(Desktop, ScriptedAnswersArePoppedOnePerDialog) {
  auto d = make_scripted_desktop({std::string("/a/board.json"), std::nullopt, std::string("/b")});
  EXPECT_EQ(d->open_file({"Open a board"}).value_or("closed"), "/a/board.json");
  EXPECT_EQ(d->save_file({"Save a copy"}).value_or("closed"), "closed");
  EXPECT_EQ(d->choose_folder({}).value_or("closed"), "/b");
  EXPECT_EQ(d->open_file({}).value_or("closed"), "closed");  // the script is used up
  EXPECT_TRUE(d->show_item("/x"));
}

TEST(Desktop, ScriptFromTheEnvironmentWinsOverTheInstalledDesktop) {
  const std::string dir = vt::shared_scratch_dir();
  vt::write_text(dir + "/script.json", R"(["/chosen/path", null])");
  vt::ScopedEnv env("VANTREL_TEST_DIALOGS", dir + "/script.json");
  VT_IN_FRESH_PROCESS([] {
    vt::Problems p;
    // The headless desktop closes its dialogs, so a path coming back below can only be the
    // script's.
    set_desktop(&headless_desktop());
    p.equal(desktop().open_file({}).value_or("closed"), std::string("/chosen/path"), "first");
    p.equal(desktop().open_file({}).value_or("closed"), std::string("closed"), "second");
    p.check(scripted_desktop_from_env() == &desktop(), "not the scripted desktop");
    return p.text;
  });
}
