/*
 * Turns a form into signed JSON text and back. Decoding checks the signature first, then the shape
 * of the JSON, and gives either the complete form or nothing.
 */
#include "app/shell/kept_form.hpp"

#include <nlohmann/json.hpp>

#include "app/shell/signed_text.hpp"

namespace kav::shell {

std::optional<std::string> KeptForm::get(std::string_view name) const {
  for (const auto& [field, value] : fields) {
    if (field == name) return value;
  }
  return std::nullopt;
}

std::string encode_kept_form(const KeptForm& form, std::string_view key) {
  // Starting from an array rather than null keeps a form without fields as [], which decoding
  // requires.
  nlohmann::json fields = nlohmann::json::array();
  for (const auto& [name, value] : form.fields) fields.push_back({name, value});
  const nlohmann::json object = {{"action", form.action}, {"fields", std::move(fields)}};
  return sign_text(object.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), key);
}

std::optional<KeptForm> decode_kept_form(std::string_view value, std::string_view key) {
  const std::optional<std::string> text = verified_text(value, key);
  if (!text) return std::nullopt;
  // With exceptions off, text that is no JSON gives a discarded value, which fails the is_object
  // test below. A message list signed with the same key is an array and fails there too.
  const nlohmann::json object = nlohmann::json::parse(*text, nullptr, false);
  if (!object.is_object() || !object.contains("action") || !object["action"].is_string() ||
      !object.contains("fields") || !object["fields"].is_array()) {
    return std::nullopt;
  }
  KeptForm form;
  form.action = object["action"].get<std::string>();
  for (const auto& entry : object["fields"]) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_string() || !entry[1].is_string()) {
      return std::nullopt;
    }
    form.fields.emplace_back(entry[0].get<std::string>(), entry[1].get<std::string>());
  }
  return form;
}

}  // namespace kav::shell
