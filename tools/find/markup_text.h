// Text in the markup of find's XML and JSON files (the maps, the SDR++
// and SDR# lists): escaped so that any value of a table leaves the
// document well formed.  The text is UTF-8 and passes as it is.
#pragma once

#include <string>

namespace kv::tools::find {

// Appends text escaped for XML character data and attribute values: &, <,
// >, both quotes, and CR (which a reader would otherwise turn into LF).
void append_xml(std::string& out, const std::string& text);
// Appends text as a JSON string, quotes included.
void append_json(std::string& out, const std::string& text);

}  // namespace kv::tools::find
