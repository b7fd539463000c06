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

// Where a shown text goes: element content, which may hold markup; the whole content of a
// table cell, a block of its own that nothing else shares; an <option>, which holds text only
// and is isolated by its own dir="auto"; or the <title>, text only.
enum class TextPlace { kElement, kCell, kOption, kTitle };

// A stored or requested text as the page shows it: HTML-escaped as html_escape() does; each
// bidirectional control character (U+061C, U+200E, U+200F, U+202A to U+202E, U+2066 to
// U+2069) replaced by a visible mark of its code point (in an element,
// <span class="bidi-mark">U+202E</span>; in an option or the title, [U+202E]); and the
// whole isolated, so that it cannot reorder the text around it (in an element within
// <bdi>, in the title between U+2068 and U+2069; an option isolates itself; a cell's text of
// ASCII characters only has no right-to-left letter and no control, and shows alike with or
// without <bdi>, so it is left bare: every other cell text is isolated as in an element). An empty text
// gives nothing. Only the page changes: stored data, JSON answers and exports keep the
// characters. Attribute values take html_escape(), which keeps every character as it is.
void append_shown_text(std::string& out, std::string_view text, TextPlace place = TextPlace::kElement);
std::string shown_text(std::string_view text, TextPlace place = TextPlace::kElement);
// shown_text() of a text that is HTML-escaped already (the rendered content of a template
// section): only the marks and the isolation are added.
std::string shown_escaped_text(std::string_view escaped, TextPlace place = TextPlace::kElement);

// JSON text safe inside <script>: '<', '>', '&', U+2028 and U+2029 written as \u escapes.
std::string script_json(const nlohmann::json& value);

}  // namespace kav::shell
