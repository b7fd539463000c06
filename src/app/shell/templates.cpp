/*
 * Renders mustache templates from JSON and prepares text for HTML and script blocks. A render
 * parses the template, converts the context values it names, adds the filters and runs the engine;
 * the file form only loads the text first. The shown-text functions share append_marked, which
 * differs for them in whether it also escapes, and both it and append_html_escaped copy unchanged
 * stretches whole, stopping just at characters that need replacing.
 */
#include "app/shell/templates.hpp"

#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <unordered_set>

#include <kainjow/mustache.hpp>

#include "app/normalise/numbers.hpp"
#include "app/platform/path_text.hpp"

namespace kav::shell {

namespace km = kainjow::mustache;

namespace {

// Mustache has no numbers and no null: numbers become their text, null becomes false
// (so that {{#x}} skips it), objects and lists keep their shape.
km::data to_data(const nlohmann::json& value) {
  // The conversion recurses through objects and lists. Signed and unsigned integers are read
  // apart, so that 18446744073709551615 keeps its value instead of passing through a signed type.
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      km::data out{km::data::type::object};
      for (const auto& [key, item] : value.items()) out[key] = to_data(item);
      return out;
    }
    case nlohmann::json::value_t::array: {
      km::data out{km::data::type::list};
      for (const auto& item : value) out.push_back(to_data(item));
      return out;
    }
    case nlohmann::json::value_t::string:
      return km::data{value.get_ref<const std::string&>()};
    case nlohmann::json::value_t::boolean:
      return km::data{value.get<bool>()};
    case nlohmann::json::value_t::number_integer:
      return km::data{std::to_string(value.get<std::int64_t>())};
    case nlohmann::json::value_t::number_unsigned:
      return km::data{std::to_string(value.get<std::uint64_t>())};
    case nlohmann::json::value_t::number_float:
      return km::data{normalise::number_text(value.get<double>())};
    case nlohmann::json::value_t::null:
    case nlohmann::json::value_t::binary:
    case nlohmann::json::value_t::discarded:
      break;
  }
  return km::data{false};
}

// A dot ends the name because only the part before it is looked up in the context.
bool is_name_char(char c) { return c != '.' && c != '}' && c != ' ' && c != '\t' && c != '\n' && c != '\r'; }

// The first part of every tag name in `text` ("view" for {{#view.rows}}); nothing when the
// template changes its delimiters, since its tags can then not be told apart here.
std::optional<std::unordered_set<std::string>> top_level_names(const std::string& text) {
  // Scans for "{{" without parsing the template. For "{{#view.rows}}" it steps over '#', starts at
  // 'v' and stops at the dot, giving "view". A name too many, such as one from a comment tag,
  // costs only a needless conversion, while a missed one would render as empty.
  std::unordered_set<std::string> names;
  for (std::size_t at = text.find("{{"); at != std::string::npos; at = text.find("{{", at)) {
    std::size_t i = at + 2;
    if (i < text.size() && text[i] == '=') return std::nullopt;
    while (i < text.size() && (text[i] == '{' || text[i] == '#' || text[i] == '^' || text[i] == '/' ||
                               text[i] == '&' || text[i] == '>' || text[i] == ' ' || text[i] == '\t')) {
      ++i;
    }
    const std::size_t start = i;
    while (i < text.size() && is_name_char(text[i])) ++i;
    // The tag "{{.}}" gives no name, since the dot stops the scan at once.
    if (i > start) names.emplace(text, start, i - start);
    at = i;
  }
  return names;
}

// The code point of the bidirectional control character that starts at `text[i]`, with the
// length of its UTF-8 form in `length`; 0 when none starts there.
char32_t bidi_control_at(std::string_view text, std::size_t i, std::size_t& length) {
  // The cast matters where char is signed: a byte such as 0xE2 would otherwise compare as
  // negative.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // U+061C is the one control with a two-byte form, D8 9C; the others take three bytes beginning
  // with E2.
  if (byte(0) == 0xD8) {
    if (i + 1 >= text.size() || byte(1) != 0x9C) return 0;
    length = 2;
    return 0x061C;
  }
  if (byte(0) != 0xE2 || i + 2 >= text.size() || (byte(1) & 0xC0) != 0x80 || (byte(2) & 0xC0) != 0x80)
    return 0;
  // Joins the low six bits of the last two bytes to the 0x2000 that E2 stands for: E2 80 AE gives
  // 0x2000 | 0 | 0x2E = 0x202E.
  const char32_t cp = 0x2000 | (char32_t{byte(1) & 0x3Fu} << 6) | (byte(2) & 0x3Fu);
  const bool control =
      cp == 0x200E || cp == 0x200F || (cp >= 0x202A && cp <= 0x202E) || (cp >= 0x2066 && cp <= 0x2069);
  if (!control) return 0;
  length = 3;
  return cp;
}

bool is_ascii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

bool is_html_special(char c) { return c == '&' || c == '<' || c == '>' || c == '"' || c == '\''; }

