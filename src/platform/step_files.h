#pragma once
// A file seam for crash tests: every call goes to POSIX, and the Nth one (counting from 1) is
// preceded by `crash`, which ends the process; whatever the code had done by then stays on the
// disk exactly as a crash would leave it.
#include <functional>
#include <utility>

#include "platform/files.h"

namespace vantrel::platform {

class StepFiles final : public Files {
 public:
  StepFiles(long at, std::function<void()> crash) : at_(at), crash_(std::move(crash)) {}

  Result<FileInfo, FsError> stat(const std::string& a) override { return step(), p_.stat(a); }
  Result<std::string, FsError> read_file(const std::string& a, std::uint64_t m) override {
    return step(), p_.read_file(a, m);
  }
  Result<FileHandle, FsError> create_new(const std::string& a) override { return step(), p_.create_new(a); }
  Result<FileHandle, FsError> open_existing(const std::string& a) override { return step(), p_.open_existing(a); }
  Result<FileHandle, FsError> create_or_truncate(const std::string& a) override {
    return step(), p_.create_or_truncate(a);
  }
  Result<Unit, FsError> write_all(FileHandle h, const void* d, std::size_t n) override {
    return step(), p_.write_all(h, d, n);
  }
  Result<Unit, FsError> sync(FileHandle h) override { return step(), p_.sync(h); }
  void close(FileHandle h) override { p_.close(h); }
  Result<Unit, FsError> rename(const std::string& a, const std::string& b) override { return step(), p_.rename(a, b); }
  Result<Unit, FsError> rename_noreplace(const std::string& a, const std::string& b) override {
    return step(), p_.rename_noreplace(a, b);
  }
  Result<Unit, FsError> remove(const std::string& a) override { return step(), p_.remove(a); }
  Result<Unit, FsError> remove_dir(const std::string& a) override { return step(), p_.remove_dir(a); }
  Result<Unit, FsError> make_dir(const std::string& a) override { return step(), p_.make_dir(a); }
  Result<Unit, FsError> sync_dir(const std::string& a) override { return step(), p_.sync_dir(a); }
  Result<std::vector<DirEntry>, FsError> list_dir(const std::string& a) override { return step(), p_.list_dir(a); }
  Result<Unit, FsError> delete_tree(const std::string& a) override { return step(), p_.delete_tree(a); }

 private:
  void step() {
    if (++count_ == at_) crash_();
  }
  Files& p_ = posix_files();
  long at_;
  long count_ = 0;
  std::function<void()> crash_;
};

}  // namespace vantrel::platform
