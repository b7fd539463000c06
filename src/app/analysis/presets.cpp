#include "app/analysis/presets.hpp"

#include "app/normalise/timestamps.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/db.hpp"
#include "base/hex.hpp"

namespace kav::analysis {

namespace {

// `unit` is one UTF-16 code unit (at most 0xFFFF).
void append_u_escape(std::string& out, unsigned unit) {
  out += "\\u";
  base::append_hex(out, static_cast<unsigned char>(unit >> 8));
  base::append_hex(out, static_cast<unsigned char>(unit & 0xFF));
}

void append_json_string(std::string& out, std::string_view text) {
  out += '"';
  for (char32_t cp : normalise::to_u32(text)) {
    switch (cp) {
      case U'"':
        out += "\\\"";
        continue;
      case U'\\':
        out += "\\\\";
        continue;
      case U'\b':
        out += "\\b";
        continue;
      case U'\f':
        out += "\\f";
        continue;
      case U'\n':
        out += "\\n";
        continue;
      case U'\r':
        out += "\\r";
        continue;
      case U'\t':
        out += "\\t";
        continue;
      default:
        break;
    }
    if (cp >= 0x20 && cp <= 0x7E) {
      out += static_cast<char>(cp);
    } else if (cp >= 0x10000) {
      const unsigned v = static_cast<unsigned>(cp) - 0x10000;
      append_u_escape(out, 0xD800 + (v >> 10));
      append_u_escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      append_u_escape(out, static_cast<unsigned>(cp));
    }
  }
  out += '"';
}

// {"col": "value", ...} in the order of the filters, ", " between members and ": " after
// names, every character outside printable ASCII as \uXXXX with lower-case hex (beyond the
// Basic Multilingual Plane as a surrogate pair), except the short escapes \" \\ \b \f \n
// \r \t. Invalid UTF-8 bytes are written as U+FFFD.
std::string filters_json_text(const Filters& filters) {
  std::string out = "{";
  bool first = true;
  for (const auto& [column, value] : filters.entries()) {
    if (!first) out += ", ";
    first = false;
    append_json_string(out, column);
    out += ": ";
    append_json_string(out, value);
  }
  out += '}';
  return out;
}

// The filters of a stored text: empty, null, invalid JSON or not an object gives an empty
// map; members whose value is not a text are left out.
Filters filters_from_json_text(std::string_view text) {
  Filters filters;
  if (text.empty()) return filters;
  const auto parsed = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) return filters;
  for (const auto& [column, value] : parsed.items()) {
    if (value.is_string()) filters.set(column, value.get<std::string>());
  }
  return filters;
}

Preset preset_from_row(const storage::Row& row) {
  Preset p;
  p.id = row.integer("id");
  p.name = row.text("name");
  p.group_by_column = row.text("group_by_column");
  if (!row.is_null("metric_column")) p.metric_column = row.text("metric_column");
  p.aggregation = row.text("aggregation");
  p.filters = filters_from_json_text(row.text("filters_json"));
  p.created_at = row.text("created_at");
  return p;
}

constexpr const char* PRESET_COLUMNS =
    "SELECT id, name, group_by_column, metric_column, aggregation, filters_json, created_at"
    " FROM report_presets";

}  // namespace

std::vector<Preset> get_presets() {
  std::vector<Preset> presets;
  for (const auto& row : storage::query(std::string(PRESET_COLUMNS) + " ORDER BY id DESC")) {
    presets.push_back(preset_from_row(row));
  }
  return presets;
}

std::optional<Preset> get_preset(std::int64_t preset_id) {
  const auto rows = storage::query(std::string(PRESET_COLUMNS) + " WHERE id = ?", {preset_id});
  if (rows.empty()) return std::nullopt;
  return preset_from_row(rows.front());
}

void save_preset(std::string_view name, std::string_view group_by_column, std::string_view metric_column,
                 std::string_view aggregation, const Filters& filters) {
  storage::execute(
      "INSERT INTO report_presets (name, group_by_column, metric_column, aggregation,"
      " filters_json, created_at) VALUES (?, ?, ?, ?, ?, ?)",
      {std::string(name), std::string(group_by_column), std::string(metric_column), std::string(aggregation),
       filters_json_text(filters), normalise::utc_timestamp()});
}

void delete_preset(std::int64_t preset_id) {
  storage::execute("DELETE FROM report_presets WHERE id = ?", {preset_id});
}

nlohmann::json preset_json(const Preset& preset) {
  nlohmann::json filters = nlohmann::json::object();
  for (const auto& [column, value] : preset.filters.entries()) filters[column] = value;
  return {{"id", preset.id},
          {"name", preset.name},
          {"group_by_column", preset.group_by_column},
          {"metric_column", preset.metric_column ? nlohmann::json(*preset.metric_column) : nlohmann::json()},
          {"aggregation", preset.aggregation},
          {"filters", std::move(filters)},
          {"created_at", preset.created_at}};
}

}  // namespace kav::analysis
