/*
 * Splits a multipart/form-data body into parts while it streams in, and reads the boundary out of
 * a Content-Type value. feed() appends each piece to one buffer and advance() runs a state machine
 * over it: preamble, then after_delimiter, head and data in turn for each part, until the closing
 * delimiter gives done or an error gives failed. Consumed bytes are erased from the front, so each
 * step reads from index 0. Disposition parameters and the boundary go through the same parameter
 * scanner.
 */
#include "app/shell/multipart_parser.hpp"

#include <utility>

#include "app/shell/params.hpp"
#include "base/ascii.hpp"

namespace kav::shell {

namespace {

constexpr std::string_view CRLF = "\r\n";
// Blanks that may follow a delimiter before its line ends.
constexpr std::size_t MAX_PADDING = 1024;
constexpr std::size_t MAX_BOUNDARY = 70;

bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// The parameters of a header value after its first item ("form-data; name=\"a\""), each
// with its lower-cased name, in order. A quoted value runs to the next quote: browsers
// write a quote inside a name as %22 and never escape with backslashes, and a file name
// keeps its backslashes ("C:\dir\a.pdf").
template <typename Each>
void for_each_parameter(std::string_view value, Each each) {
  std::size_t i = value.find(';');
  while (i != std::string_view::npos && i < value.size()) {
    // Each pass starts with i on a ';', or the loop has ended: both branches below must leave i on
    // the next separator or at npos.
    ++i;  // past the ';'
    const std::size_t end_of_name = value.find_first_of("=;", i);
    const std::string name = base::to_lower_ascii(trimmed(
        value.substr(i, end_of_name == std::string_view::npos ? std::string_view::npos : end_of_name - i)));
    if (end_of_name == std::string_view::npos || value[end_of_name] == ';') {
      if (!name.empty()) each(name, std::string_view());
      i = end_of_name;
      continue;
    }
    std::size_t j = end_of_name + 1;
    while (j < value.size() && is_blank(value[j])) ++j;
    std::string_view item;
    if (j < value.size() && value[j] == '"') {
      const std::size_t close = value.find('"', j + 1);
      // A quote that never closes takes the rest of the value: `name="cut` gives `cut`.
      item = value.substr(j + 1, close == std::string_view::npos ? std::string_view::npos : close - j - 1);
      // The search resumes behind the closing quote, so the ';' in `name="a;b"` does not split the
      // value.
      i = close == std::string_view::npos ? close : value.find(';', close + 1);
    } else {
      i = value.find(';', j);
      item = trimmed(value.substr(j, i == std::string_view::npos ? std::string_view::npos : i - j));
    }
    each(name, item);
  }
}

// An extended parameter value (charset'language'percent-encoded bytes) as its bytes.
std::string extended_value(std::string_view value) {
  const std::size_t first = value.find('\'');
  const std::size_t second = first == std::string_view::npos ? first : value.find('\'', first + 1);
  // For `UTF-8''ext.pdf` the quotes are at 5 and 6, so 7 characters go and `ext.pdf` is left.
  // Without two quotes the whole value is decoded.
  if (second != std::string_view::npos) value.remove_prefix(second + 1);
  return url_decode(value, false);
}

PartHead parse_part_head(std::string_view head) {
  PartHead part;
  std::optional<std::string> plain_filename, extended_filename;
  std::string disposition;
  std::string* last = nullptr;  // the value that a folded line continues
  std::string ignored;
  while (!head.empty()) {
    const std::size_t end = head.find(CRLF);
    const std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + CRLF.size());
    if (!line.empty() && is_blank(line.front())) {
      if (last != nullptr) *last += " " + std::string(trimmed(line));
      continue;
    }
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      // A folded line after an unreadable one must not be added to the header before it.
      last = nullptr;
      continue;
    }
    const std::string_view name = trimmed(line.substr(0, colon));
    const std::string value(trimmed(line.substr(colon + 1)));
    if (base::equals_ignoring_ascii_case(name, "Content-Disposition")) {
      // A repeated header replaces the earlier one, while among repeated parameters below the
      // first wins.
      disposition = value;
      last = &disposition;
    } else if (base::equals_ignoring_ascii_case(name, "Content-Type")) {
      part.content_type = value;
      last = &part.content_type;
    } else {
      // Folded lines of other headers need a target too, or they would end up in the disposition
      // or content type.
      last = &ignored;
    }
  }
  bool has_name = false;
  for_each_parameter(disposition, [&](const std::string& key, std::string_view value) {
    if (key == "name" && !has_name) {
      part.name = value;
      has_name = true;
    } else if (key == "filename" && !plain_filename) {
      plain_filename = std::string(value);
    } else if (key == "filename*" && !extended_filename) {
      extended_filename = extended_value(value);
    }
  });
  // Chosen after the scan, so the order of the two parameters in the header does not matter.
  part.filename = extended_filename ? std::move(extended_filename) : std::move(plain_filename);
  return part;
}

}  // namespace

