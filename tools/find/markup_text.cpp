// XML and JSON text for find's files (see markup_text.h).
#include "find/markup_text.h"

#include <cstdio>

namespace kv::tools::find {

// Escapes a value byte by byte onto the end of out. Bytes of multi-byte UTF-8 characters are all
// 0x80 or above, so they match no case here or in append_json and pass unchanged.
void append_xml(std::string& out, const std::string& text) {
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      case '\r':
        out += "&#13;";
        break;
      default:
        out += c;
    }
  }
}

void append_json(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    // Where char is signed, those bytes are negative and would pass for control characters below
    // without this cast.
    unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out.append(1, '\\').append(1, c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else {
      out += c;
    }
  }
  out += '"';
}

}  // namespace kv::tools::find
