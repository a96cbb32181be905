// The fault-injecting file system (see fault_file_system.h).
//
// Writes go through to the wrapped files at once; what a crash would lose is
// kept as undo records and applied by settle() (or at once by a sync that
// fails dropping its writes).  Each file (known by its
// identity, so renames do not matter) keeps, since its last sync, one record
// per change: the bytes the change overwrote and the size before it.  Each
// folder keeps, since its last sync_folder, one record per create, rename
// and remove.  A removed name, and the target a rename replaces, are not
// removed but renamed to a hidden name beside them, so that settle() can put
// them back; a sync_folder of their folder removes them for good.
#include "host/fault_file_system.h"

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <utility>

namespace kv::platform {

namespace {

constexpr const char* kHiddenPrefix = ".fault-kept-";

using Identity = std::pair<uint64_t, uint64_t>;  // device, inode

struct Change {
  uint64_t off;
  std::string old_bytes;  // what [off, off + size) held
  uint64_t old_size;
};

// A file written through this file system, with its unsynced changes.  Its
// own handle (read and write) lets it read what a change overwrites and put
// it back at settle().
struct Node {
  std::unique_ptr<File> own;
  std::vector<Change> changes;
};

struct NameChange {
  enum Kind { Created, Renamed, Removed } kind;
  Identity folder;
  std::string path, from, kept;  // kept: the hidden name of a removed or replaced file
};

struct State {
  FileSystem& base;
  std::mutex mu;
  uint64_t count = 0;
  uint64_t fail_target = 0;  // 0: none
  int fail_err = 0;
  bool fail_drops = false;      // the failed call, a sync, drops its file's unsynced writes
  std::vector<uint64_t> syncs;  // the counts of the file syncs made
  uint64_t crash_target = 0;
  FaultFileSystem::Loss loss = FaultFileSystem::Loss::Unsynced;
  bool crashed = false;
  uint64_t hidden_seq = 0;
  std::map<Identity, std::shared_ptr<Node>> nodes;
  std::vector<NameChange> names;

  explicit State(FileSystem& b) : base(b) {}

  // A call that changes state: 0 to go ahead, else the error it fails with.
  // Called with mu held.
  int enter() {
    if (crashed) return EIO;
    ++count;
    if (crash_target != 0 && count >= crash_target) {
      crashed = true;
      return EIO;
    }
    if (fail_target != 0 && count == fail_target) {
      fail_target = 0;
      return fail_err;
    }
    return 0;
  }

  int folder_id(const std::string& path, Identity& id) {
    FileInfo fi;
    if (int err = base.info(folder_of(path), fi)) return err;
    id = {fi.device, fi.inode};
    return 0;
  }

  std::string hidden_beside(const std::string& path) {
    return folder_of(path) + "/" + kHiddenPrefix + std::to_string(++hidden_seq);
  }

  // Records what writing n bytes at off (or cutting to n when truncating)
  // would change.  Called with mu held.
  void record(Node& node, uint64_t off, uint64_t n, bool truncating) {
    FileInfo fi;
    if (node.own->info(fi) != 0) return;
    Change c{off, {}, fi.size};
    uint64_t end = truncating ? fi.size : std::min(fi.size, off + n);
    if (truncating) c.off = std::min(off, fi.size);
    if (end > c.off) {
      c.old_bytes.resize(end - c.off);
      size_t got = 0;
      node.own->read_at(c.old_bytes.data(), c.old_bytes.size(), c.off, got);
      c.old_bytes.resize(got);
    }
    node.changes.push_back(std::move(c));
  }

  void undo(Node& node, size_t keep) {
    while (node.changes.size() > keep) {
      Change& c = node.changes.back();
      if (!c.old_bytes.empty()) node.own->write_at(c.old_bytes.data(), c.old_bytes.size(), c.off);
      node.own->truncate(c.old_size);
      node.changes.pop_back();
    }
  }

  // Drops the files no handle has open any more and nothing is to be undone in.
  void prune() {
    for (auto it = nodes.begin(); it != nodes.end();)
      it = it->second.use_count() == 1 && it->second->changes.empty() ? nodes.erase(it) : ++it;
  }
};

class FaultFile : public File {
 public:
  FaultFile(State& fs, std::unique_ptr<File> base, std::shared_ptr<Node> node)
      : fs_(fs), base_(std::move(base)), node_(std::move(node)) {}

  int read_at(void* buf, size_t n, uint64_t off, size_t& got) override {
    got = 0;
    {
      std::lock_guard<std::mutex> g(fs_.mu);
      if (fs_.crashed) return EIO;
    }
    return base_->read_at(buf, n, off, got);
  }

  int write_at(const void* buf, size_t n, uint64_t off) override {
    std::lock_guard<std::mutex> g(fs_.mu);
    if (int err = fs_.enter()) return err;
    if (node_) fs_.record(*node_, off, n, false);
    return base_->write_at(buf, n, off);
  }

