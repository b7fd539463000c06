#pragma once
// The whole reading of one voucher file as an ingestion run does it (the same reader, the
// same extraction and mapping rules), kept for showing what was read: every page's frame and
// found tables with their cell boxes, what extraction made of each row, and for each record
// whether it is an item row that a run stores, and if not, why. Reads only; one call reads
// one file on the calling thread.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/ingest/extraction.hpp"
#include "app/ingest/records.hpp"
#include "pdf/document.hpp"
#include "pdf/table_finder.hpp"

namespace kav::ingest {

struct PageReading {
  pdf::PageFrame frame;
  pdf::PageLayout layout;        // every table the finder found, with its cells' boxes
  PageExtraction extraction;     // what extraction made of the page
  std::size_t first_record = 0;  // index in VoucherReading::records of the page's first record
};

// One record of the file (a data row of an item table), mapped.
struct RecordReading {
  int page = 0;
  Mapped mapped;
  std::string why_not_item;  // empty for an item row
  // For an item row that repeats an earlier item row of the file: that row's index.
  std::optional<std::size_t> duplicate_of;
  bool kept() const { return why_not_item.empty() && !duplicate_of; }
};

struct VoucherReading {
  int page_count = 0;                  // pages the file declares
  std::vector<PageReading> pages;      // the pages that could be read, in order
  std::vector<RecordReading> records;  // every record, page by page
  ExtractionSummary summary;
  std::optional<double> printed_total;              // the amount of the voucher's totals row
  std::optional<std::size_t> printed_total_record;  // the record it was read from
  // The file could not be opened, or reading stopped (a limit was reached): why.
  std::optional<std::string> failure;
  // The reader lost content of the file (a run stores nothing of it): what was lost.
  std::optional<std::string> damage;
  std::size_t kept_rows() const;
};

// Reads `pdf_path` under `source_name` within `limits`. Never throws pdf::Error: a file that
// cannot be read gives what could be read and says why in `failure` or `damage`.
VoucherReading read_voucher(const std::filesystem::path& pdf_path, std::string_view source_name,
                            const pdf::ReadLimits& limits = {});

}  // namespace kav::ingest
