#include "app/source_check/check_routes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>

#include "app/normalise/numbers.hpp"
#include "app/normalise/unicode.hpp"
#include "app/pdf_folders/base_name.hpp"
#include "app/shell/error_pages.hpp"
#include "app/source_check/check_page.hpp"
#include "app/source_check/source_check.hpp"
#include "base/integers.hpp"
#include "pdf/document.hpp"

namespace kav::source_check {

namespace {

// Drawing one page may take this long at most (the reader's own budget when it is shorter).
constexpr std::chrono::milliseconds kImageTimeBudget{20'000};

// Check pages and page images read at the same time draw on one memory budget, as the files
// of one run do: a browser asks for every image of a file at once, and one hostile file must
// not make each of those requests take all the reader may.
pdf::ReadLimits viewing_limits() {
  static const auto budget = std::make_shared<pdf::MemoryBudget>(pdf::default_memory_budget());
  pdf::ReadLimits limits;
  limits.memory = budget;
  return limits;
}

void not_found(shell::Exchange& ex, const std::string& sentence) {
  ex.html(shell::error_page(404, sentence), 404);
}

// The PDF of the request's source file, or nothing after answering 404.
std::optional<std::filesystem::path> shown_pdf_or_404(shell::Exchange& ex, const std::string& source_file) {
  auto path = find_shown_pdf(source_file);
  if (!path) not_found(ex, "PDF file could not be located for this source.");
  return path;
}

}  // namespace

void source_file_check(shell::Exchange& ex) {
  const std::string source_file = normalise::trim(ex.query().get("source_file"));
  const auto path = shown_pdf_or_404(ex, source_file);
  if (!path) return;
  const std::string name = pdf_folders::base_name(source_file).value_or(source_file);
  ex.html(check_page_html(check_source_file(name, *path, viewing_limits())));
}

void source_file_page_image(shell::Exchange& ex) {
  const std::string source_file = normalise::trim(ex.query().get("source_file"));
  const auto path = shown_pdf_or_404(ex, source_file);
  if (!path) return;
  const auto page = base::parse_int64(normalise::trim(ex.query().get("page")));
  // An unreadable dpi is the default; one out of range is brought within it.
  double dpi = PAGE_IMAGE_DPI;
  if (const std::string text = normalise::trim(ex.query().get("dpi")); !text.empty()) {
    const double asked = normalise::parse_number(text);
    if (std::isfinite(asked) && asked > 0)
      dpi = std::clamp(asked, double(MIN_PAGE_IMAGE_DPI), double(MAX_PAGE_IMAGE_DPI));
  }
  pdf::ReadLimits limits = viewing_limits();
  limits.time_budget = std::min(limits.time_budget, kImageTimeBudget);
  std::string png;
  try {
    const pdf::Document doc = pdf::Document::open_file(*path, limits);
    if (!page || *page < 1 || *page > doc.page_count()) {
      not_found(ex, "The PDF has no such page.");
      return;
    }
    png = doc.render_page_png(static_cast<int>(*page - 1), dpi);
  } catch (const pdf::Error& e) {
    ex.html(shell::error_page(422, std::string("The page cannot be drawn: ") + e.what()), 422);
    return;
  }
  ex.send(std::move(png), "image/png");
}

}  // namespace kav::source_check
