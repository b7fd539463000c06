#include "app/analysis/source_files.hpp"

#include <algorithm>
#include <set>
#include <unordered_map>
#include <unordered_set>

#include "app/ingest/archive.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/storage/db.hpp"

namespace kav::analysis {

nlohmann::ordered_json to_json(const SourceFileEntry& e) {
  return {{"source_file", e.source_file},
          {"row_count", e.row_count},
          {"last_ingested_at", e.last_ingested_at},
          {"view_available", e.view_available},
          {"drug_distinct_count", e.drug_distinct_count},
          {"surgical_distinct_count", e.surgical_distinct_count},
          {"new_drug_count", e.new_drug_count},
          {"new_surgical_count", e.new_surgical_count}};
}

std::vector<SourceFileEntry> list_ingested_source_files(std::string_view fiscal_year,
                                                        std::string_view fixed_pdf_folder) {
  const std::string fy = normalise::normalize_fiscal_year_text(fiscal_year);
  std::string where;
  storage::Params params;
  if (!fy.empty()) {
    where = " WHERE TRIM(COALESCE(\"fiscal_year\", '')) = ?";
    params.push_back(fy);
  }

  std::vector<SourceFileEntry> entries;
  std::unordered_map<std::string, std::size_t> index;
  for (const auto& row : storage::query(
           "SELECT \"source_file\", COUNT(*), MAX(\"ingested_at\") FROM pdf_records" + where +
               " GROUP BY \"source_file\" ORDER BY MAX(\"ingested_at\") DESC, \"source_file\" ASC",
           params)) {
    SourceFileEntry e;
    e.source_file = row.text(0);
    e.row_count = row.integer(1);
    e.last_ingested_at = row.text(2);
    index.emplace(e.source_file, entries.size());
    entries.push_back(std::move(e));
  }

  // Distinct (file, category, name) triples of drug and surgical names.
  const std::string names_where =
      (where.empty() ? std::string(" WHERE ") : where + " AND ") +
      "TRIM(\"medicine_name\") <> '' AND UPPER(TRIM(COALESCE(\"category\", ''))) IN ('DRUG', 'SURGICAL')";
  std::vector<std::set<std::string>> drugs(entries.size()), surgical(entries.size());
  for (const auto& row : storage::query(
           "SELECT DISTINCT \"source_file\", UPPER(TRIM(COALESCE(\"category\", ''))), "
           "TRIM(\"medicine_name\") FROM pdf_records" + names_where,
           params)) {
    auto it = index.find(row.text(0));
    if (it == index.end()) continue;
    (row.text(1) == "DRUG" ? drugs : surgical)[it->second].insert(row.text(2));
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].drug_distinct_count = static_cast<long long>(drugs[i].size());
    entries[i].surgical_distinct_count = static_cast<long long>(surgical[i].size());
  }

  // Newness: oldest file first (the listing's order reversed: time ascending, ties by name).
  std::vector<std::size_t> order(entries.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    if (entries[a].last_ingested_at != entries[b].last_ingested_at)
      return entries[a].last_ingested_at < entries[b].last_ingested_at;
    return entries[a].source_file < entries[b].source_file;
  });
  std::unordered_set<std::string> seen_drugs, seen_surgical;
  for (std::size_t i : order) {
    for (const auto& n : drugs[i])
      if (seen_drugs.insert(n).second) ++entries[i].new_drug_count;
    for (const auto& n : surgical[i])
      if (seen_surgical.insert(n).second) ++entries[i].new_surgical_count;
  }

  for (auto& e : entries)
    e.view_available = ingest::resolve_source_file_path(e.source_file, fixed_pdf_folder).has_value();
  return entries;
}

std::map<std::string, IssueTotals> build_source_file_issue_totals(const std::vector<RowAmounts>& rows) {
  std::map<std::string, IssueTotals> totals;
  for (const auto& r : rows) {
    const std::string name = normalise::trim(r.source_file);
    if (name.empty()) continue;
    const double qty = normalise::parse_number(r.issue_qty);
    const double rate = normalise::parse_number(r.rate_per_unit);
    const double cost = normalise::parse_number(r.cost);
    double line = 0;
    if (cost > 0)
      line = cost;
    else if (qty > 0 && rate > 0)
      line = qty * rate;
    if (line > 0) totals[name].subtotal += line;
  }
  for (auto& [name, t] : totals) {
    t.tax = t.subtotal * 0.07;
    t.total_with_tax = t.subtotal * 1.07;
  }
  return totals;
}

std::map<std::string, IssueTotals> build_source_file_issue_totals(const RowListing& listing) {
  auto text = [&](const ListedRow& row, std::string_view column) {
    const auto* v = listing.value(row, column);
    return v && *v ? **v : std::string();
  };
  std::vector<RowAmounts> amounts;
  amounts.reserve(listing.rows.size());
  for (const auto& row : listing.rows)
    amounts.push_back({row.source_file, text(row, "issue_qty"), text(row, "rate_per_unit"),
                       text(row, "cost")});
  return build_source_file_issue_totals(amounts);
}

nlohmann::ordered_json to_json(const std::map<std::string, IssueTotals>& totals) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, t] : totals)
    out[name] = {{"subtotal", t.subtotal}, {"tax", t.tax}, {"total_with_tax", t.total_with_tax}};
  return out;
}

}  // namespace kav::analysis
