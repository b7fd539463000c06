/*
 * Reads a voucher in two passes. The first goes page by page, feeding each readable page to one
 * extraction state that carries context forward, and gathers the records in one list. The second
 * maps that list row by row, marking non-items and repeats. The totals row is then looked up in
 * the same list, so its index also fits the mapped records. Read failures end up in the result,
 * along with whatever was read before them.
 */
#include "app/ingest/voucher_reading.hpp"

#include <unordered_map>

#include "app/ingest/mapping.hpp"
#include "app/ingest/voucher_checks.hpp"

namespace kav::ingest {

std::size_t VoucherReading::kept_rows() const {
  std::size_t n = 0;
  for (const RecordReading& r : records) n += r.kept() ? 1 : 0;
  return n;
}

VoucherReading read_voucher(const std::filesystem::path& pdf_path, std::string_view source_name,
                            const pdf::ReadLimits& limits) {
  VoucherReading out;
  std::optional<pdf::Document> doc;
  try {
    doc.emplace(pdf::Document::open_file(pdf_path, limits));
  } catch (const pdf::Error& e) {
    out.failure = e.what();
    return out;
  }
  out.page_count = doc->page_count();
  DocumentExtraction state{std::string(source_name)};
  std::vector<Record> records;  // every record of the file, for the totals row
  for (int i = 0; i < out.page_count; ++i) {
    PageReading page;
    pdf::Page read;
    try {
      read = doc->read_page(i, page.layout, page.frame);
    } catch (const pdf::LimitError& e) {
      // Reaching a limit ends the reading, but the pages gathered so far still go through the
      // mapping below.
      out.failure = e.what();
      break;
    } catch (const pdf::Error&) {
      continue;  // a lost page: damage() names it; the pages after it are still shown
    }
    page.extraction = state.next_page(read, i + 1);
    // Taken before the page's records are appended: after a first page of three records the second
    // page starts at 3.
    page.first_record = records.size();
    for (const Record& r : page.extraction.records) records.push_back(r);
    out.pages.push_back(std::move(page));
  }
  out.damage = doc->damage();
  out.summary = state.summary();

  // Item rows, and the earlier item row each repeated one repeats (the first one is kept).
  std::unordered_map<std::string, std::size_t> first_of_key;
  out.records.reserve(records.size());
  for (std::size_t i = 0; i < records.size(); ++i) {
    RecordReading r;
    r.page = records[i].source_page;
    r.mapped = map_row_to_fixed_columns(records[i].values);
    r.why_not_item = why_not_item_row(r.mapped);
    if (r.why_not_item.empty()) {
      // emplace leaves an existing entry alone, so every later repeat points at the first row:
      // with equal keys at 1, 3 and 5, both 3 and 5 get 1.
      const auto [at, fresh] = first_of_key.emplace(dedupe_key(r.mapped), i);
      if (!fresh) r.duplicate_of = at->second;
    }
    out.records.push_back(std::move(r));
  }
  if (const auto total = find_printed_total(records)) {
    out.printed_total = total->amount;
    out.printed_total_record = total->record;
  }
  return out;
}

}  // namespace kav::ingest
