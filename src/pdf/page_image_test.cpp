// Page images: the cell boxes of the reader's layout, brought to the page as a viewer shows it,
// fall on the rules the image shows, whatever the page's /Rotate and the reader's turns; the
// pixel cap; the limits and errors of a drawing; drawing leaves the reading as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <mupdf/fitz.h>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"
#include "pdf/memory_budget.hpp"
#include "pdf/mupdf_context.hpp"
#include "pdf/table_finder.hpp"

namespace kav::pdf {
namespace {

using kav::testing::PdfPage;

constexpr size_t kMiB = size_t{1} << 20;

// What the PNG's header says: size, bits per sample, colour type (2: RGB without alpha).
struct PngHeader {
  int width = 0, height = 0, depth = 0, colour = -1;
};

PngHeader png_header(const std::string& png) {
  const std::string signature = "\x89PNG\r\n\x1a\n";
  if (png.size() < 33 || png.compare(0, 8, signature) != 0 || png.compare(12, 4, "IHDR") != 0) return {};
  auto byte = [&](size_t i) { return static_cast<unsigned char>(png[i]); };
  auto be32 = [&](size_t i) {
    return int(byte(i) << 24 | byte(i + 1) << 16 | byte(i + 2) << 8 | byte(i + 3));
  };
  return PngHeader{be32(16), be32(20), byte(24), byte(25)};
}

// A decoded RGB image (MuPDF reads the PNG back); empty when it cannot.
struct Image {
  int width = 0, height = 0;
  std::vector<unsigned char> rgb;
  // The darkest channel of the pixels within `r` pixels of (x, y).
  int darkest(int x, int y, int r) const {
    int v = 255;
    for (int j = std::max(0, y - r); j <= std::min(height - 1, y + r); ++j)
      for (int i = std::max(0, x - r); i <= std::min(width - 1, x + r); ++i)
        for (int k = 0; k < 3; ++k) v = std::min<int>(v, rgb[(size_t(j) * width + i) * 3 + k]);
    return v;
  }
};

Image decode_png(const std::string& png) {
  MupdfContext mu;
  fz_context* ctx = mu.get();
  fz_buffer* buf = nullptr;
  fz_image* image = nullptr;
  fz_pixmap* pix = nullptr;
  fz_var(buf);
  fz_var(image);
  fz_var(pix);
  Image out;
  bool failed = false;
  fz_try(ctx) {
    buf = fz_new_buffer_from_copied_data(ctx, reinterpret_cast<const unsigned char*>(png.data()), png.size());
    image = fz_new_image_from_buffer(ctx, buf);
    pix = fz_get_pixmap_from_image(ctx, image, nullptr, nullptr, nullptr, nullptr);
  }
  fz_always(ctx) {
    fz_drop_image(ctx, image);
    fz_drop_buffer(ctx, buf);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) return out;
  const int w = fz_pixmap_width(ctx, pix), h = fz_pixmap_height(ctx, pix);
  if (fz_pixmap_components(ctx, pix) == 3 && fz_pixmap_alpha(ctx, pix) == 0) {
    const unsigned char* samples = fz_pixmap_samples(ctx, pix);
    const int stride = fz_pixmap_stride(ctx, pix);
    out.width = w;
    out.height = h;
    for (int y = 0; y < h; ++y)
      out.rgb.insert(out.rgb.end(), samples + size_t(y) * stride,
                     samples + size_t(y) * stride + size_t(w) * 3);
  }
  fz_drop_pixmap(ctx, pix);
  return out;
}

// Which way text runs in the media box (before /Rotate).
enum class Run { right, down, up, left };

// Text at (x, y) of the media box (points from its top-left corner) running `run`.
void run_text(PdfPage& p, Run run, double x, double y, const char* text) {
  const char* m = run == Run::right  ? "1 0 0 1"
                  : run == Run::down ? "0 -1 1 0"
                  : run == Run::up   ? "0 1 -1 0"
                                     : "-1 0 0 -1";
  p.raw("BT /F1 8 Tf " + std::string(m) + " " + std::to_string(x) + " " + std::to_string(p.height() - y) +
        " Tm (" + text + ") Tj ET");
}

// A ruled table of three rows and two columns (100 x 60 cells) at (60, 100) of an A4 media
// box, rules 1.5 wide; text running `run` in the corner of the first two rows' cells, the
// last row empty. Off the page's centre, so a mirrored or swapped box misses the rules.
PdfPage table_page(int rotate, std::optional<Run> run) {
  PdfPage p(595, 842, rotate);
  for (double y : {100.0, 160.0, 220.0, 280.0}) p.line(60, y, 260, y, 1.5);
  for (double x : {60.0, 160.0, 260.0}) p.line(x, 100, x, 280, 1.5);
  const char* words[2][2] = {{"Item", "Qty"}, {"Gauze", "10"}};
  for (int r = 0; r < 2 && run; ++r) {
    for (int c = 0; c < 2; ++c) {
      const double x = 60 + 100 * c, y = 100 + 60 * r;
      switch (*run) {  // the words stay within x + 6 .. x + 33, y + 4 .. y + 32
        case Run::right:
          run_text(p, *run, x + 8, y + 16, words[r][c]);
          break;
        case Run::down:
          run_text(p, *run, x + 8, y + 6, words[r][c]);
          break;
        case Run::up:
          run_text(p, *run, x + 16, y + 30, words[r][c]);
          break;
        case Run::left:
          run_text(p, *run, x + 31, y + 6, words[r][c]);
          break;
      }
    }
  }
  return p;
}

TEST(PageImage, CellBoxesShownOnThePageFallOnItsRules) {
  const struct {
    const char* name;
    PdfPage page;
    int turns;  // the reader's, in all
    bool text = true;
  } cases[] = {
      {"upright", table_page(0, Run::right), 0},
      {"text running down an upright page", table_page(0, Run::down), 1},
      {"text running up an upright page", table_page(0, Run::up), 3},
      {"/Rotate 90 reading upright", table_page(90, Run::up), 0},
      {"/Rotate 90 over upright content", table_page(90, Run::right), 1},
      {"/Rotate 90 without text", table_page(90, std::nullopt), 0, false},
      {"/Rotate 180 over upright content", table_page(180, Run::right), 2},
      {"/Rotate 270 over upright content", table_page(270, Run::right), 3},
      {"/Rotate 270 reading upright", table_page(270, Run::down), 0},
      {"crop box off the media box's corner", table_page(0, Run::right).crop_box(40, 50, 500, 700), 0},
      {"crop box and /Rotate 90", table_page(90, Run::right).crop_box(40, 50, 500, 700), 1},
  };
  const double dpi = 100, scale = dpi / 72;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const Document doc = Document::open_memory(kav::testing::write_pdf({c.page}));
    PageLayout layout;
    PageFrame frame;
    doc.read_page(0, layout, frame);
    EXPECT_EQ(frame.rotate, c.page.rotate());
    EXPECT_EQ(frame.quarter_turns, c.turns);
    ASSERT_EQ(layout.tables.size(), 1u);
    // rows become columns where the laid-out page stands across the media box
    const bool across = (c.page.rotate() / 90 + c.turns) % 2 != 0;
    ASSERT_EQ(layout.tables[0].rows, across ? 2 : 3);
    ASSERT_EQ(layout.tables[0].cols, across ? 3 : 2);

    const std::string png = doc.render_page_png(0, dpi);
    const PngHeader header = png_header(png);
    EXPECT_EQ(header.depth, 8);
    EXPECT_EQ(header.colour, 2);
    const Image image = decode_png(png);
    ASSERT_GT(image.width, 0);
    const PageSize shown = displayed_size(frame);
    const ImageSize size = render_size(frame, dpi);
    EXPECT_EQ(image.width, size.width);
    EXPECT_EQ(image.height, size.height);
    EXPECT_EQ(header.width, size.width);
    EXPECT_NEAR(image.width, shown.width * scale, 1.0);
    EXPECT_NEAR(image.height, shown.height * scale, 1.0);

    auto px = [&](double points) { return static_cast<int>(std::floor(points * scale)); };
    int empty = 0;
    for (const CellLayout& cell : layout.tables[0].cells) {
      const Rect b = displayed_box(frame, cell.box);
      SCOPED_TRACE("cell " + std::to_string(cell.row) + "," + std::to_string(cell.col));
      EXPECT_NEAR(std::max(b.x1 - b.x0, b.y1 - b.y0), 100, 1);  // turned back to the page's
      EXPECT_NEAR(std::min(b.x1 - b.x0, b.y1 - b.y0), 60, 1);
      for (double t : {0.25, 0.5, 0.75}) {
        const double x = b.x0 + t * (b.x1 - b.x0), y = b.y0 + t * (b.y1 - b.y0);
        EXPECT_LT(image.darkest(px(x), px(b.y0), 1), 100) << "top at " << t;
        EXPECT_LT(image.darkest(px(x), px(b.y1), 1), 100) << "bottom at " << t;
        EXPECT_LT(image.darkest(px(b.x0), px(y), 1), 100) << "left at " << t;
        EXPECT_LT(image.darkest(px(b.x1), px(y), 1), 100) << "right at " << t;
      }
      if (cell.text) continue;
      ++empty;
      EXPECT_GE(image.darkest(px((b.x0 + b.x1) / 2), px((b.y0 + b.y1) / 2), 3), 250) << "centre";
    }
    EXPECT_EQ(empty, c.text ? 2 : 6);
  }
}

TEST(PageImage, ALargePageIsDrawnWithinThePixelCap) {
  const struct {
    const char* name;
    double width, height, dpi;
    std::optional<ImageSize> want;  // nothing: as large as the cap allows
  } cases[] = {
      {"200 inches square at 200 dpi", 14400, 14400, 200, std::nullopt},
      {"a long strip at 600 dpi", 14400, 200, 600, std::nullopt},
      {"A4 at 110 dpi", 595, 842, 110, ImageSize{910, 1287}},
      {"half a point at 1 dpi", 0.5, 0.5, 1, ImageSize{1, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PdfPage page(c.width, c.height);
    page.line(0, 0, c.width, c.height);
    const Document doc = Document::open_memory(kav::testing::write_pdf({page}));
    PageLayout layout;
    PageFrame frame;
    doc.read_page(0, layout, frame);
    const PngHeader header = png_header(doc.render_page_png(0, c.dpi));
    const ImageSize size = render_size(frame, c.dpi);
    EXPECT_EQ(header.width, size.width);
    EXPECT_EQ(header.height, size.height);
    const long long pixels = static_cast<long long>(size.width) * size.height;
    if (c.want) {
      EXPECT_EQ(size.width, c.want->width);
      EXPECT_EQ(size.height, c.want->height);
    } else {
      EXPECT_LE(pixels, kMaxRenderPixels);
      EXPECT_GT(pixels, kMaxRenderPixels * 99 / 100);
      EXPECT_NEAR(double(size.width) / size.height, c.width / c.height, 0.01 * c.width / c.height);
    }
  }
}

// The Error a render ends in, and whether it is the time or the memory limit.
struct Failure {
  std::string what;
  bool time = false, memory = false;
};

template <class F>
std::optional<Failure> failure(F render) {
  try {
    render();
  } catch (const TimeLimitError& e) {
    return Failure{e.what(), true, false};
  } catch (const MemoryLimitError& e) {
    return Failure{e.what(), false, true};
  } catch (const Error& e) {
    return Failure{e.what()};
  }
  return std::nullopt;
}

TEST(PageImage, DrawingsEndAtTheLimits) {
  ReadLimits quick;
  quick.time_budget = std::chrono::milliseconds(300);
  // Content that would take hours: the drawing ends at the deadline, and so does every later one.
  // (Nested tiling patterns cost a drawing little: each tile is drawn once.)
  for (const std::string& bytes :
       {kav::testing::form_fan_out_pdf(10, 10), kav::testing::glyph_fan_out_pdf(10, 10)}) {
    const Document doc = Document::open_memory(bytes, quick);
    for (int attempt = 0; attempt < 2; ++attempt) {
      const auto f = failure([&] { doc.render_page_png(0, 110); });
      ASSERT_TRUE(f);
      EXPECT_TRUE(f->time) << f->what;
      EXPECT_EQ(f->what, "reading the file took longer than 0.3 s");
    }
  }
  // A budget the reading spent leaves nothing for drawing.
  {
    const Document doc = Document::open_memory(kav::testing::form_fan_out_pdf(10, 10), quick);
    EXPECT_THROW(doc.read_page(0), TimeLimitError);
    EXPECT_THROW(doc.render_page_png(0, 110), TimeLimitError);
  }
  // A page whose image needs more memory than the budget holds; the budget gets all of it back.
  auto budget = std::make_shared<MemoryBudget>(32 * kMiB);
  ReadLimits small;
  small.memory = budget;
  {
    const Document doc = Document::open_memory(kav::testing::write_pdf({PdfPage(14400, 14400)}), small);
    EXPECT_EQ(doc.render_page_png(0, 10).substr(1, 3), "PNG");  // 2000 x 2000 fits
    const auto f = failure([&] { doc.render_page_png(0, 200); });
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->memory) << f->what;
    EXPECT_EQ(f->what, "the file needs more memory than the reader may use (32.0 MiB)");
  }
  {
    const Document doc = Document::open_memory(kav::testing::font_bomb_pdf(96 * kMiB), small);
    const auto f = failure([&] { doc.render_page_png(0, 110); });
    ASSERT_TRUE(f);
    EXPECT_TRUE(f->memory) << f->what;
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST(PageImage, PagesAndResolutionsThatCannotBeDrawn) {
  const std::string three =
      kav::testing::write_pdf({PdfPage().text(72, 72, 12, "one"), PdfPage().text(72, 72, 12, "two"),
                               PdfPage().text(72, 72, 12, "three")});
  std::string no_page = three;
  no_page.replace(no_page.find("6 0 R"), 5, "3 0 R");  // the second page names the font
  const Document doc = Document::open_memory(three);
  const Document broken = Document::open_memory(no_page);
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    const char* name;
    const Document& doc;
    int index;
    double dpi;
    const char* what;
  } cases[] = {
      {"before the first page", doc, -1, 110, "no page 0 in the PDF"},
      {"after the last page", doc, 3, 110, "no page 4 in the PDF"},
      {"no dpi", doc, 0, 0, "the resolution of a page image must be a number above 0"},
      {"negative dpi", doc, 0, -72, "the resolution of a page image must be a number above 0"},
      {"dpi not a number", doc, 0, nan, "the resolution of a page image must be a number above 0"},
      {"infinite dpi", doc, 0, inf, "the resolution of a page image must be a number above 0"},
      {"a page the file does not hold", broken, 1, 110,
       "cannot draw page 2: the page is missing from the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto f = failure([&] { c.doc.render_page_png(c.index, c.dpi); });
    ASSERT_TRUE(f);
    EXPECT_FALSE(f->time || f->memory);
    EXPECT_EQ(f->what, c.what);
  }
  PageFrame frame{595, 842, 0, 0};
  EXPECT_THROW(render_size(frame, nan), Error);
  // The pages around it draw.
  EXPECT_EQ(png_header(broken.render_page_png(2, 72)).width, 595);
}

// What reading a page gives, in full, as text.
std::string reading_of(const Document& doc, int index) {
  PageLayout layout;
  PageFrame frame;
  const Page page = doc.read_page(index, layout, frame);
  std::string s = page.text + "\n" + std::to_string(frame.width) + "x" + std::to_string(frame.height) + " " +
                  std::to_string(frame.rotate) + " " + std::to_string(frame.quarter_turns) + "\n";
  for (const TableLayout& t : layout.tables) {
    for (const CellLayout& c : t.cells) {
      s += std::to_string(c.row) + "," + std::to_string(c.col) + " " + std::to_string(c.box.x0) + " " +
           std::to_string(c.box.y0) + " " + std::to_string(c.box.x1) + " " + std::to_string(c.box.y1) + " " +
           c.text.value_or("-") + "\n";
    }
  }
  return s;
}

TEST(PageImage, DrawingLeavesTheReadingAsItWas) {
  kav::testing::VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(130);  // three pages
  std::vector<std::string> files = {kav::testing::make_voucher_pdf(layout)};
  layout.orientation = kav::testing::Orientation::sideways;
  files.push_back(kav::testing::make_voucher_pdf(layout));
  layout.orientation = kav::testing::Orientation::rotated_page;
  files.push_back(kav::testing::make_voucher_pdf(layout));
  for (const std::string& bytes : files) {
    const Document plain = Document::open_memory(bytes);
    std::vector<std::string> want;
    for (int i = 0; i < plain.page_count(); ++i) want.push_back(reading_of(plain, i));
    ASSERT_FALSE(plain.damage());

    // Drawn before, between and after the reads, some pages twice.
    const Document drawn = Document::open_memory(bytes);
    const std::string first = drawn.render_page_png(0, 110);
    for (int i = 0; i < drawn.page_count(); ++i) {
      drawn.render_page_png(drawn.page_count() - 1 - i, 72);
      EXPECT_EQ(reading_of(drawn, i), want[i]) << "page " << i + 1;
    }
    EXPECT_EQ(drawn.render_page_png(0, 110), first);
    for (int i = 0; i < drawn.page_count(); ++i) EXPECT_EQ(reading_of(drawn, i), want[i]) << "page " << i + 1;
    EXPECT_FALSE(drawn.damage());
    EXPECT_FALSE(drawn.was_repaired());
    // Read first, drawn afterwards: the same image.
    EXPECT_EQ(plain.render_page_png(0, 110), first);
    EXPECT_FALSE(plain.damage());
  }
}

}  // namespace
}  // namespace kav::pdf
