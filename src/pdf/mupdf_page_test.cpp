// The MuPDF adapter: what one run of a real PDF page gives as geometry (rules, rectangles,
// glyph boxes, clipping, invisible paint, curves, rotation, limits).
#include "pdf/mupdf_page.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <memory>
#include <string>

#include <mupdf/pdf.h>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/memory_budget.hpp"
#include "pdf/mupdf_context.hpp"

namespace kav::pdf {
namespace {

using kav::testing::PdfPage;

PageGeometry geometry_of(const PdfPage& page) {
  return Document::open_memory(kav::testing::write_pdf({page})).read_geometry(0);
}

std::string show(const Rect& r) {
  return "[" + std::to_string(r.x0) + "," + std::to_string(r.y0) + " " + std::to_string(r.x1) + "," +
         std::to_string(r.y1) + "]";
}

void expect_rect(const Rect& got, const Rect& want) {
  EXPECT_NEAR(got.x0, want.x0, 0.01) << show(got);
  EXPECT_NEAR(got.y0, want.y0, 0.01) << show(got);
  EXPECT_NEAR(got.x1, want.x1, 0.01) << show(got);
  EXPECT_NEAR(got.y1, want.y1, 0.01) << show(got);
}

void expect_segment(const Segment& s, double x0, double y0, double x1, double y1) {
  // Either direction.
  const bool fwd = std::fabs(s.x0 - x0) < 0.01 && std::fabs(s.y0 - y0) < 0.01 &&
                   std::fabs(s.x1 - x1) < 0.01 && std::fabs(s.y1 - y1) < 0.01;
  const bool back = std::fabs(s.x0 - x1) < 0.01 && std::fabs(s.y0 - y1) < 0.01 &&
                    std::fabs(s.x1 - x0) < 0.01 && std::fabs(s.y1 - y0) < 0.01;
  EXPECT_TRUE(fwd || back) << s.x0 << "," << s.y0 << " -> " << s.x1 << "," << s.y1;
}

bool has_segment_end(const PageGeometry& g, double x, double y) {
  return std::any_of(g.segments.begin(), g.segments.end(), [&](const Segment& s) {
    return (std::fabs(s.x0 - x) < 0.01 && std::fabs(s.y0 - y) < 0.01) ||
           (std::fabs(s.x1 - x) < 0.01 && std::fabs(s.y1 - y) < 0.01);
  });
}

TEST(MupdfPage, LinesAndRectanglesLandInPageSpace) {
  PdfPage p(400, 300);
  p.line(50, 40, 350, 40, 2);
  p.line(60, 50, 60, 250, 0.5, {3, 2});  // dashed: the device sees the whole line
  p.stroke_rect(100, 100, 80, 40);
  p.fill_rect(200, 100, 50, 0.5);                        // a thin bar used as a rule
  p.raw("300 200 m 350 200 l 350 150 l 300 150 l h f");  // a rectangle drawn as a polygon
  p.raw("10 10 m 40 40 l S");                            // a diagonal stays a segment
  const PageGeometry g = geometry_of(p);
  expect_rect(g.bounds, {0, 0, 400, 300});
  ASSERT_EQ(g.segments.size(), 3u);
  expect_segment(g.segments[0], 50, 40, 350, 40);
  EXPECT_NEAR(g.segments[0].width, 2, 1e-6);
  expect_segment(g.segments[1], 60, 50, 60, 250);
  expect_segment(g.segments[2], 10, 290, 40, 260);
  ASSERT_EQ(g.stroked.size(), 1u);
  expect_rect(g.stroked[0], {100, 100, 180, 140});
  ASSERT_EQ(g.filled.size(), 2u);
  expect_rect(g.filled[0], {200, 100, 250, 100.5});
  expect_rect(g.filled[1], {300, 100, 350, 150});
}

TEST(MupdfPage, TransformedDrawingsAndOpenPolygons) {
  PdfPage p(400, 300);
  // A scaled rectangle (cm) and an open stroked polygon (three sides, no close).
  p.raw("q 2 0 0 2 0 0 cm 10 10 20 10 re S Q");
  p.raw("100 100 m 200 100 l 200 150 l 100 150 l S");
  const PageGeometry g = geometry_of(p);
  ASSERT_EQ(g.stroked.size(), 1u);
  expect_rect(g.stroked[0], {20, 260, 60, 280});
  ASSERT_EQ(g.segments.size(), 3u);  // an open path is not a rectangle
  expect_segment(g.segments[0], 100, 200, 200, 200);
  expect_segment(g.segments[2], 200, 150, 100, 150);
}

TEST(MupdfPage, ClippingCutsRulesToTheClipAndPageBox) {
  PdfPage p(400, 300);
  p.raw("q 100 100 200 100 re W n");  // clip: x 100..300, page y 100..200
  p.line(0, 150, 400, 150);           // cut to the clip
  p.line(0, 20, 400, 20);             // wholly outside the clip: gone
  p.raw("Q");
  p.line(-50, 250, 450, 250);  // after the clip: cut to the page box only
  const PageGeometry g = geometry_of(p);
  ASSERT_EQ(g.segments.size(), 2u);
  expect_segment(g.segments[0], 100, 150, 300, 150);
  expect_segment(g.segments[1], 0, 250, 400, 250);
}

TEST(MupdfPage, InvisiblePaintIsDroppedUnlessOnADarkArea) {
  PdfPage p(400, 300);
  p.fill_gray(1).fill_rect(0, 0, 400, 300);     // white page background
  p.stroke_gray(1).line(10, 10, 390, 10);       // white rule on white: invisible
  p.fill_gray(0.2).fill_rect(50, 50, 300, 20);  // dark header band
  p.stroke_gray(1).line(150, 50, 150, 70);      // white separator on the band: a real rule
  p.stroke_gray(0).line(10, 100, 390, 100);     // black rule
  p.raw("1 0 0 RG 10 100 m 390 100 l S");       // red rule at page y 200: visible
  p.raw("0 0 0 0 K 10 80 m 390 80 l S");        // CMYK white: invisible
  p.resources("/ExtGState << /Clear << /CA 0 /ca 0 >> >>");
  p.raw("q /Clear gs 0 G 10 60 m 390 60 l S 0 g 10 10 100 100 re f Q");  // fully transparent
  const PageGeometry g = geometry_of(p);
  ASSERT_EQ(g.filled.size(), 1u);
  expect_rect(g.filled[0], {50, 50, 350, 70});
  ASSERT_EQ(g.segments.size(), 3u);
  expect_segment(g.segments[0], 150, 50, 150, 70);
  expect_segment(g.segments[1], 10, 100, 390, 100);
  expect_segment(g.segments[2], 10, 200, 390, 200);
}

TEST(MupdfPage, RoundedCornersMeetAndLargeCurvesAreDropped) {
  // Outline (100,100)-(200,160) in page space with 8-pt rounded corners drawn as curves.
  PdfPage p(400, 300);
  const double r = 8, k = 0.5523 * r, x0 = 100, x1 = 200, y0 = 300 - 100, y1 = 300 - 160;  // user space
  auto pt = [](double x, double y) { return std::to_string(x) + " " + std::to_string(y) + " "; };
  std::string path = pt(x0 + r, y0) + "m " + pt(x1 - r, y0) + "l " + pt(x1 - r + k, y0) + pt(x1, y0 - r + k) +
                     pt(x1, y0 - r) + "c " + pt(x1, y1 + r) + "l " + pt(x1, y1 + r - k) + pt(x1 - r + k, y1) +
                     pt(x1 - r, y1) + "c " + pt(x0 + r, y1) + "l " + pt(x0 + r - k, y1) + pt(x0, y1 + r - k) +
                     pt(x0, y1 + r) + "c " + pt(x0, y0 - r) + "l " + pt(x0, y0 - r + k) + pt(x0 + r - k, y0) +
                     pt(x0 + r, y0) + "c h S";
  p.raw(path);
  // A circle of radius 40 made of four curves gives nothing.
  p.raw(
      "300 150 m 300 172 282 190 260 190 c 238 190 220 172 220 150 c "
      "220 128 238 110 260 110 c 282 110 300 128 300 150 c S");
  const PageGeometry g = geometry_of(p);
  for (double x : {100.0, 200.0})
    for (double y : {100.0, 160.0}) EXPECT_TRUE(has_segment_end(g, x, y)) << x << "," << y;
  for (const Segment& s : g.segments) EXPECT_LT(std::max(s.x0, s.x1), 201) << "circle left segments";
  EXPECT_EQ(g.segments.size(), 12u);  // four sides and two legs per corner
}

TEST(MupdfPage, GlyphBoxesRestOnTheBaseline) {
  PdfPage p(400, 300);
  p.text(100, 200, 10, "Hi");
  const PageGeometry g = geometry_of(p);
  ASSERT_EQ(g.glyphs.size(), 2u);
  const Glyph& h = g.glyphs[0];
  EXPECT_EQ(h.c, U'H');
  EXPECT_EQ(g.glyphs[1].c, U'i');
  EXPECT_NEAR(h.origin_x, 100, 0.01);
  EXPECT_NEAR(h.origin_y, 200, 0.01);
  EXPECT_NEAR(h.size, 10, 0.01);
  EXPECT_NEAR(h.box.x0, 100, 0.05);
  EXPECT_NEAR(h.box.x1, 100 + PdfPage::text_width("H", 10), 0.2);
  EXPECT_NEAR(g.glyphs[1].box.x0, h.box.x1, 0.2);
  EXPECT_NEAR(h.box.y1 - h.box.y0, 10, 0.01);  // as tall as the font size
  EXPECT_GT(h.box.y1, 201.5);                  // the descender lies below the baseline
  EXPECT_LT(h.box.y1, 203.5);
  EXPECT_NEAR(h.dir_x, 1, 1e-6);
  EXPECT_NEAR(h.dir_y, 0, 1e-6);
}

// The same drawing of a small table with text, placed for a page turned by `rotate`, so
// that the page reads upright after MuPDF applies the rotation; or drawn upright in the
// media box (`upright_in_media_box`), which reads sideways once rotated.
PdfPage table_page(int rotate) {
  PdfPage p(595, 842, rotate);
  p.text(60, 80, 10, "Issue No: IV/5");
  for (double y : {100.0, 120.0, 140.0}) p.line(50, y, 300, y);
  for (double x : {50.0, 150.0, 300.0}) p.line(x, 100, x, 140);
  p.text(55, 115, 9, "Item");
  p.text(155, 135, 9, "42");
  p.stroke_rect(400, 600, 50, 20);
  p.fill_rect(400, 700, 100, 1);
  return p;
}

TEST(MupdfPage, RotatedPagesWithUprightContentAreTurnedBack) {
  const PageGeometry plain = geometry_of(table_page(0));
  for (int rotate : {90, 180, 270}) {
    SCOPED_TRACE(rotate);
    const PageGeometry g = geometry_of(table_page(rotate));
    expect_rect(g.bounds, plain.bounds);
    ASSERT_EQ(g.segments.size(), plain.segments.size());
    for (size_t i = 0; i < g.segments.size(); ++i)
      expect_segment(g.segments[i], plain.segments[i].x0, plain.segments[i].y0, plain.segments[i].x1,
                     plain.segments[i].y1);
    ASSERT_EQ(g.stroked.size(), 1u);
    expect_rect(g.stroked[0], plain.stroked[0]);
    ASSERT_EQ(g.filled.size(), 1u);
    expect_rect(g.filled[0], plain.filled[0]);
    ASSERT_EQ(g.glyphs.size(), plain.glyphs.size());
    for (size_t i = 0; i < g.glyphs.size(); ++i) {
      EXPECT_EQ(g.glyphs[i].c, plain.glyphs[i].c);
      expect_rect(g.glyphs[i].box, plain.glyphs[i].box);
      EXPECT_NEAR(g.glyphs[i].dir_x, 1, 1e-3);
    }
  }
}

TEST(MupdfPage, RotationWithoutTextIsMuPdfsPageSpace) {
  // /Rotate 90 turns the page clockwise: the media box's left edge becomes the top.
  PdfPage p(595, 842, 90);
  p.stroke_rect(100, 100, 200, 50);  // unrotated: x 100..300, y 100..150 from the top
  const PageGeometry g = geometry_of(p);
  expect_rect(g.bounds, {0, 0, 842, 595});
  ASSERT_EQ(g.stroked.size(), 1u);
  expect_rect(g.stroked[0], {842 - 150, 100, 842 - 100, 300});
}

TEST(MupdfPage, SidewaysVoucherReadsLikeTheRotatedOne) {
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(4);
  layout.orientation = kav::testing::Orientation::rotated_page;
  const PageGeometry rotated = Document::open_memory(make_voucher_pdf(layout)).read_geometry(0);
  layout.orientation = kav::testing::Orientation::sideways;
  const PageGeometry sideways = Document::open_memory(make_voucher_pdf(layout)).read_geometry(0);
  expect_rect(rotated.bounds, {0, 0, 842, 595});
  expect_rect(sideways.bounds, rotated.bounds);
  ASSERT_EQ(sideways.segments.size(), rotated.segments.size());
  for (size_t i = 0; i < rotated.segments.size(); ++i)
    expect_segment(sideways.segments[i], rotated.segments[i].x0, rotated.segments[i].y0,
                   rotated.segments[i].x1, rotated.segments[i].y1);
  ASSERT_EQ(sideways.glyphs.size(), rotated.glyphs.size());
  for (size_t i = 0; i < rotated.glyphs.size(); i += 17)
    expect_rect(sideways.glyphs[i].box, rotated.glyphs[i].box);
}

// MuPDF's document of `bytes` (reading them in place); nullptr when MuPDF fails.
fz_document* open_pdf(fz_context* ctx, const std::string& bytes) {
  fz_stream* stm = nullptr;
  fz_document* doc = nullptr;
  fz_var(stm);
  fz_var(doc);
  fz_try(ctx) {
    stm = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stm);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stm); }
  fz_catch(ctx) { ADD_FAILURE() << fz_caught_message(ctx); }
  return doc;
}