  int write_some(const void* buf, size_t n, size_t& put) override {
    put = 0;
    std::lock_guard<std::mutex> g(fs_.mu);
    if (int err = fs_.enter()) return err;
    if (node_) fs_.record(*node_, UINT64_MAX, 0, false);  // the size only: an append
    return base_->write_some(buf, n, put);
  }

  int wait_writable(int timeout_ms, bool& ready) override {
    ready = false;
    {
      std::lock_guard<std::mutex> g(fs_.mu);
      if (fs_.crashed) return EIO;
    }
    return base_->wait_writable(timeout_ms, ready);
  }

  int info(FileInfo& out) override {
    {
      std::lock_guard<std::mutex> g(fs_.mu);
      if (fs_.crashed) return EIO;
    }
    return base_->info(out);
  }

  int truncate(uint64_t size) override {
    std::lock_guard<std::mutex> g(fs_.mu);
    if (int err = fs_.enter()) return err;
    if (node_) fs_.record(*node_, size, 0, true);
    return base_->truncate(size);
  }

  int sync() override {
    std::lock_guard<std::mutex> g(fs_.mu);
    bool failing = fs_.fail_target != 0 && fs_.fail_target == fs_.count + 1;
    if (int err = fs_.enter()) {
      if (fs_.crashed) return err;  // settle() undoes the writes
      fs_.syncs.push_back(fs_.count);
      if (failing && fs_.fail_drops && node_) fs_.undo(*node_, 0);
      return err;
    }
    fs_.syncs.push_back(fs_.count);
    int err = base_->sync();
    if (err == 0 && node_) node_->changes.clear();
    return err;
  }

  int lock(Lock kind) override {
    std::lock_guard<std::mutex> g(fs_.mu);
    if (int err = fs_.enter()) return err;
    return base_->lock(kind);
  }

  void unlock() override { base_->unlock(); }

  int claim(Lock kind) override {
    {
      std::lock_guard<std::mutex> g(fs_.mu);
      if (fs_.crashed) return EIO;
    }
    return base_->claim(kind);
  }

  int set_mode(unsigned mode) override {
    std::lock_guard<std::mutex> g(fs_.mu);
    if (int err = fs_.enter()) return err;
    return base_->set_mode(mode);
  }

  int set_direct(bool on) override {
    {
      std::lock_guard<std::mutex> g(fs_.mu);
      if (fs_.crashed) return EIO;
    }
    return base_->set_direct(on);
  }

 private:
  State& fs_;
  std::unique_ptr<File> base_;
  std::shared_ptr<Node> node_;  // null for files opened to read and for devices
};

}  // namespace

struct FaultFileSystem::Impl : State {
  using State::State;
};

FaultFileSystem::FaultFileSystem(FileSystem& base) : impl_(std::make_unique<Impl>(base)) {}

// Without a crash the removes stand: the files kept for undoing them go.
FaultFileSystem::~FaultFileSystem() {
  if (impl_->crashed) return;
  for (auto& c : impl_->names)
    if (!c.kept.empty()) impl_->base.remove(c.kept);
}

uint64_t FaultFileSystem::state_changes() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->count;
}

void FaultFileSystem::reset_count() {
  std::lock_guard<std::mutex> g(impl_->mu);
  // A fault already armed stays as many calls away as it was.
  if (impl_->fail_target != 0) impl_->fail_target -= impl_->count;
  if (impl_->crash_target != 0) impl_->crash_target -= impl_->count;
  impl_->count = 0;
  impl_->syncs.clear();
}

void FaultFileSystem::fail_at(uint64_t k, int err, FailedSync sync) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->fail_target = impl_->count + k;
  impl_->fail_err = err;
  impl_->fail_drops = sync == FailedSync::DropsWrites;
}

bool FaultFileSystem::was_sync(uint64_t k) const {
  std::lock_guard<std::mutex> g(impl_->mu);
  const auto& s = impl_->syncs;
  return std::binary_search(s.begin(), s.end(), k);
}

void FaultFileSystem::crash_at(uint64_t k, Loss loss) {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->crash_target = impl_->count + k;
  impl_->loss = loss;
}

bool FaultFileSystem::crashed() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->crashed;
}

void FaultFileSystem::settle() {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (!m.crashed) return;
  for (auto& [id, node] : m.nodes) {
    size_t keep = m.loss == Loss::PartOfUnsynced ? node->changes.size() / 2 : 0;
    m.undo(*node, keep);
  }
  m.nodes.clear();
  for (auto it = m.names.rbegin(); it != m.names.rend(); ++it) {
    switch (it->kind) {
      case NameChange::Created:
        m.base.remove(it->path);
        break;
      case NameChange::Renamed:
        m.base.rename(it->path, it->from);
        if (!it->kept.empty()) m.base.rename(it->kept, it->path);
        break;
      case NameChange::Removed:
        m.base.rename(it->kept, it->path);
        break;
    }
  }
  m.names.clear();
}

