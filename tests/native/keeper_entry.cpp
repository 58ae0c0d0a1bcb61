// Code under test starts helpers (keepers, the speech load check) from this same executable
// (/proc/self/exe): such a start runs the helper here, before any test is looked at.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/child_roles.h"

namespace {

struct KeeperEntry {
  KeeperEntry() {
    std::FILE* f = std::fopen("/proc/self/cmdline", "re");
    if (!f) return;
    std::string all;
    char buf[4096];
    for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) all.append(buf, n);
    std::fclose(f);
    std::vector<std::string> words;
    for (std::size_t at = 0; at < all.size();) {
      const std::size_t end = all.find('\0', at);
      words.push_back(all.substr(at, end - at));
      at = end == std::string::npos ? all.size() : end + 1;
    }
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    argv.push_back(nullptr);
    const int argc = static_cast<int>(words.size());
    if (std::optional<int> code = vantrel::run_child_role(argc, argv.data())) std::_Exit(*code);
  }
} entry;

}  // namespace
