#pragma once
// Renders a mustache template file with a JSON context. Values are HTML-escaped;
// the section lambda {{#inr}}...{{/inr}} formats its (numeric) content as rupees.
// JSON meant for a <script> block goes in with script_json() and the raw form {{{x}}}.
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

namespace kav::shell {

// Throws std::runtime_error when the file is missing or the template is invalid.
std::string render_template_file(const std::filesystem::path& file, const nlohmann::json& context);
std::string render_template_text(const std::string& text, const nlohmann::json& context);

// JSON text safe inside <script>: '<', '>', '&', U+2028 and U+2029 written as \u escapes.
std::string script_json(const nlohmann::json& value);

}  // namespace kav::shell
