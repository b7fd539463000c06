#pragma once
// Renders a mustache template file with a JSON context. Values are HTML-escaped;
// the section lambda {{#inr}}...{{/inr}} formats its (numeric) content as rupees.
// JSON meant for a <script> block goes in with script_json() and the raw form {{{x}}}.
// Only the context's top-level names that some tag of the template mentions are handed to
// the engine (a page context may hold large data that the page never shows).
#include <filesystem>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kav::shell {

// Throws std::runtime_error when the file is missing or the template is invalid.
std::string render_template_file(const std::filesystem::path& file, const nlohmann::json& context);
std::string render_template_text(const std::string& text, const nlohmann::json& context);

// Text escaped as {{x}} escapes it (& < > " ' as entities), for HTML written in code and
// then placed with {{{x}}}.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

// JSON text safe inside <script>: '<', '>', '&', U+2028 and U+2029 written as \u escapes.
std::string script_json(const nlohmann::json& value);

}  // namespace kav::shell
