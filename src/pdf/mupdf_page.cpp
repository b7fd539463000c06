#include "pdf/mupdf_page.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>

#include <mupdf/pdf.h>

#include "pdf/document.hpp"
#include "pdf/mupdf_context.hpp"
#include "pdf/text_assembly.hpp"

namespace kav::pdf {

namespace {

// Structured text with our own word-gap rule (no inserted spaces), ligatures expanded,
// no dehyphenation, characters wholly outside the media box dropped.
constexpr int kStextFlags = FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_MEDIABOX_CLIP;

int direction(fz_point d) {
  if (d.x > 0.9f) return 0;
  if (d.y > 0.9f) return 1;
  if (d.x < -0.9f) return 2;
  if (d.y < -0.9f) return 3;
  return -1;
}

float descent_share(fz_context* ctx, fz_font* font) {
  if (!font) return 0.2f;
  const float asc = fz_font_ascender(ctx, font);
  const float desc = -fz_font_descender(ctx, font);
  if (!(asc > 0) || !(desc >= 0) || asc + desc < 0.1f) return 0.2f;
  return std::clamp(desc / (asc + desc), 0.0f, 0.5f);
}

// Turns page space by a multiple of 90 degrees so that direction `turn` points right.
struct Turn {
  int turn = 0;
  Rect b;
  fz_point apply(fz_point p) const {
    switch (turn) {
      case 1:
        return {static_cast<float>(p.y - b.y0), static_cast<float>(b.x1 - p.x)};
      case 2:
        return {static_cast<float>(b.x1 - p.x), static_cast<float>(b.y1 - p.y)};
      case 3:
        return {static_cast<float>(b.y1 - p.y), static_cast<float>(p.x - b.x0)};
      default:
        return p;
    }
  }
  Rect apply(const Rect& r) const {
    if (turn == 0) return r;
    fz_point a = apply(fz_point{float(r.x0), float(r.y0)}), c = apply(fz_point{float(r.x1), float(r.y1)});
    return Rect{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  }
  fz_point apply_vector(fz_point d) const {
    switch (turn) {
      case 1:
        return {d.y, -d.x};
      case 2:
        return {-d.x, -d.y};
      case 3:
        return {-d.y, d.x};
      default:
        return d;
    }
  }
  Rect bounds() const {
    if (turn == 1 || turn == 3) return Rect{0, 0, b.y1 - b.y0, b.x1 - b.x0};
    if (turn == 2) return Rect{0, 0, b.x1 - b.x0, b.y1 - b.y0};
    return b;
  }
};

// Glyphs of the structured text, turned by `turn`. Across its line a box is one font size,
// resting on the descender below the baseline, for text running along either axis; slanted
// text keeps the quad's bounds. Returns the writing direction most characters follow
// (0 right, 1 down, 2 left, 3 up) when more than half of them follow it, else 0.
template <bool kTurned>
int build_glyphs(fz_context* ctx, fz_stext_page* text, const Turn& turn, std::vector<Glyph>& out) {
  size_t counts[4] = {0, 0, 0, 0}, total = 0;
  int line = 0;
  fz_font* last_font = nullptr;
  float descent = 0.2f;
  for (fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++line) {
      const fz_point d = kTurned ? turn.apply_vector(l->dir) : l->dir;
      const int dir = direction(d);
      size_t visible = 0;
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        if (ch->font != last_font) {
          last_font = ch->font;
          descent = descent_share(ctx, ch->font);
        }
        fz_quad q = ch->quad;
        fz_point o = ch->origin;
        if (kTurned) {
          q = fz_quad{turn.apply(q.ul), turn.apply(q.ur), turn.apply(q.ll), turn.apply(q.lr)};
          o = turn.apply(o);
        }
        const char32_t c = ch->c < 0 ? U'\uFFFD' : static_cast<char32_t>(ch->c);
        visible += !is_blank_glyph(c);
        const double x0 = std::min({q.ul.x, q.ur.x, q.ll.x, q.lr.x}),
                     x1 = std::max({q.ul.x, q.ur.x, q.ll.x, q.lr.x});
        const double y0 = std::min({q.ul.y, q.ur.y, q.ll.y, q.lr.y}),
                     y1 = std::max({q.ul.y, q.ur.y, q.ll.y, q.lr.y});
        Rect box{x0, y0, x1, y1};
        if (ch->size > 0 && dir >= 0) {
          // across the line: one font size, from the descender below the baseline
          const double size = ch->size, below = size * descent;
          switch (dir) {
            case 0:
              box.y0 = o.y + below - size, box.y1 = o.y + below;
              break;
            case 1:
              box.x0 = o.x - below, box.x1 = o.x - below + size;
              break;
            case 2:
              box.y0 = o.y - below, box.y1 = o.y - below + size;
              break;
            default:
              box.x0 = o.x + below - size, box.x1 = o.x + below;
              break;
          }
        }
        out.push_back(Glyph{.c = c,
                            .box = box,
                            .origin_x = o.x,
                            .origin_y = o.y,
                            .size = ch->size,
                            .line = line,
                            .dir_x = d.x,
                            .dir_y = d.y});
      }
      total += visible;
      if (dir >= 0) counts[dir] += visible;
    }
  }
  const int best = static_cast<int>(std::max_element(counts, counts + 4) - counts);
  return best != 0 && counts[best] * 2 > total ? best : 0;
}

[[noreturn]] void page_error(int index, const std::string& what) {
  throw Error("cannot read page " + std::to_string(index + 1) + ": " + what);
}

// MuPDF makes an empty page of a page-tree entry whose object is missing (a cut file) or is
// some other object.
bool is_page(fz_context* ctx, pdf_obj* obj) {
  if (!pdf_is_dict(ctx, obj)) return false;
  pdf_obj* type = pdf_dict_get(ctx, obj, PDF_NAME(Type));
  return !type || pdf_name_eq(ctx, type, PDF_NAME(Page));
}

// The page's /Rotate as MuPDF applies it: a multiple of 90 in [0, 360).
int page_rotation(fz_context* ctx, fz_page* page) {
  pdf_page* p = pdf_page_from_fz_page(ctx, page);
  if (!p) return 0;
  int rotate = pdf_to_int(ctx, pdf_dict_get_inheritable(ctx, p->obj, PDF_NAME(Rotate)));
  rotate = ((rotate % 360) + 360) % 360;
  return (rotate + 45) / 90 % 4 * 90;
}

#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21
// With its page map loaded, MuPDF 1.21 takes one reference to the page's object more than it
// ever gives back, whether the page loads or the load fails after finding the object (a refused
// allocation, a damaged annotation): the object would outlive the document. The object is held
// across the load, so that what a failed load left on it shows in its count.
fz_page* load_mapped_page(fz_context* ctx, fz_document* doc, pdf_document* pdf, int index) {
  pdf_obj* obj = pdf_load_object(ctx, pdf, pdf->fwd_page_map[index]);
  const int refs = pdf_obj_refs(ctx, obj);
  fz_page* page = nullptr;
  fz_var(page);
  fz_try(ctx) { page = fz_load_page(ctx, doc, index); }
  fz_always(ctx) {
    if (!page && pdf_obj_refs(ctx, obj) > refs) pdf_drop_obj(ctx, obj);
    pdf_drop_obj(ctx, obj);
  }
  fz_catch(ctx) { fz_rethrow(ctx); }
  if (page->refs == 1) pdf_drop_obj(ctx, pdf_page_from_fz_page(ctx, page)->obj);  // newly loaded
  return page;
}
#endif

}  // namespace