bool is_multipart_form_data(std::string_view content_type) {
  const std::string_view media = trimmed(content_type.substr(0, content_type.find(';')));
  return base::equals_ignoring_ascii_case(media, "multipart/form-data");
}

std::optional<std::string> multipart_boundary(std::string_view content_type) {
  if (!is_multipart_form_data(content_type)) return std::nullopt;
  std::optional<std::string> boundary;
  for_each_parameter(content_type, [&](const std::string& key, std::string_view value) {
    if (key == "boundary" && !boundary) boundary = std::string(value);
  });
  if (!boundary || boundary->empty() || boundary->size() > MAX_BOUNDARY) return std::nullopt;
  return boundary;
}

MultipartParser::MultipartParser(std::string_view boundary, PartCallback on_part, DataCallback on_data)
    : delimiter_("\r\n--" + std::string(boundary)),
      on_part_(std::move(on_part)),
      on_data_(std::move(on_data)),
      // The first delimiter may open the body: read it as if a line break came before it.
      buffer_(CRLF) {}

// Enters the final failed state and returns false, so that callers can write `return fail()`.
bool MultipartParser::fail() {
  state_ = State::failed;
  buffer_.clear();
  return false;
}

bool MultipartParser::feed(const char* data, std::size_t n) {
  if (state_ == State::failed) return false;
  if (state_ == State::done) return true;  // the epilogue is dropped
  buffer_.append(data, n);
  return advance();
}

// Returning true means either that more bytes are needed or that the body is done; a state change
// loops again on what is left in the buffer.
bool MultipartParser::advance() {
  // Bytes at the end of the buffer that may be the start of a delimiter are kept back.
  const std::size_t keep = delimiter_.size() - 1;
  for (;;) {
    switch (state_) {
      case State::preamble:
      case State::data: {
        const std::size_t at = buffer_.find(delimiter_);
        // Without a match, only the last delimiter_.size() - 1 bytes can still begin one. With
        // boundary `XyZ` the delimiter has 7 bytes, so a buffer of 10 gives up 4 and keeps 6.
        const std::size_t take =
            at != std::string::npos ? at : (buffer_.size() > keep ? buffer_.size() - keep : 0);
        // Preamble bytes take the same path but reach no callback. An empty part has take == 0 and
        // gets no data call.
        if (state_ == State::data && take > 0 && !on_data_(buffer_.data(), take)) return fail();
        if (at == std::string::npos) {
          buffer_.erase(0, take);
          return true;
        }
        // The line break before the dashes belongs to the delimiter and so is never part of the
        // data.
        buffer_.erase(0, at + delimiter_.size());
        state_ = State::after_delimiter;
        break;
      }
      case State::after_delimiter: {
        // Two bytes are needed to tell the closing "--" from a line end or padding.
        if (buffer_.size() < 2) return true;
        if (buffer_.compare(0, 2, "--") == 0) {
          state_ = State::done;
          buffer_.clear();
          return true;
        }
        std::size_t i = 0;
        while (i < buffer_.size() && is_blank(buffer_[i])) ++i;
        // Tested before waiting for more input, so endless blanks cannot grow the buffer.
        if (i > MAX_PADDING) return fail();
        if (buffer_.size() < i + CRLF.size()) return true;
        if (buffer_.compare(i, CRLF.size(), CRLF) != 0) return fail();
        buffer_.erase(0, i + CRLF.size());
        state_ = State::head;
        break;
      }
      case State::head: {
        // A head is its lines, each ended by CR LF, then an empty line; it may have no line.
        std::size_t end = std::string::npos, skip = 0;
        // An empty head has to be tested first: the search below could otherwise match a blank
        // line inside the part's data and take that data for headers.
        if (buffer_.compare(0, CRLF.size(), CRLF) == 0) {
          end = 0;
          skip = CRLF.size();
        } else if (const std::size_t at = buffer_.find("\r\n\r\n"); at != std::string::npos) {
          end = at;
          skip = at + 4;
        }
        if (end == std::string::npos) {
          // The 4 leaves room for the ending of a head of exactly the maximum size.
          if (buffer_.size() > MAX_PART_HEAD_BYTES + 4) return fail();
          return true;
        }
        // An overlong head can arrive together with its ending, so the limit is tested here too;
        // the outcome then does not depend on the piece size.
        if (end > MAX_PART_HEAD_BYTES) return fail();
        // Parsed before the erase, because the view points into buffer_; PartHead holds its own
        // strings.
        const PartHead part = parse_part_head(std::string_view(buffer_).substr(0, end));
        buffer_.erase(0, skip);
        if (!on_part_(part)) return fail();
        state_ = State::data;
        break;
      }
      case State::done:
        return true;
      case State::failed:
        return false;
    }
  }
}

}  // namespace kav::shell
