#pragma once
// Runs the command prober (tools/prober) in a fresh process with a scratch LOCALAPPDATA and
// reads what it printed: the process tests' one way to drive the real dispatcher.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

namespace vt {

inline const std::string kProber = std::string(VANTREL_BINARY_DIR) + "/tools/prober";

struct ProberRun {
  int exit_code = -1;  // -1 when killed
  int signal = 0;
  std::string out, err;
  // The JSON after "answer: " or "refused: " on the nth line of output.
  nlohmann::json line(std::size_t n) const {
    std::istringstream in(out);
    std::string l;
    for (std::size_t i = 0; std::getline(in, l); ++i)
      if (i == n) {
        auto colon = l.find(": ");
        return nlohmann::json::parse(l.substr(colon + 2), nullptr, false);
      }
    return nlohmann::json();
  }
  std::string kind(std::size_t n) const {
    std::istringstream in(out);
    std::string l;
    for (std::size_t i = 0; std::getline(in, l); ++i)
      if (i == n) return l.substr(0, l.find(": "));
    return {};
  }
};

// Runs the prober with `args`, the scratch LOCALAPPDATA and extra environment. A prober that
// has not ended after two minutes is ended by its alarm.
inline ProberRun prober(const std::string& local_app_data, const std::vector<std::string>& args,
                        const std::map<std::string, std::string>& env = {}) {
  std::string out_path = local_app_data + "/.prober-out", err_path = local_app_data + "/.prober-err";
  pid_t pid = ::fork();
  if (pid == 0) {
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::dup2(out, 1);
    ::dup2(err, 2);
    ::setenv("LOCALAPPDATA", local_app_data.c_str(), 1);
    ::unsetenv("VANTREL_TEST_DIALOGS");
    ::unsetenv("VANTREL_TEST_CRASH_AT");
    for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
    std::vector<char*> argv{const_cast<char*>(kProber.c_str())};
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::alarm(120);
    ::execv(kProber.c_str(), argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  ProberRun run;
  if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) run.signal = WTERMSIG(status);
  const auto slurp = [](const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  };
  run.out = slurp(out_path);
  run.err = slurp(err_path);
  std::filesystem::remove(out_path);
  std::filesystem::remove(err_path);
  return run;
}

}  // namespace vt
