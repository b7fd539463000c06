#include "app/analysis/listing_routes.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/analysis/excel_export.hpp"
#include "app/analysis/listing.hpp"
#include "app/analysis/request_scope.hpp"

namespace kav::analysis {

void api_rows(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  ex.send(listing_json_text(fetch_rows(scope.filters, API_ROW_LIMIT, scope.range)), "application/json");
}

void export_excel(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  std::optional<ExportFile> workbook = build_export_workbook(scope.filters, scope.range, EXPORT_ROW_LIMIT);
  if (!workbook) {
    ex.flash("No rows available for export.", "warning");
    ex.redirect("/");
    return;
  }
  auto& res = ex.response();
  res.set_header("Content-Disposition", "attachment; filename=\"" + export_file_name() + "\"");
  std::shared_ptr<std::FILE> file = std::move(workbook->file);
  res.set_content_provider(static_cast<std::size_t>(workbook->size), XLSX_CONTENT_TYPE,
                           [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                             std::vector<char> piece(std::min<std::size_t>(length, 1 << 16));
                             if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0)
                               return false;
                             const std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
                             if (n == 0) return false;
                             return sink.write(piece.data(), n);
                           });
}

}  // namespace kav::analysis
