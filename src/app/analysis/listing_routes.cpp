#include "app/analysis/listing_routes.hpp"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/analysis/excel_export.hpp"
#include "app/analysis/listing.hpp"
#include "app/analysis/request_scope.hpp"

namespace kav::analysis {

namespace {

// A body of known length from a provider goes out as it is. The HTTP library would otherwise
// compress a large JSON answer with whatever the client accepts, and its brotli at the
// default quality takes seconds for the 5,000-row answer: on a loopback connection
// compression only costs time.
void send_uncompressed(httplib::Response& res, std::shared_ptr<const std::string> body,
                       const char* content_type) {
  const std::size_t size = body->size();
  res.set_content_provider(
      size, content_type,
      [body = std::move(body)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(body->data() + offset, length);
      });
}

}  // namespace

void api_rows(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  auto body = std::make_shared<const std::string>(
      listing_json_text(fetch_rows(scope.filters, API_ROW_LIMIT, scope.range)));
  auto& res = ex.response();
  res.status = 200;
  send_uncompressed(res, std::move(body), "application/json");
}

void export_excel(shell::Exchange& ex) {
  const RequestScope scope = read_request_scope(ex.query());
  std::optional<ExportFile> workbook =
      build_export_workbook(scope.filters, scope.range, EXPORT_ROW_LIMIT);
  if (!workbook) {
    ex.flash("No rows available for export.", "warning");
    ex.redirect("/");
    return;
  }
  auto& res = ex.response();
  res.set_header("Content-Disposition", "attachment; filename=\"" + export_file_name() + "\"");
  std::shared_ptr<std::FILE> file = std::move(workbook->file);
  res.set_content_provider(
      static_cast<std::size_t>(workbook->size), XLSX_CONTENT_TYPE,
      [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        std::vector<char> piece(std::min<std::size_t>(length, 1 << 16));
        if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const std::size_t n = std::fread(piece.data(), 1, piece.size(), file.get());
        if (n == 0) return false;
        return sink.write(piece.data(), n);
      });
}

}  // namespace kav::analysis
