#pragma once
// The Excel export of the listed rows: one sheet "pdf_records" of text cells, written in
// constant-memory mode while the rows stream from the database, into an unnamed temporary
// file (its directory entry is removed as soon as it is open for reading).
#include <cstdint>
#include <optional>
#include <string>

#include "app/analysis/filters.hpp"
#include "app/analysis/xlsx_writing.hpp"

namespace kav::analysis {

inline constexpr const char* XLSX_CONTENT_TYPE =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";
inline constexpr const char* EXPORT_SHEET_NAME = "pdf_records";

// Writes the workbook of the rows under `filters` and `range` (listing order, at most
// `limit`): row 1 the listed column names, then each row's values; null and empty values
// leave the cell empty. Nothing when no row matches. Throws on any write failure.
std::optional<ExportFile> build_export_workbook(const Filters& filters, const DateRange& range,
                                                std::int64_t limit);

// "medicine_report_YYYYMMDD_HHMMSS.xlsx" for the current UTC time.
std::string export_file_name();

}  // namespace kav::analysis
