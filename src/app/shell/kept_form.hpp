#pragma once
// A refused form, kept for the next page load in its own signed cookie: the action it was
// posted to and the fields as they were sent, so that the page can show what was typed
// again after the redirect.
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kav::shell {

struct KeptForm {
  std::string action;                                       // the path the form posts to
  std::vector<std::pair<std::string, std::string>> fields;  // name and value, in form order
  bool operator==(const KeptForm&) const = default;

  // The value of field `name`, or nothing when the form has no such field.
  std::optional<std::string> get(std::string_view name) const;
};

inline constexpr const char* FORM_COOKIE = "kav_form";

// Cookie value: the form as JSON {"action": ..., "fields": [[name, value], ...]}, signed
// (signed_text.hpp); malformed UTF-8 is replaced by U+FFFD.
std::string encode_kept_form(const KeptForm& form, std::string_view key);
// The form of a cookie value; nothing when the value is malformed or its signature does not
// verify with `key`.
std::optional<KeptForm> decode_kept_form(std::string_view value, std::string_view key);

}  // namespace kav::shell
