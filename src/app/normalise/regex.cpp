// Wraps PCRE2 for UTF-8 text: the constructor compiles a pattern once, and search and full_match
// run it through Impl::run. Each call creates its own match data, so no result is left in the
// object. A bad pattern or a failed match throws, while a subject that is not valid UTF-8 counts
// as no match. The code unit width must be defined before pcre2.h is included.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "app/normalise/regex.hpp"

#include <pcre2.h>

#include <stdexcept>

namespace kav::normalise {

namespace {

// PCRE2 objects must go back through the library's own free functions, not delete.
struct CodeDeleter {
  void operator()(pcre2_code* c) const { pcre2_code_free(c); }
};
struct MatchDataDeleter {
  void operator()(pcre2_match_data* m) const { pcre2_match_data_free(m); }
};

std::string error_text(int code) {
  PCRE2_UCHAR buf[256];
  int n = pcre2_get_error_message(code, buf, sizeof buf);
  // A negative count means that no complete message was written to the buffer.
  if (n < 0) return "PCRE2 error " + std::to_string(code);
  return std::string(reinterpret_cast<const char*>(buf), static_cast<std::size_t>(n));
}

// The codes are negative and fall from ERR1 to ERR21, so ERR1 is the upper bound.
bool is_utf_error(int rc) {
  // PCRE2_ERROR_UTF8_ERR1 .. ERR21 and a start offset inside a character.
  return (rc <= PCRE2_ERROR_UTF8_ERR1 && rc >= PCRE2_ERROR_UTF8_ERR21) || rc == PCRE2_ERROR_BADUTFOFFSET;
}

}  // namespace

struct Regex::Impl {
  std::unique_ptr<pcre2_code, CodeDeleter> code;
  bool jit = false;

  // Runs one match; the result code of pcre2_match (interpreted again without JIT
  // when the JIT stack was too small for this subject).
  int run(std::string_view subject, std::size_t from, uint32_t options, pcre2_match_data* md) const {
    auto* s = reinterpret_cast<PCRE2_SPTR>(subject.data());
    int rc = pcre2_match(code.get(), s, subject.size(), from, options, md, nullptr);
    if (rc == PCRE2_ERROR_JIT_STACKLIMIT)
      rc = pcre2_match(code.get(), s, subject.size(), from, options | PCRE2_NO_JIT, md, nullptr);
    return rc;
  }
};

Regex::Regex(std::string_view pattern, bool caseless) : impl_(std::make_unique<Impl>()) {
  // UCP extends classes such as \d and \w to Unicode characters; UTF alone leaves them ASCII.
  uint32_t options = PCRE2_UTF | PCRE2_UCP;
  if (caseless) options |= PCRE2_CASELESS;
  int err = 0;
  PCRE2_SIZE err_off = 0;
  pcre2_code* c = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), options, &err,
                                &err_off, nullptr);
  if (!c)
    throw std::invalid_argument("bad regular expression at offset " + std::to_string(err_off) + ": " +
                                error_text(err));
  impl_->code.reset(c);
  // Failure here is not an error, since pcre2_match then interprets the pattern.
  impl_->jit = pcre2_jit_compile(c, PCRE2_JIT_COMPLETE) == 0;
}

// Defaulted here because destroying the unique_ptr needs the complete Impl type.
Regex::~Regex() = default;
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;

std::optional<RegexMatch> Regex::search(std::string_view subject, std::size_t from) const {
  // A start equal to the size is allowed, because an empty match can still occur at the end.
  if (from > subject.size()) return std::nullopt;
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!md) throw std::bad_alloc();
  int rc = impl_->run(subject, from, 0, md.get());
  if (rc == PCRE2_ERROR_NOMATCH || is_utf_error(rc)) return std::nullopt;
  if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));

  const PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md.get());
  uint32_t pairs = pcre2_get_ovector_count(md.get());
  uint32_t groups = 0;
  pcre2_pattern_info(impl_->code.get(), PCRE2_INFO_CAPTURECOUNT, &groups);
  RegexMatch m;
  // Byte offsets from the beginning of the subject, not from the given start position.
  m.start = ov[0];
  m.end = ov[1];
  m.groups.resize(groups);
  // Groups beyond the highest one set (rc - 1) are unset.
  for (uint32_t g = 1; g <= groups && g < pairs && g < static_cast<uint32_t>(rc); ++g) {
    PCRE2_SIZE a = ov[2 * g], b = ov[2 * g + 1];
    // A group can be unset below the highest one set: (a)|(b) on "b" sets only group 2.
    if (a == PCRE2_UNSET) continue;
    m.groups[g - 1] = std::string(subject.substr(a, b - a));
  }
  return m;
}

bool Regex::full_match(std::string_view subject) const {
  std::unique_ptr<pcre2_match_data, MatchDataDeleter> md(
      pcre2_match_data_create_from_pattern(impl_->code.get(), nullptr));
  if (!md) throw std::bad_alloc();
  // Both anchors apply during matching, so the engine tries other alternatives to cover the whole
  // text: a|ab accepts "ab", where a plain search would stop at "a".
  int rc = impl_->run(subject, 0, PCRE2_ANCHORED | PCRE2_ENDANCHORED, md.get());
  if (rc == PCRE2_ERROR_NOMATCH || is_utf_error(rc)) return false;
  if (rc < 0) throw std::runtime_error("regular expression match failed: " + error_text(rc));
  return true;
}

}  // namespace kav::normalise