fz_page* load_page(fz_context* ctx, fz_document* doc, int index) {
  fz_page* page = nullptr;
#if FZ_VERSION_MAJOR == 1 && FZ_VERSION_MINOR == 21
  pdf_document* pdf = pdf_document_from_fz_document(ctx, doc);
  if (pdf && pdf->fwd_page_map && index >= 0 && index < pdf->map_page_count)
    page = load_mapped_page(ctx, doc, pdf, index);
  else
    page = fz_load_page(ctx, doc, index);
#else
  page = fz_load_page(ctx, doc, index);
#endif
  pdf_page* p = pdf_page_from_fz_page(ctx, page);
  if (p && !is_page(ctx, p->obj)) {
    fz_drop_page(ctx, page);
    fz_throw(ctx, FZ_ERROR_GENERIC, "the page is missing from the file");
  }
  return page;
}

void read_page_geometry(fz_context* ctx, fz_document* doc, int index, PageGeometry& out,
                        const PageLimits& limits, const PageRun& run) {
  out.segments.clear();
  out.filled.clear();
  out.fill_colours.clear();
  out.stroked.clear();
  out.glyphs.clear();
  out.bounds = Rect{};
  out.rotate = 0;
  out.quarter_turns = 0;

  DrawingCollector collector(out, Rect{}, limits, run.stop);
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_device* tdev = nullptr;
  fz_device* dev = nullptr;
  fz_var(page);
  fz_var(text);
  fz_var(tdev);
  fz_var(dev);
  fz_rect bounds = fz_empty_rect;
  fz_var(bounds);
  bool failed = false;
  fz_try(ctx) {
    page = load_page(ctx, doc, index);
    out.rotate = page_rotation(ctx, page);
    bounds = fz_bound_page(ctx, page);
    collector.set_page_box(Rect{bounds.x0, bounds.y0, bounds.x1, bounds.y1});
    text = fz_new_stext_page(ctx, bounds);
    fz_stext_options options{};
    options.flags = kStextFlags;
    tdev = fz_new_stext_device(ctx, text, &options);
    dev = new_drawing_device(ctx, collector, tdev);
    fz_run_page(ctx, page, dev, fz_identity, run.cookie);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_device(ctx, tdev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) {
    const char* m = fz_caught_message(ctx);
    fz_drop_stext_page(ctx, text);
    page_error(index, collector.error() ? collector.error() : readable_mupdf_message(m));
  }
  if (collector.error()) {
    fz_drop_stext_page(ctx, text);
    page_error(index, collector.error());
  }

  try {
    // Sideways content: when most characters run down, left or up, turn the whole page.
    Turn turn;
    turn.b = Rect{bounds.x0, bounds.y0, bounds.x1, bounds.y1};
    turn.turn = build_glyphs<false>(ctx, text, turn, out.glyphs);
    if (turn.turn != 0) {
      out.glyphs.clear();
      build_glyphs<true>(ctx, text, turn, out.glyphs);
    }
    out.bounds = turn.bounds();
    out.quarter_turns = turn.turn;
    fz_drop_stext_page(ctx, text);
    text = nullptr;
    if (turn.turn != 0) {
      for (Segment& s : out.segments) {
        const fz_point a = turn.apply(fz_point{float(s.x0), float(s.y0)});
        const fz_point b = turn.apply(fz_point{float(s.x1), float(s.y1)});
        s.x0 = a.x, s.y0 = a.y, s.x1 = b.x, s.y1 = b.y;
      }
      for (Rect& r : out.filled) r = turn.apply(r);
      for (Rect& r : out.stroked) r = turn.apply(r);
    }
  } catch (const std::bad_alloc&) {
    if (text) fz_drop_stext_page(ctx, text);
    page_error(index, "out of memory");
  }
}

size_t stext_only_pass(fz_context* ctx, fz_document* doc, int index, fz_cookie* cookie) {
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  fz_device* dev = nullptr;
  fz_var(page);
  fz_var(text);
  fz_var(dev);
  size_t n = 0;
  fz_var(n);
  bool failed = false;
  fz_try(ctx) {
    fz_stext_options options{};
    options.flags = kStextFlags;
    page = load_page(ctx, doc, index);
    text = fz_new_stext_page(ctx, fz_bound_page(ctx, page));
    dev = fz_new_stext_device(ctx, text, &options);
    fz_run_page_contents(ctx, page, dev, fz_identity, cookie);
    fz_close_device(ctx, dev);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) ++n;
    }
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) page_error(index, readable_mupdf_message(fz_caught_message(ctx)));
  return n;
}

}  // namespace kav::pdf
