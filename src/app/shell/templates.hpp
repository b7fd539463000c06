#pragma once
// Renders a mustache template file with a JSON context. Values are HTML-escaped; a page
// brings its own filters, sections {{#name}}...{{/name}} that rewrite their rendered content.
// JSON meant for a <script> block goes in with script_json() and the raw form {{{x}}}.
// Only the context's top-level names that some tag of the template mentions are handed to
// the engine (a page context may hold large data that the page never shows).
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace kav::shell {

// A filter gets the content of its section as rendered (values already escaped) and returns
// the text that stands in its place.
using TemplateFilter = std::function<std::string(const std::string& rendered)>;
// Filters by section name; a filter hides a context value of the same name.
using TemplateFilters = std::map<std::string, TemplateFilter, std::less<>>;

// Throws std::runtime_error when the file is missing or the template is invalid.
std::string render_template_file(const std::filesystem::path& file, const nlohmann::json& context,
                                 const TemplateFilters& filters = {});
std::string render_template_text(const std::string& text, const nlohmann::json& context,
                                 const TemplateFilters& filters = {});

// Text escaped as {{x}} escapes it (& < > " ' as entities), for HTML written in code and
// then placed with {{{x}}}.
std::string html_escape(std::string_view text);
void append_html_escaped(std::string& out, std::string_view text);

// JSON text safe inside <script>: '<', '>', '&', U+2028 and U+2029 written as \u escapes.
std::string script_json(const nlohmann::json& value);

}  // namespace kav::shell
