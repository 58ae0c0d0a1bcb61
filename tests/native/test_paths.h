#pragma once
// Where the tests find the app, the tree and the build. The folders are set in one generated
// source (test_paths.cpp in the build), not on every test source's command line, so the test
// sources compile alike in any clone of the tree and a compiler cache serves one clone's build
// from another's. Every test source reads this header first (the build includes it).
extern const char* const vantrel_test_exe;
extern const char* const vantrel_test_source_dir;
extern const char* const vantrel_test_binary_dir;
#define VANTREL_EXE vantrel_test_exe
#define VANTREL_SOURCE_DIR vantrel_test_source_dir
#define VANTREL_BINARY_DIR vantrel_test_binary_dir
