/*
 * Builds the literal in one pass, gathering unchanged bytes into a run that is copied in bulk when
 * an escape, a malformed byte or the end of the text closes it.
 */
#include "app/analysis/json_string.hpp"

#include "base/hex.hpp"
#include "base/utf8.hpp"

namespace kav::analysis {

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  std::size_t plain = 0;  // start of the run of bytes copied as they are
  const auto flush = [&](std::size_t end) { out.append(text.substr(plain, end - plain)); };
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      char32_t cp = 0;
      const std::size_t n = base::decode_utf8(text, i, cp);
      if (n > 0) {
        i += n;
        continue;
      }
      flush(i);
      out += "\\ufffd";
      // Skips a single byte, so decoding starts afresh right after it and a valid character there
      // survives.
      plain = ++i;
      continue;
    }
    flush(i);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      default:
        out += "\\u00";
        base::append_hex(out, c);
    }
    plain = ++i;
  }
  flush(text.size());
  out += '"';
}

}  // namespace kav::analysis
