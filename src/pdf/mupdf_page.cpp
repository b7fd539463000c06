#include "pdf/mupdf_page.hpp"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>

#include "pdf/document.hpp"
#include "pdf/mupdf_context.hpp"

namespace kav::pdf {

namespace {

// Structured text with our own word-gap rule (no inserted spaces), ligatures expanded,
// no dehyphenation, characters wholly outside the media box dropped.
constexpr int kStextFlags = FZ_STEXT_INHIBIT_SPACES | FZ_STEXT_MEDIABOX_CLIP;
constexpr double kOverprint = 0.5;  // the same glyph this close to the same origin is a fake-bold copy

struct RawGlyph {
  char32_t c;
  fz_quad quad;
  fz_point origin;
  float size;
  float descent;  // share of the font's height below the baseline
  int dir;        // 0 right, 1 down, 2 left, 3 up, -1 other
  fz_point dir_vector;
  int line;
};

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
      case 1: return {static_cast<float>(p.y - b.y0), static_cast<float>(b.x1 - p.x)};
      case 2: return {static_cast<float>(b.x1 - p.x), static_cast<float>(b.y1 - p.y)};
      case 3: return {static_cast<float>(b.y1 - p.y), static_cast<float>(p.x - b.x0)};
      default: return p;
    }
  }
  Rect apply(const Rect& r) const {
    if (turn == 0) return r;
    fz_point a = apply(fz_point{float(r.x0), float(r.y0)}), c = apply(fz_point{float(r.x1), float(r.y1)});
    return Rect{std::min(a.x, c.x), std::min(a.y, c.y), std::max(a.x, c.x), std::max(a.y, c.y)};
  }
  fz_point apply_vector(fz_point d) const {
    switch (turn) {
      case 1: return {d.y, -d.x};
      case 2: return {-d.x, -d.y};
      case 3: return {-d.y, d.x};
      default: return d;
    }
  }
  Rect bounds() const {
    if (turn == 1 || turn == 3) return Rect{0, 0, b.y1 - b.y0, b.x1 - b.x0};
    if (turn == 2) return Rect{0, 0, b.x1 - b.x0, b.y1 - b.y0};
    return b;
  }
};

void collect_glyphs(fz_context* ctx, fz_stext_page* text, std::vector<RawGlyph>& raw) {
  size_t n = 0;
  for (fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) ++n;
  }
  raw.reserve(n);
  int line = 0;
  fz_font* last_font = nullptr;
  float last_descent = 0.2f;
  for (fz_stext_block* b = text->first_block; b; b = b->next) {
    if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
    for (fz_stext_line* l = b->u.t.first_line; l; l = l->next, ++line) {
      const int dir = direction(l->dir);
      for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) {
        if (ch->font != last_font) {
          last_font = ch->font;
          last_descent = descent_share(ctx, ch->font);
        }
        const char32_t c = ch->c < 0 ? U'\uFFFD' : static_cast<char32_t>(ch->c);
        raw.push_back(RawGlyph{c, ch->quad, ch->origin, ch->size, last_descent, dir, l->dir, line});
      }
    }
  }
}

bool is_space(char32_t c) { return c == U' ' || c == U'\u00A0' || c == U'\t' || (c >= 0x2000 && c <= 0x200B); }

// Boxes as tall as the font size, resting on the descender below the baseline, for text
// that runs left to right; the quad's bounds for any other direction.
void build_glyphs(const std::vector<RawGlyph>& raw, const Turn& turn, std::vector<Glyph>& out) {
  out.reserve(raw.size());
  for (const RawGlyph& g : raw) {
    const fz_point ul = turn.apply(g.quad.ul), ur = turn.apply(g.quad.ur), ll = turn.apply(g.quad.ll),
                   lr = turn.apply(g.quad.lr), o = turn.apply(g.origin);
    Glyph q;
    q.c = g.c;
    q.origin_x = o.x;
    q.origin_y = o.y;
    q.size = g.size;
    q.line = g.line;
    const fz_point d = turn.apply_vector(g.dir_vector);
    q.dir_x = d.x;
    q.dir_y = d.y;
    const double x0 = std::min({ul.x, ur.x, ll.x, lr.x}), x1 = std::max({ul.x, ur.x, ll.x, lr.x});
    const int dir = g.dir < 0 ? -1 : (g.dir + 4 - turn.turn) % 4;
    if (dir == 0 && g.size > 0) {
      const double bottom = o.y + g.size * g.descent;
      q.box = Rect{x0, bottom - g.size, x1, bottom};
    } else {
      q.box = Rect{x0, std::min({ul.y, ur.y, ll.y, lr.y}), x1, std::max({ul.y, ur.y, ll.y, lr.y})};
    }
    out.push_back(q);
  }
}

