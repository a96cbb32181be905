// NewFile: a file the table tool writes whole beside its target and then puts
// in place, so that a reader never sees half of it and a failure leaves the
// target as it was.
//
// The work is written to a temporary name in the target's folder,
// target.kvtmp-<random> (host/temp_files.h), made and claimed when the
// NewFile is.  commit() puts it in place: without replace by a rename that
// refuses to overwrite a file that appeared meanwhile; with replace by
// rename over the target, after taking the target's exclusive lock, so that
// a table another program holds open (KORVANTE itself) is never swapped
// from under it.  The folder is synced so that the new name outlives a
// crash.  A NewFile dropped without commit() removes its temporary file.
//
// No temporary file outlives the tool: while a NewFile lives, a signal that
// ends the process (Ctrl+C, SIGTERM, SIGHUP ...) removes its temporary
// files (its name, alone or followed by "." or "-" and more: files made on
// the way, such as a spool) before the process ends by that signal, and a
// NewFile made for a target first removes the temporaries of that target
// whose makers are gone (a SIGKILL, a crash of the machine).  Errors name
// the target, the file the user knows, never the temporary one.
// Everything but the signal's clean-up goes through the file interface given.
//
// The target is a plain file (or none yet): place_output() below tells the
// commands what a path names before they make one.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/file_system.h"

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
  // Opens the temporary file (empty until written), for a caller that
  // writes it itself.
  std::unique_ptr<platform::File> open_temp();
  // Runs work (which writes the temporary file, or files named after it);
  // a TableError it throws naming one of them names the target instead.
  void write(const std::function<void(const std::string& temp)>& work);
  // The temporary file, written and synced by the caller, becomes target.
  void commit();
  // The caller holds the target's exclusive lock itself, from before its
  // work until the file is in place (a second lock of this process on the
  // file would be refused as another program's).
  void lock_held() { lock_held_ = true; }

 private:
  friend void put_in_place(platform::FileSystem&, NewFile&, std::vector<std::unique_ptr<NewFile>>&,
                           const std::vector<std::string>&);
  // Takes the target's exclusive lock (when it exists) and gives the new
  // file its permissions; the lock holds while the answer lives.
  std::unique_ptr<platform::File> lock_target();
  void rename_into_place();

  platform::FileSystem& fs_;
  std::string target_, temp_;
  bool replace_;
  bool done_ = false, lock_held_ = false;
  int signal_slot_ = -1;
  std::unique_ptr<platform::File> claim_;  // holds the temporary's claim until it is in place
};

// Puts table in place together with the index files of its folder: indexes
// are new index files made for it (their temporary files written), stale
// old index files beside the target that have no new one and go.  The old
// index files go first, then the table is renamed into place, then the new
// index files; the folders are synced between the steps (the index files'
// folder is the table's, or that of a symbolic link naming the table).  So a failure or a
// crash at any point leaves the old table with some of its own index files
// or the new table with some of its own, and KORVANTE builds the missing
// ones at start-up: a table never meets an index file made for another.
// The table's lock is taken before anything changes (nothing changes when
// another program holds it) and kept, with a lock on the new table, until
// every file is in place.
void put_in_place(platform::FileSystem& fs, NewFile& table,
                  std::vector<std::unique_ptr<NewFile>>& indexes,
                  const std::vector<std::string>& stale);

// Installs, once, the handlers that remove the tool's temporary files when
// a signal ends the process; the tool's main calls it first, so that a
// closed pipe is a write error (EPIPE) rather than the end of the command,
// while a SIGPIPE sent by another process ends it as SIGTERM does.
void handle_ending_signals();

using platform::folder_of;
// folder/name as it exists there: the exact name, else one that differs only
// in case (tables copied from DOS are "FREQUENC.DBF"); "" when neither does.
std::string find_any_case(platform::FileSystem& fs, const std::string& folder,
                          const std::string& name);

// What an output path names, as a command writes it.  A symbolic link is
// followed to the file it names, which is then replaced in its own folder
// while the link stays; a FIFO, character device or socket is written to
// as a stream, never replaced.  Throws TableError (op Create, naming path)
// for a link that names nothing, a folder, a block device, and, for a table
// (rewritten in place with its index files, which a stream cannot take),
// any stream.
struct OutputPlace {
  std::string file;     // the file to write: path, or what its links name
  bool stream = false;  // written in order from its start, with no temporary
};
OutputPlace place_output(platform::FileSystem& fs, const std::string& path, bool table);

// The table a command that replaces tables writes: path, or, when path was
// not given (the default name) and the folder holds the name in another
// case only (FREQUENC.DBF from DOS), that name, so that the command replaces
// it rather than writing a second table beside it.  Throws TableError (op
// Create) naming both when the folder holds the name in two cases, or when
// a given path differs only in case from a file there.
std::string table_to_write(platform::FileSystem& fs, const std::string& path, bool given);

// The temporaries of earlier versions of the tool in folder, by name
// (target.tmp<digits> and the names made from it, an index build's
// name.ntx.tmp-<digits>-<digits>): the clean-up leaves them, since a file
// of the user's may be so named, and check names them.
std::vector<std::string> old_temporaries(platform::FileSystem& fs, const std::string& folder);

}  // namespace kv::tools
