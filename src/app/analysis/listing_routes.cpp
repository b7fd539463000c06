/*
 * Serves the filtered row listing in two forms. Each handler reads filters and date range from the
 * query string with the same function, so equal parameters select rows the same way; one answers
 * with JSON text, the other with an Excel download under its own, higher row limit.
 */
#include "app/analysis/listing_routes.hpp"

#include <optional>
#include <string>

#include "app/analysis/excel_export.hpp"
#include "app/analysis/listing.hpp"
#include "app/analysis/request_scope.hpp"
#include "app/analysis/sheet_export.hpp"

namespace kav::analysis {

void api_rows(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  ex.send(listing_json_text(fetch_rows(scope.filters, API_ROW_LIMIT, scope.range)), "application/json");
}

void export_excel(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  // layout=sheet: typed cells for work in a spreadsheet; otherwise the plain text cells.
  const bool sheet = ex.query().get("layout") == "sheet";
  std::optional<ExportFile> workbook =
      sheet ? build_sheet_workbook(scope.filters, scope.range, EXPORT_ROW_LIMIT)
            : build_export_workbook(scope.filters, scope.range, EXPORT_ROW_LIMIT);
  // An empty optional has to be caught before the headers are set, since the lines below
  // dereference the workbook.
  if (!workbook) {
    ex.flash("No rows available for export.", "warning", "filters");
    ex.redirect("/#filters");
    return;
  }
  ex.set_header("Content-Disposition", "attachment; filename=\"" + export_file_name() + "\"");
  ex.send_file(std::move(workbook->file), workbook->size, XLSX_CONTENT_TYPE);
}

}  // namespace kav::analysis