// Drops glyphs drawn again over themselves (fake bold), keeping the first drawing.
void remove_overprints(std::vector<Glyph>& glyphs) {
  if (glyphs.size() < 2) return;
  std::vector<unsigned> order(glyphs.size());
  std::iota(order.begin(), order.end(), 0u);
  std::sort(order.begin(), order.end(), [&](unsigned a, unsigned b) {
    if (glyphs[a].c != glyphs[b].c) return glyphs[a].c < glyphs[b].c;
    if (glyphs[a].origin_x != glyphs[b].origin_x) return glyphs[a].origin_x < glyphs[b].origin_x;
    return a < b;
  });
  std::vector<char> drop(glyphs.size(), 0);
  bool any = false;
  for (size_t i = 0; i < order.size(); ++i) {
    const Glyph& a = glyphs[order[i]];
    if (drop[order[i]] || is_space(a.c)) continue;
    for (size_t j = i + 1; j < order.size(); ++j) {
      const Glyph& b = glyphs[order[j]];
      if (b.c != a.c || b.origin_x - a.origin_x > kOverprint) break;
      if (std::fabs(b.origin_y - a.origin_y) <= kOverprint) {
        // Keep the one drawn first.
        drop[std::max(order[i], order[j])] = 1;
        any = true;
      }
    }
  }
  if (!any) return;
  size_t w = 0;
  for (size_t i = 0; i < glyphs.size(); ++i)
    if (!drop[i]) glyphs[w++] = glyphs[i];
  glyphs.resize(w);
}

[[noreturn]] void page_error(int index, const std::string& what) {
  throw Error("cannot read page " + std::to_string(index + 1) + ": " + what);
}

}  // namespace

void read_page_geometry(fz_context* ctx, fz_document* doc, int index, PageGeometry& out, const PageLimits& limits) {
  out.segments.clear();
  out.filled.clear();
  out.stroked.clear();
  out.glyphs.clear();
  out.bounds = Rect{};

  DrawingCollector collector(out, Rect{}, limits);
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
    page = fz_load_page(ctx, doc, index);
    bounds = fz_bound_page(ctx, page);
    collector.set_page_box(Rect{bounds.x0, bounds.y0, bounds.x1, bounds.y1});
    text = fz_new_stext_page(ctx, bounds);
    fz_stext_options options{};
    options.flags = kStextFlags;
    tdev = fz_new_stext_device(ctx, text, &options);
    dev = new_drawing_device(ctx, collector, tdev);
    fz_run_page(ctx, page, dev, fz_identity, nullptr);
    fz_close_device(ctx, dev);
  }
  fz_always(ctx) {
    fz_drop_device(ctx, dev);
    fz_drop_device(ctx, tdev);
    fz_drop_page(ctx, page);
  }
  fz_catch(ctx) {
    failed = true;
  }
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
    std::vector<RawGlyph> raw;
    collect_glyphs(ctx, text, raw);
    fz_drop_stext_page(ctx, text);
    text = nullptr;

    // Sideways content: when most characters run down, left or up, turn the whole page.
    size_t counts[4] = {0, 0, 0, 0}, total = 0;
    for (const RawGlyph& g : raw) {
      if (is_space(g.c)) continue;
      ++total;
      if (g.dir >= 0) ++counts[g.dir];
    }
    Turn turn;
    turn.b = Rect{bounds.x0, bounds.y0, bounds.x1, bounds.y1};
    const int best = static_cast<int>(std::max_element(counts, counts + 4) - counts);
    if (best != 0 && counts[best] * 2 > total) turn.turn = best;

    out.bounds = turn.bounds();
    build_glyphs(raw, turn, out.glyphs);
    remove_overprints(out.glyphs);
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

size_t stext_only_pass(fz_context* ctx, fz_document* doc, int index) {
  fz_stext_page* text = nullptr;
  fz_var(text);
  size_t n = 0;
  fz_var(n);
  bool failed = false;
  fz_try(ctx) {
    fz_stext_options options{};
    options.flags = kStextFlags;
    text = fz_new_stext_page_from_page_number(ctx, doc, index, &options);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (fz_stext_char* ch = l->first_char; ch; ch = ch->next) ++n;
    }
  }
  fz_always(ctx) { fz_drop_stext_page(ctx, text); }
  fz_catch(ctx) { failed = true; }
  if (failed) page_error(index, readable_mupdf_message(fz_caught_message(ctx)));
  return n;
}

}  // namespace kav::pdf
