// File and file-system wrappers for tests that watch or change a few calls
// of the real files: every call goes to the wrapped one unless a subclass
// overrides it.  A ForwardingFile maps nothing, so every read of it passes
// through read_at, where the test sees it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "host/file_system.h"

namespace kv::test {

class ForwardingFile : public platform::File {
 public:
  explicit ForwardingFile(std::unique_ptr<platform::File> f) : f_(std::move(f)) {}
  int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
    return f_->read_at(buf, n, off, got);
  }
  int write_at(const void* b, size_t n, uint64_t off) override { return f_->write_at(b, n, off); }
  int write_some(const void* b, size_t n, size_t& put) override {
    return f_->write_some(b, n, put);
  }
  int wait_writable(int ms, bool& ready) override { return f_->wait_writable(ms, ready); }
  int info(platform::FileInfo& out) override { return f_->info(out); }
  int truncate(uint64_t size) override { return f_->truncate(size); }
  int sync() override { return f_->sync(); }
  int lock(platform::Lock kind) override { return f_->lock(kind); }
  void unlock() override { f_->unlock(); }
  int claim(platform::Lock kind) override { return f_->claim(kind); }
  int set_direct(bool on) override { return f_->set_direct(on); }
  int set_mode(unsigned mode) override { return f_->set_mode(mode); }

 private:
  std::unique_ptr<platform::File> f_;
};

// The operating system's files (or base's), each file opened handed to
// wrap() first.
class ForwardingFileSystem : public platform::FileSystem {
 public:
  explicit ForwardingFileSystem(platform::FileSystem& base = platform::posix_file_system())
      : base_(base) {}
  int open(const std::string& path, const platform::OpenOptions& o,
           std::unique_ptr<platform::File>& file) override {
    std::unique_ptr<platform::File> f;
    int err = base_.open(path, o, f);
    if (err == 0) file = wrap(path, std::move(f));
    return err;
  }
  int info(const std::string& p, platform::FileInfo& out) override { return base_.info(p, out); }
  int link_info(const std::string& p, platform::FileInfo& out) override {
    return base_.link_info(p, out);
  }
  int read_link(const std::string& p, std::string& target) override {
    return base_.read_link(p, target);
  }
  int rename(const std::string& f, const std::string& t) override { return base_.rename(f, t); }
  int rename_new(const std::string& f, const std::string& t) override {
    return base_.rename_new(f, t);
  }
  int remove(const std::string& p) override { return base_.remove(p); }
  int sync_folder(const std::string& f) override { return base_.sync_folder(f); }
  int list(const std::string& f, std::vector<std::string>& names) override {
    return base_.list(f, names);
  }

 protected:
  // The file handed out for path: the base's own unless a test wraps it.
  virtual std::unique_ptr<platform::File> wrap(const std::string& /*path*/,
                                               std::unique_ptr<platform::File> f) {
    return f;
  }

 private:
  platform::FileSystem& base_;
};

}  // namespace kv::test
