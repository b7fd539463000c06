#pragma once
// A multipart/form-data body read as it arrives, in pieces of any size: each part's head
// goes to `on_part`, then the part's bytes to `on_data` (in one or more calls), part after
// part in the order of the body. Bytes before the first delimiter and after the closing one
// are dropped, as the format asks. Memory use is bounded by the largest piece plus a part
// head (at most MAX_PART_HEAD_BYTES).
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kav::shell {

inline constexpr std::size_t MAX_PART_HEAD_BYTES = 16 * 1024;

struct PartHead {
  std::string name;  // the disposition's field name ("" when it gives none)
  // The disposition's file name: present whenever it names one, also as "" (a browser's file
  // input left empty); such a part is a file, any other part a plain field. The name comes
  // as sent (folders and backslashes included); `filename*` is percent-decoded and wins over
  // `filename`.
  std::optional<std::string> filename;
  std::string content_type;  // as sent; empty when the part has none
};

// True when the media type of a Content-Type value is multipart/form-data (any letter case).
bool is_multipart_form_data(std::string_view content_type);
// The boundary of a multipart/form-data Content-Type value (quoted or not); nothing for
// another media type, or when the boundary is missing, empty or longer than 70 characters.
std::optional<std::string> multipart_boundary(std::string_view content_type);

class MultipartParser {
 public:
  using PartCallback = std::function<bool(const PartHead&)>;
  using DataCallback = std::function<bool(const char*, std::size_t)>;

  MultipartParser(std::string_view boundary, PartCallback on_part, DataCallback on_data);

  // Takes the next piece of the body. False when the body is malformed or a callback
  // returned false; after that the parser takes nothing more.
  bool feed(const char* data, std::size_t n);
  // True once the closing delimiter has been read (the body is whole).
  bool complete() const { return state_ == State::done; }

 private:
  enum class State { preamble, after_delimiter, head, data, done, failed };
  // Goes as far as the buffered bytes allow; false on a malformed body or a refusal.
  bool advance();
  bool fail();

  std::string delimiter_;  // CR LF "--" boundary
  PartCallback on_part_;
  DataCallback on_data_;
  State state_ = State::preamble;
  std::string buffer_;
};

}  // namespace kav::shell
