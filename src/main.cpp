// Process entry: the run mode's result is the process exit code.
//
// The window shell is not linked in: it travels inside this executable as a module and is
// loaded only when the desktop application starts, so the headless run modes start without
// loading GTK and WebKit. It is loaded from memory (memfd), falling back to a private file
// that is removed as soon as it is mapped.
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/child_roles.h"
#include "app/lib.h"
#include "platform/files.h"

extern "C" const unsigned char vantrel_window_shell_begin[], vantrel_window_shell_end[];

namespace {

bool write_all(int fd, const unsigned char* p, std::size_t n) {
  return vantrel::platform::write_descriptor(fd, p, n).ok();
}

const std::size_t kModuleSize = static_cast<std::size_t>(vantrel_window_shell_end - vantrel_window_shell_begin);

void* load_from_memory(std::string& why) {
  int fd = ::memfd_create("vantrel-window-shell", MFD_CLOEXEC);
  if (fd < 0) {
    why = std::string("memfd: ") + std::strerror(errno);
    return nullptr;
  }
  void* handle = nullptr;
  if (write_all(fd, vantrel_window_shell_begin, kModuleSize)) {
    std::string path = "/proc/self/fd/" + std::to_string(fd);
    handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) why = ::dlerror();
  } else {
    why = std::string("memfd: ") + std::strerror(errno);
  }
  vantrel::platform::close_descriptor(fd);
  return handle;
}

// Some systems forbid running code from memory files; a private file in the user's runtime
// folder (or /tmp) does the same and is unlinked once mapped.
void* load_from_file(std::string& why) {
  const char* dir = std::getenv("XDG_RUNTIME_DIR");
  std::string tmpl = std::string(dir && *dir ? dir : "/tmp") + "/vantrel-window-shell-XXXXXX";
  std::vector<char> name(tmpl.begin(), tmpl.end());
  name.push_back('\0');
  int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) {
    why += std::string("; temporary file: ") + std::strerror(errno);
    return nullptr;
  }
  void* handle = nullptr;
  if (write_all(fd, vantrel_window_shell_begin, kModuleSize)) {
    handle = ::dlopen(name.data(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) why += std::string("; ") + ::dlerror();
  } else {
    why += std::string("; temporary file: ") + std::strerror(errno);
  }
  vantrel::platform::close_descriptor(fd);
  ::unlink(name.data());
  return handle;
}

// Allocations at least this large are mapped on their own and unmapped when freed.
constexpr int kMappedFrom = 1 << 20;

int run_window_shell(const std::vector<std::string>& args) {
  // A board's save carries its whole text, megabytes a time, through several threads. Left to
  // itself the allocator raises its threshold for mapping large blocks after the first is freed,
  // then serves each later text from a thread's heap that never shrinks: the window grew by the
  // size of the board for every save. Blocks of a mebibyte or more are always mapped, so a freed
  // text goes back to the system.
  ::mallopt(M_MMAP_THRESHOLD, kMappedFrom);
  std::string why;
  void* handle = load_from_memory(why);
  if (!handle) handle = load_from_file(why);
  using Entry = int (*)(const std::vector<std::string>*);
  Entry entry = handle ? reinterpret_cast<Entry>(::dlsym(handle, "vantrel_window_shell_run")) : nullptr;
  if (!entry) {
    if (handle) why = "its entry point is missing";
    std::fprintf(stderr, "VanTrel could not start: the window shell could not be loaded (%s)\n", why.c_str());
    return 1;
  }
  return entry(&args);
}

}  // namespace

int main(int argc, char** argv) {
  // Started by the app as a helper (an agent program's keeper, the speech load check); chosen
  // by the program name, so the run modes of the first argument stay as they are.
  if (std::optional<int> code = vantrel::run_child_role(argc, argv)) return *code;
  std::vector<std::string> args(argv, argv + argc);
  return vantrel::main_dispatch(args, &run_window_shell);
}
