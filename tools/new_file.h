// NewFile: a file the table tool writes whole beside its target and then puts
// in place, so that a reader never sees half of it and a failure leaves the
// target as it was.
//
// The work is written to a temporary name in the target's folder.  commit()
// puts it in place: without replace by a rename that refuses to overwrite a
// file that appeared meanwhile; with replace by rename over the target,
// after taking the target's exclusive lock, so that a table another program
// holds open (KORVANTE itself) is never swapped from under it.  The folder
// is synced so that the new name outlives a crash.  A NewFile dropped
// without commit() removes its temporary file.  Everything goes through the
// file interface given.
#pragma once

#include <memory>
#include <string>

#include "platform/file_system.h"

namespace kv::tools {

class NewFile {
 public:
  // Throws TableError (op Create) when target exists and replace is false,
  // so that no work is done for a file that would be refused at the end.
  NewFile(platform::FileSystem& fs, std::string target, bool replace);
  ~NewFile();
  NewFile(const NewFile&) = delete;
  NewFile& operator=(const NewFile&) = delete;

  const std::string& temp_path() const { return temp_; }
  const std::string& target() const { return target_; }
  // Creates the temporary file, for a caller that writes it itself.
  std::unique_ptr<platform::File> create_temp();
  // The temporary file, written and synced by the caller, becomes target.
  void commit();

 private:
  platform::FileSystem& fs_;
  std::string target_, temp_;
  bool replace_;
  bool done_ = false;
};

using platform::folder_of;
// folder/name as it exists there: the exact name, else one that differs only
// in case (tables copied from DOS are "FREQUENC.DBF"); "" when neither does.
std::string find_any_case(platform::FileSystem& fs, const std::string& folder,
                          const std::string& name);

}  // namespace kv::tools
