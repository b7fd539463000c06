// Cost of the table finder per page: the first page of a generated voucher as the reader
// sees it (40 item rows, 9 ruled columns), hand-built geometry of a dense voucher page and
// of the same page drawn cell by cell or with shading instead of rules, and vector-dense pages (5,000 and
// 50,000 short strokes plus one small table). Prints microseconds of thread CPU time per page (best of
// several rounds, the least disturbed on a shared machine) and what was found.
#include <time.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/table_finder.hpp"

using kav::pdf::Glyph;
using kav::pdf::PageGeometry;

namespace {

void text(PageGeometry& p, double x, double baseline, const std::string& s, double size = 8) {
  for (char ch : s) {
    Glyph g;
    g.c = static_cast<unsigned char>(ch);
    g.box = {x, baseline - 0.8 * size, x + 0.5 * size, baseline + 0.2 * size};
    g.origin_x = x;
    g.origin_y = baseline;
    g.size = size;
    p.glyphs.push_back(g);
    x += 0.5 * size;
  }
}

// 40 item rows and a header, 9 columns, text in every cell.
PageGeometry voucher_page(bool cell_by_cell) {
  PageGeometry p;
  p.bounds = {0, 0, 595, 842};
  const double xs[] = {20, 45, 175, 235, 320, 375, 430, 470, 520, 575};
  std::vector<double> ys;
  for (int r = 0; r <= 41; ++r) ys.push_back(100 + 17.5 * r);
  if (cell_by_cell) {
    for (std::size_t i = 0; i + 1 < std::size(xs); ++i) {
      for (std::size_t j = 0; j + 1 < ys.size(); ++j) {
        p.stroked.push_back({xs[i], ys[j], xs[i + 1], ys[j + 1]});
      }
    }
  } else {
    for (double x : xs) p.segments.push_back({x, ys.front(), x, ys.back(), 0.5});
    for (double y : ys) p.segments.push_back({xs[0], y, xs[std::size(xs) - 1], y, 0.5});
  }
  const char* header[] = {"S.No", "Item Name", "Batch", "Supplier", "Mfg", "Expiry", "Qty", "Rate", "Cost"};
  for (std::size_t i = 0; i < 9; ++i) text(p, xs[i] + 2, ys[0] + 12, header[i]);
  for (int r = 1; r <= 40; ++r) {
    const double b = ys[static_cast<std::size_t>(r)] + 12;
    text(p, xs[0] + 2, b, std::to_string(r));
    text(p, xs[1] + 2, b, "Paracetamol 500 mg tab");
    text(p, xs[2] + 2, b, "B" + std::to_string(1000 + r));
    text(p, xs[3] + 2, b, "Acme Pharma");
    text(p, xs[4] + 2, b, "01-2024");
    text(p, xs[5] + 2, b, "12-2026");
    text(p, xs[6] + 2, b, "100");
    text(p, xs[7] + 2, b, "1.25");
    text(p, xs[8] + 2, b, "125.00");
  }
  return p;
}

// The same page drawn with shading instead of row rules: column rules and every other row
// shaded (zebra stripes), or every cell a coloured block with white gaps and no rules.
PageGeometry shaded_voucher_page(bool blocks) {
  PageGeometry p = voucher_page(false);
  const double x0 = p.segments.back().x0, x1 = p.segments.back().x1;
  std::vector<double> xs;
  for (const auto& s : p.segments) {
    if (s.x0 == s.x1) xs.push_back(s.x0);
  }
  const double top = p.segments[xs.size()].y0;
  p.segments.clear();
  for (int r = 0; r < 41; ++r) {
    const double y = top + 17.5 * r;
    if (blocks) {
      for (std::size_t i = 0; i + 1 < xs.size(); ++i) {
        p.filled.push_back({xs[i] + 1, y + 1, xs[i + 1] - 1, y + 16.5});
        p.fill_colours.push_back(0xCCDDFF);
      }
    } else if (r % 2 == 0) {
      p.filled.push_back({x0, y, x1, y + 17.5});
      p.fill_colours.push_back(r == 0 ? 0x335577 : 0xE8EEF4);
    }
  }
  if (!blocks) {
    for (double x : xs) p.segments.push_back({x, top, x, top + 17.5 * 41, 0.5});
  }
  return p;
}

// A small table above `strokes` short random strokes (a chart or a map).
PageGeometry dense_page(int strokes) {
  PageGeometry p;
  p.bounds = {0, 0, 595, 842};
  for (double x : {100.0, 200.0, 300.0}) p.segments.push_back({x, 50, x, 110, 0.5});
  for (double y : {50.0, 80.0, 110.0}) p.segments.push_back({100, y, 300, y, 0.5});
  text(p, 105, 70, "Item");
  text(p, 205, 70, "Qty");
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> x(0, 595), y(150, 830), len(0.5, 8);
  for (int i = 0; i < strokes; ++i) {
    const double x0 = x(rng), y0 = y(rng), l = len(rng);
    if (i % 3 == 0) {
      p.segments.push_back({x0, y0, x0 + l, y0, 0.3});
    } else if (i % 3 == 1) {
      p.segments.push_back({x0, y0, x0, y0 + l, 0.3});
    } else {
      p.segments.push_back({x0, y0, x0 + l, y0 + l, 0.3});
    }
  }
  return p;
}

// The first page of a generated 40-row voucher, read by the PDF reader.
PageGeometry reader_page() {
  kav::testing::VoucherSpec voucher;
  voucher.rows = kav::testing::sample_item_rows(40);
  voucher.rows_per_page = 40;
  return kav::pdf::Document::open_memory(kav::testing::make_voucher_pdf(voucher)).read_geometry(0);
}

double thread_microseconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) * 1e-3;
}

void measure(const char* name, const PageGeometry& page, int iterations) {
  double best = 1e300;
  std::size_t tables = 0, rows = 0;
  for (int round = 0; round < 7; ++round) {
    const double t0 = thread_microseconds();
    for (int i = 0; i < iterations; ++i) {
      const auto found = kav::pdf::find_tables(page);
      tables = found.size();
      rows = found.empty() ? 0 : found.front().size();
    }
    best = std::min(best, (thread_microseconds() - t0) / iterations);
  }
  std::printf("%-34s %7zu segments %6zu rects %6zu glyphs  %10.1f us/page  tables %zu, first has %zu rows\n",
              name, page.segments.size(), page.stroked.size() + page.filled.size(), page.glyphs.size(), best,
              tables, rows);
}

}  // namespace

int main() {
  measure("generated voucher page, as read", reader_page(), 200);
  measure("voucher page, 41 x 9 ruled", voucher_page(false), 200);
  measure("voucher page, drawn cell by cell", voucher_page(true), 200);
  measure("voucher page, zebra stripes", shaded_voucher_page(false), 200);
  measure("voucher page, shaded cell blocks", shaded_voucher_page(true), 200);
  measure("5,000 strokes + small table", dense_page(5000), 50);
  measure("50,000 strokes + small table", dense_page(50000), 5);
  return 0;
}
