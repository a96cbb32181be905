// NewFile: write beside, then rename into place (see new_file.h).
#include "new_file.h"

#include <strings.h>
#include <unistd.h>

#include <cerrno>

#include "table/table_error.h"

namespace kv::tools {

using platform::Access;
using platform::FileInfo;
using platform::OpenOptions;
using table::TableError;
using table::TableOp;

std::string find_any_case(platform::FileSystem& fs, const std::string& folder,
                          const std::string& name) {
  std::string exact = folder + "/" + name;
  FileInfo fi;
  if (fs.info(exact, fi) == 0) return exact;
  std::vector<std::string> names;
  if (fs.list(folder, names) != 0) return "";
  for (const std::string& n : names)
    if (::strcasecmp(n.c_str(), name.c_str()) == 0) return folder + "/" + n;
  return "";
}

NewFile::NewFile(platform::FileSystem& fs, std::string target, bool replace)
    : fs_(fs), target_(std::move(target)), replace_(replace) {
  std::string folder = folder_of(target_);
  FileInfo fi;
  if (fs_.info(folder, fi) != 0 || !fi.folder)
    throw TableError(TableOp::Create, target_, "there is no folder " + folder);
  if (!replace_ && fs_.info(target_, fi) == 0)
    throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
  temp_ = target_ + ".tmp" + std::to_string(::getpid());
  (void)fs_.remove(temp_);
}

NewFile::~NewFile() {
  if (!done_) (void)fs_.remove(temp_);
}

std::unique_ptr<platform::File> NewFile::create_temp() {
  OpenOptions o;
  o.access = Access::CreateNew;
  std::unique_ptr<platform::File> f;
  if (int err = fs_.open(temp_, o, f)) table::throw_os_error(TableOp::Create, temp_, err);
  return f;
}

void NewFile::commit() {
  int err;
  if (replace_) {
    OpenOptions o;
    o.nonblock = true;
    std::unique_ptr<platform::File> old;
    if (fs_.open(target_, o, old) == 0) {
      if (old->lock(platform::Lock::Exclusive) != 0)
        throw TableError(TableOp::Lock, target_,
                         "in use by another program (close it, then try again)", EWOULDBLOCK);
      // The new file keeps the permissions the old one had.
      FileInfo fi;
      std::unique_ptr<platform::File> temp;
      o.access = Access::ReadWrite;
      if (old->info(fi) == 0 && fs_.open(temp_, o, temp) == 0) (void)temp->set_mode(fi.mode);
    }
    err = fs_.rename(temp_, target_);
  } else {
    err = fs_.rename_new(temp_, target_);
  }
  if (err != 0) {
    if (err == EEXIST)
      throw TableError(TableOp::Create, target_, "the file exists (give --force to replace it)");
    table::throw_os_error(TableOp::Create, target_, err);
  }
  done_ = true;
  if (int e = fs_.sync_folder(folder_of(target_)))
    table::throw_os_error(TableOp::Write, target_, e);
}

}  // namespace kv::tools
