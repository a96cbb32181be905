// The lists of software receivers (gqrx's bookmarks, SDR++'s frequency
// manager, SDR#'s memories): what they share.  Each holds one entry per
// distinct frequency, made from the first record found on it in the order
// asked for: its name (the readable name of every receiver list, at
// --name-width), its service word, the words of its MODE, and the
// demodulator and bandwidth its first mode word stands for.  The writer of
// each format (gqrx_list.cpp, sdrpp_list.cpp, sdrsharp_list.cpp) only lays
// the entries out in its program's file.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "find/format_writer.h"

namespace kv::tools::find {

// The demodulators the entries use: narrow FM for FM and the digital modes
// (a receiver without a decoder still hears their carrier), AM, and upper
// sideband for SSB.
enum class Demod { Nfm, Am, Usb };

struct ReceiverMode {
  Demod demod;
  int64_t bandwidth_hz;
};

// The demodulator and bandwidth of a MODE text, from its first word (the
// table keeps no emission designator to take a bandwidth from): NFM, P25,
// DMR and DATA 12,500 Hz, FM 16,000, NXDN 6,250, AM 10,000, SSB 3,000;
// narrow FM at 12,500 for a blank MODE or a word of no list.
ReceiverMode receiver_mode(std::string_view mode);

struct ReceiverEntry {
  int64_t hz;
  std::string name;                // UTF-8; never empty
  std::string service;             // UTF-8, trimmed; may be empty
  std::vector<std::string> modes;  // MODE's words, UTF-8, in order
  ReceiverMode mode;
};

// A receiver's list as a FormatWriter: the entries of the records found
// (frequencies of 0 or below left out and counted, as in a CHIRP list; a
// list of none refused), handed to write_entries.
class ReceiverWriter : public FormatWriter {
 public:
  size_t default_name_width() const override { return 16; }
  Written write(Sink& sink, const Found& found, const std::vector<size_t>& order, const DbfFile& t,
                const Options& o) const override;

 protected:
  // The list's name in messages ("gqrx").
  virtual const char* list_name() const = 0;
  virtual void write_entries(Sink& sink, const std::vector<ReceiverEntry>& entries) const = 0;
};

}  // namespace kv::tools::find
