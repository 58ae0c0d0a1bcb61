// The native tests' entry. Like the app, a run ends without static destructors: a seat lookup
// or a speaker keep-alive still running on its own thread must not meet an object torn down
// under it. The scratch folder is removed by its quick-exit handler.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  const int rc = RUN_ALL_TESTS();
  std::fflush(nullptr);
  std::quick_exit(rc);
}