// Opens `bytes` with its own context and reads page 0 under `limits`.
void read_with_limits(const std::string& bytes, const PageLimits& limits) {
  MupdfContext mu;
  fz_context* ctx = mu.get();
  fz_document* doc = open_pdf(ctx, bytes);
  ASSERT_NE(doc, nullptr);
  PageGeometry g;
  try {
    read_page_geometry(ctx, doc, 0, g, limits);
  } catch (...) {
    fz_drop_document(ctx, doc);
    throw;
  }
  fz_drop_document(ctx, doc);
}

TEST(MupdfPage, PagesBeyondTheLimitsFailReadably) {
  PdfPage lines;
  for (int i = 0; i < 300; ++i) lines.line(10, 10 + i, 100, 10 + i);
  PdfPage text;
  for (int i = 0; i < 100; ++i) text.text(10, 20 + i * 7, 6, "0123456789012345678901234567890123456789");
  const PageLimits small{100, 1000};
  for (const auto& [page, expected] :
       {std::pair{lines, "too many drawings"}, std::pair{text, "too many characters"}}) {
    try {
      read_with_limits(kav::testing::write_pdf({page}), small);
      ADD_FAILURE() << "no error for " << expected;
    } catch (const Error& e) {
      EXPECT_NE(std::string(e.what()).find(expected), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find("page 1"), std::string::npos) << e.what();
    }
    EXPECT_NO_THROW(read_with_limits(kav::testing::write_pdf({page}), PageLimits{}));
  }
}