// Appends `text` with its bidirectional controls as visible marks, isolated as `place`
// needs; HTML-escaped when `escape` is set (the template's sections get escaped text).
void append_marked(std::string& out, std::string_view text, TextPlace place, bool escape) {
  if (text.empty()) return;  // nothing to isolate
  // From here on a cell is treated as one of two other places: ASCII text like an option, without
  // a wrapper, and other text like an element.
  if (place == TextPlace::kCell) place = is_ascii(text) ? TextPlace::kOption : TextPlace::kElement;
  if (place == TextPlace::kElement) out += "<bdi>";
  if (place == TextPlace::kTitle) out += "\u2068";  // FIRST STRONG ISOLATE
  // Start of the stretch not yet copied. Whatever is replaced first flushes the text before it,
  // then moves this past itself.
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 0;
    const char32_t control = bidi_control_at(text, i, length);
    // Looking at single bytes is enough, since no byte of a longer UTF-8 sequence equals an ASCII
    // character.
    const bool special = escape && is_html_special(text[i]);
    if (control == 0 && !special) {
      ++i;
      continue;
    }
    out.append(text, plain, i - plain);
    if (control != 0) {
      char code[16];
      std::snprintf(code, sizeof code, "U+%04X", static_cast<unsigned>(control));
      if (place == TextPlace::kElement) {
        out += "<span class=\"bidi-mark\">";
        out += code;
        out += "</span>";
      } else {
        out += '[';
        out += code;
        out += ']';
      }
      // Skips the whole sequence, two or three bytes, so that none of it is copied as plain text.
      i += length;
    } else {
      append_html_escaped(out, text.substr(i, 1));
      ++i;
    }
    plain = i;
  }
  out.append(text, plain, text.size() - plain);
  if (place == TextPlace::kElement) out += "</bdi>";
  if (place == TextPlace::kTitle) out += "\u2069";  // POP DIRECTIONAL ISOLATE
}

}  // namespace

std::string render_template_text(const std::string& text, const nlohmann::json& context,
                                 const TemplateFilters& filters) {
  km::mustache tmpl{text};
  // Validity is asked twice: here for errors of parsing, and after render() for errors that only
  // rendering brings up.
  if (!tmpl.is_valid()) throw std::runtime_error("invalid template: " + tmpl.error_message());
  km::data data{km::data::type::object};
  if (context.is_object()) {
    const auto names = top_level_names(text);
    for (const auto& [key, item] : context.items()) {
      // Without a list of names, because the template changes its delimiters, every value is
      // converted.
      if (!names || names->count(key)) data[key] = to_data(item);
    }
  }
  // Not a structured binding: clang 14 (the fuzz build) cannot capture one.
  for (const auto& entry : filters) {
    // The lambda keeps a reference into `filters`, which stays valid because `data` and the render
    // both end within this call.
    const TemplateFilter& filter = entry.second;
    // Set after the context values, so that a filter replaces a value of its name. The engine
    // hands over the raw section, which render() turns into text before the filter sees it.
    data.set(entry.first, km::lambda2{[&filter](const std::string& content, const km::renderer& render) {
               return filter(render(content));
             }});
  }
  std::string out = tmpl.render(data);
  if (!tmpl.is_valid()) throw std::runtime_error("template failed to render: " + tmpl.error_message());
  return out;
}

std::string render_template_file(const std::filesystem::path& file, const nlohmann::json& context,
                                 const TemplateFilters& filters) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("template not found: " + platform::utf8_of(file.filename()));
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  return render_template_text(text, context, filters);
}

void append_shown_text(std::string& out, std::string_view text, TextPlace place) {
  append_marked(out, text, place, true);
}

std::string shown_escaped_text(std::string_view escaped, TextPlace place) {
  std::string out;
  // Room for "<bdi>" and "</bdi>", 5 + 6 characters; marks make the string grow further.
  out.reserve(escaped.size() + 11);
  // Escaping a second time would turn "&lt;" into "&amp;lt;" and show the entity itself.
  append_marked(out, escaped, place, false);
  return out;
}

std::string shown_text(std::string_view text, TextPlace place) {
  std::string out;
  out.reserve(text.size() + 11);
  append_shown_text(out, text, place);
  return out;
}

void append_html_escaped(std::string& out, std::string_view text) {
  std::size_t plain = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '&':
        entity = "&amp;";
        break;
      case '<':
        entity = "&lt;";
        break;
      case '>':
        entity = "&gt;";
        break;
      case '"':
        entity = "&quot;";
        break;
      case '\'':
        entity = "&apos;";
        break;
      default:
        // Continues the loop, not the switch: an ordinary character stays in the pending stretch.
        continue;
    }
    out.append(text, plain, i - plain);
    out += entity;
    plain = i + 1;
  }
  out.append(text, plain, text.size() - plain);
}

std::string html_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  append_html_escaped(out, text);
  return out;
}

std::string script_json(const nlohmann::json& value) {
  // Invalid UTF-8 is replaced instead of throwing. Other non-ASCII text stays as raw bytes, which
  // is why U+2028 and U+2029 are looked for as bytes below.
  const std::string text = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xE2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
               (text[i + 2] == '\xA8' || text[i + 2] == '\xA9')) {
      out += text[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      // With the loop's own step this passes all three bytes of the sequence.
      i += 2;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace kav::shell