void FaultFileSystem::clear() {
  std::lock_guard<std::mutex> g(impl_->mu);
  impl_->fail_target = impl_->crash_target = 0;
  if (impl_->crashed && impl_->nodes.empty() && impl_->names.empty()) impl_->crashed = false;
}

int FaultFileSystem::open(const std::string& path, const OpenOptions& options,
                          std::unique_ptr<File>& file) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (options.access == Access::Read) {
    if (m.crashed) return EIO;
    return m.base.open(path, options, file);
  }
  if (int err = m.enter()) return err;
  FileInfo before;
  bool existed = m.base.info(path, before) == 0;
  Identity folder{};
  if (!existed)
    if (int err = m.folder_id(path, folder)) return err;
  std::unique_ptr<File> base;
  if (int err = m.base.open(path, options, base)) return err;
  FileInfo fi;
  std::shared_ptr<Node> node;
  if (base->info(fi) == 0 && fi.regular) {
    auto& slot = m.nodes[{fi.device, fi.inode}];
    if (!slot) {
      slot = std::make_shared<Node>();
      OpenOptions rw;
      rw.access = Access::ReadWrite;
      if (m.base.open(path, rw, slot->own) != 0) slot.reset();
    }
    node = slot;
    if (!node) m.nodes.erase({fi.device, fi.inode});
  }
  if (!existed) m.names.push_back({NameChange::Created, folder, path, {}, {}});
  m.prune();
  file = std::make_unique<FaultFile>(m, std::move(base), std::move(node));
  return 0;
}

int FaultFileSystem::info(const std::string& path, FileInfo& out) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->crashed) return EIO;
  }
  return impl_->base.info(path, out);
}

int FaultFileSystem::link_info(const std::string& path, FileInfo& out) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->crashed) return EIO;
  }
  return impl_->base.link_info(path, out);
}

int FaultFileSystem::read_link(const std::string& path, std::string& target) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->crashed) return EIO;
  }
  return impl_->base.read_link(path, target);
}

int FaultFileSystem::rename(const std::string& from, const std::string& to) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (int err = m.enter()) return err;
  Identity folder;
  if (int err = m.folder_id(to, folder)) return err;
  FileInfo fi;
  if (int err = m.base.info(from, fi)) return err;
  std::string kept;
  if (m.base.info(to, fi) == 0) {
    kept = m.hidden_beside(to);
    if (int err = m.base.rename(to, kept)) return err;
  }
  if (int err = m.base.rename(from, to)) {
    if (!kept.empty()) m.base.rename(kept, to);
    return err;
  }
  m.names.push_back({NameChange::Renamed, folder, to, from, kept});
  return 0;
}

int FaultFileSystem::rename_new(const std::string& from, const std::string& to) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (int err = m.enter()) return err;
  Identity folder;
  if (int err = m.folder_id(to, folder)) return err;
  if (int err = m.base.rename_new(from, to)) return err;
  m.names.push_back({NameChange::Renamed, folder, to, from, {}});
  return 0;
}

int FaultFileSystem::remove(const std::string& path) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (int err = m.enter()) return err;
  Identity folder;
  if (int err = m.folder_id(path, folder)) return err;
  // A file created since the folder's last sync leaves no trace to keep: its
  // removal undoes its creation.
  for (auto it = m.names.rbegin(); it != m.names.rend(); ++it) {
    if (it->path != path && it->from != path) continue;
    if (it->kind != NameChange::Created || it->path != path) break;
    if (int err = m.base.remove(path)) return err;
    m.names.erase(std::next(it).base());
    return 0;
  }
  std::string kept = m.hidden_beside(path);
  if (int err = m.base.rename(path, kept)) return err;
  m.names.push_back({NameChange::Removed, folder, path, {}, kept});
  return 0;
}

int FaultFileSystem::sync_folder(const std::string& folder) {
  Impl& m = *impl_;
  std::lock_guard<std::mutex> g(m.mu);
  if (int err = m.enter()) return err;
  if (int err = m.base.sync_folder(folder)) return err;
  FileInfo fi;
  if (m.base.info(folder.empty() ? "." : folder, fi) != 0) return 0;
  Identity id{fi.device, fi.inode};
  std::vector<NameChange> left;
  for (auto& c : m.names) {
    if (c.folder != id) {
      left.push_back(std::move(c));
      continue;
    }
    if (!c.kept.empty()) m.base.remove(c.kept);
  }
  m.names = std::move(left);
  return 0;
}

int FaultFileSystem::list(const std::string& folder, std::vector<std::string>& names) {
  {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->crashed) return EIO;
  }
  if (int err = impl_->base.list(folder, names)) return err;
  std::erase_if(names, [](const std::string& n) { return n.rfind(kHiddenPrefix, 0) == 0; });
  return 0;
}

Clock& FaultFileSystem::clock() { return impl_->base.clock(); }

Processes& FaultFileSystem::processes() { return impl_->base.processes(); }

}  // namespace kv::platform