TEST(MupdfPage, PagesReadWithThePageMapLeaveTheirObjectAsTheyFoundIt) {
  // Whether the page reads or its loading is refused memory, the page's object keeps the
  // references it had (one more would keep it alive past the document).
  std::atomic<bool> stop{false};
  MupdfContext mu(std::make_shared<MemoryBudget>(MupdfContext::kDefaultMemoryLimit), &stop);
  fz_context* ctx = mu.get();
  PdfPage text;
  text.text(10, 20, 8, "ITEM 42");
  const std::string bytes = kav::testing::write_pdf({text, text});
  fz_document* doc = open_pdf(ctx, bytes);
  ASSERT_NE(doc, nullptr);
  pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
  pdf_obj* obj = nullptr;
  fz_var(obj);
  bool opened = true;
  fz_try(ctx) {
    pdf_load_page_tree(ctx, pdf);
    obj = pdf_load_object(ctx, pdf, pdf->fwd_page_map[1]);
  }
  fz_catch(ctx) { opened = false; }
  ASSERT_TRUE(opened) << fz_caught_message(ctx);
  const int refs = pdf_obj_refs(ctx, obj);
  PageGeometry g;
  read_page_geometry(ctx, doc, 1, g);
  EXPECT_FALSE(g.glyphs.empty());
  EXPECT_EQ(pdf_obj_refs(ctx, obj), refs) << "after a read";
  stop = true;
  EXPECT_THROW(read_page_geometry(ctx, doc, 1, g), Error);
  EXPECT_EQ(pdf_obj_refs(ctx, obj), refs) << "after a refused read";
  stop = false;
  pdf_drop_obj(ctx, obj);
  pdf_drop_page_tree(ctx, pdf);
  fz_drop_document(ctx, doc);
}

}  // namespace
}  // namespace kav::pdf
