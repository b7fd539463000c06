#include "pdf/damage_checks.hpp"

#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace kav::pdf {

namespace {

// Runs `f` inside fz_try; false when MuPDF threw. `f` makes MuPDF calls and plain assignments
// only (nothing that owns memory or throws C++ exceptions: MuPDF unwinds with longjmp).
template <class F>
bool mu_try(fz_context* ctx, F&& f) {
  bool ok = true;
  fz_try(ctx) { f(); }
  fz_catch(ctx) { ok = false; }
  return ok;
}

bool stopped(const std::atomic<bool>* stop) { return stop && stop->load(std::memory_order_relaxed); }

// ---- page tree ----

constexpr int kMaxTreeDepth = 64;

// Mirrors MuPDF's page lookup: a kid is a tree node when its /Type says Pages (or, untyped, it
// has /Kids and no /MediaBox); anything else is taken as a page, which must be a dictionary.
// MuPDF calls only (run inside mu_try).
struct TreeWalk {
  fz_context* ctx;
  const std::atomic<bool>* stop;
  PageTreeShape shape;
  int path[kMaxTreeDepth] = {};
  long visits = 0;
  bool halted = false;

  void node(pdf_obj* n, int depth) {
    if (halted) return;
    if ((++visits & 1023) == 0 && stopped(stop)) {
      halted = shape.lost = true;
      return;
    }
    pdf_obj* type = pdf_dict_get(ctx, n, PDF_NAME(Type));
    const bool is_tree_node =
        type ? pdf_name_eq(ctx, type, PDF_NAME(Pages))
             : pdf_dict_get(ctx, n, PDF_NAME(Kids)) && !pdf_dict_get(ctx, n, PDF_NAME(MediaBox));
    const int num = pdf_to_num(ctx, n);
    if (!is_tree_node) {
      if (!pdf_is_dict(ctx, n) || (type && !pdf_name_eq(ctx, type, PDF_NAME(Page)))) {
        shape.lost = true;
        return;
      }
      if (!type || num <= 0) shape.mappable = false;
      if (shape.found < INT_MAX) ++shape.found;
      return;
    }
    if (!type) shape.mappable = false;
    if (depth >= kMaxTreeDepth) {
      shape.lost = true;
      return;
    }
    for (int i = 0; i < depth; ++i) {
      if (num > 0 && path[i] == num) {
        shape.lost = true;  // a cycle
        return;
      }
    }
    path[depth] = num;
    pdf_obj* kids = pdf_dict_get(ctx, n, PDF_NAME(Kids));
    const int count = pdf_array_len(ctx, kids);
    for (int i = 0; i < count && !halted; ++i) node(pdf_array_get(ctx, kids, i), depth + 1);
  }
};

// ---- objects a page draws from ----

constexpr int kMaxObjectDepth = 32;
constexpr int kMaxObjectsPerPage = 20000;
constexpr size_t kNearEnd = 16;  // /Length may overshoot into the end marker by this much

// Objects kept alive while their children are examined (a repair may rebuild MuPDF's cache).
class Kept {
 public:
  explicit Kept(fz_context* ctx) : ctx_(ctx) {}
  ~Kept() {
    for (pdf_obj* o : objs_) pdf_drop_obj(ctx_, o);
  }
  Kept(const Kept&) = delete;
  Kept& operator=(const Kept&) = delete;
  void add(pdf_obj* o) {
    objs_.reserve(objs_.size() + 1);  // may throw before the object is kept, never after
    objs_.push_back(pdf_keep_obj(ctx_, o));
  }
  const std::vector<pdf_obj*>& objs() const { return objs_; }

 private:
  fz_context* ctx_;
  std::vector<pdf_obj*> objs_;
};

enum class Kind {
  contents,    // a page's /Contents: a stream or an array of streams
  content,     // one of them
  stream,      // a stream whose data must be whole (font program, glyph procedure)
  to_unicode,  // a stream, or a name of a predefined map
  xobject,     // a form (stream, resources) or an image (not looked into)
  pattern,     // a tiling pattern (stream, resources) or a shading
  resources,
  font,
  descriptor,  // a font descriptor and its font programs
  annotation,
  appearance,  // an appearance stream, or a dictionary of them by state
};

class ObjectWalk {
 public:
  ObjectWalk(fz_context* ctx, pdf_document* doc, ObjectChecks& memo, const std::atomic<bool>* stop)
      : ctx_(ctx), doc_(doc), memo_(memo), stop_(stop) {}

  Loss page(int index) {
    pdf_obj* page = nullptr;
    // With the page map loaded MuPDF 1.21 hands out a reference of our own, else a borrowed one.
    const bool own = doc_->fwd_page_map != nullptr;
    if (!mu_try(ctx_, [&] { page = pdf_lookup_page_obj(ctx_, doc_, index); }) || !page) return Loss::none;
    Kept kept(ctx_);
    try {
      kept.add(page);
    } catch (const std::bad_alloc&) {
      if (own) pdf_drop_obj(ctx_, page);
      throw;
    }
    if (own) pdf_drop_obj(ctx_, page);
    pdf_obj *contents = nullptr, *resources = nullptr, *annots = nullptr;
    if (!mu_try(ctx_, [&] {
          contents = pdf_dict_get(ctx_, page, PDF_NAME(Contents));
          resources = pdf_dict_get_inheritable(ctx_, page, PDF_NAME(Resources));
          annots = pdf_dict_get(ctx_, page, PDF_NAME(Annots));
        }))
      return Loss::errors;
    for (pdf_obj* o : {contents, resources, annots})
      if (o) kept.add(o);
    Loss loss = visit(contents, Kind::contents, 0);
    loss = worse(loss, visit(resources, Kind::resources, 0));
    for (pdf_obj* a : elements(annots)) loss = worse(loss, visit(a, Kind::annotation, 0));
    return loss;
  }

 private:
  // Whether `value` refers to an object the file does not hold.
  bool missing(pdf_obj* value) {
    bool lost = false;
    if (!mu_try(ctx_, [&] { lost = pdf_is_indirect(ctx_, value) && pdf_is_null(ctx_, value); })) return true;
    return lost;
  }

  // The loss below `value` (a dictionary entry as stored: an object or a reference).
  Loss visit(pdf_obj* value, Kind kind, int depth) {
    if (!value) return Loss::none;  // no such entry
    if (missing(value))
      return kind == Kind::contents || kind == Kind::content ? Loss::missing_content : Loss::missing_objects;
    bool indirect = false;
    int num = 0;
    if (!mu_try(ctx_, [&] {
          indirect = pdf_is_indirect(ctx_, value);
          num = pdf_to_num(ctx_, value);
        }))
      return Loss::errors;
    if (depth > kMaxObjectDepth || ++visited_ > kMaxObjectsPerPage || stopped(stop_)) return Loss::none;
    if (indirect) {
      if (auto it = memo_.find(num); it != memo_.end()) return it->second;
      memo_[num] = Loss::none;  // in progress: a cycle ends here
    }
    const Loss loss = examine(value, kind, depth);
    if (indirect) memo_[num] = loss;
    return loss;
  }

  Loss examine(pdf_obj* obj, Kind kind, int depth) {
    switch (kind) {
      case Kind::contents: {
        bool array = false;
        mu_try(ctx_, [&] { array = pdf_is_array(ctx_, obj); });
        if (!array) return examine(obj, Kind::content, depth);
        Loss loss = Loss::none;
        for (pdf_obj* part : elements(obj)) loss = worse(loss, visit(part, Kind::content, depth + 1));
        return loss;
      }
      case Kind::content:
        return whole_stream(obj, Loss::missing_content);
      case Kind::stream:
        return whole_stream(obj, Loss::missing_objects);
      case Kind::to_unicode:
        return whole_stream(obj, Loss::none);
      case Kind::xobject:
      case Kind::pattern: {
        bool drawn = false;
        mu_try(ctx_, [&] {
          drawn = kind == Kind::xobject
                      ? pdf_name_eq(ctx_, pdf_dict_get(ctx_, obj, PDF_NAME(Subtype)), PDF_NAME(Form))
                      : pdf_dict_get_int(ctx_, obj, PDF_NAME(PatternType)) == 1;
        });
        if (!drawn) return Loss::none;
        return worse(whole_stream(obj, Loss::missing_objects),
                     visit(entry(obj, PDF_NAME(Resources)), Kind::resources, depth + 1));
      }
      case Kind::appearance: {
        bool stream = false;
        mu_try(ctx_, [&] { stream = pdf_is_stream(ctx_, obj); });
        if (stream)
          return worse(whole_stream(obj, Loss::missing_objects),
                       visit(entry(obj, PDF_NAME(Resources)), Kind::resources, depth + 1));
        Loss loss = Loss::none;
        for (pdf_obj* state : values(obj)) loss = worse(loss, visit(state, Kind::appearance, depth + 1));
        return loss;
      }
      case Kind::resources: {
        Loss loss = Loss::none;
        for (const auto& [category, inner] :
             {std::pair{PDF_NAME(Font), Kind::font}, std::pair{PDF_NAME(XObject), Kind::xobject},
              std::pair{PDF_NAME(Pattern), Kind::pattern}}) {
          pdf_obj* dict = entry(obj, category);
          if (!dict) continue;
          if (missing(dict)) loss = worse(loss, Loss::missing_objects);
          for (pdf_obj* v : values(dict)) loss = worse(loss, visit(v, inner, depth + 1));
        }
        return loss;
      }
      case Kind::font: {
        Loss loss = visit(entry(obj, PDF_NAME(FontDescriptor)), Kind::descriptor, depth + 1);
        loss = worse(loss, visit(entry(obj, PDF_NAME(ToUnicode)), Kind::to_unicode, depth + 1));
        for (pdf_obj* d : elements(entry(obj, PDF_NAME(DescendantFonts))))
          loss = worse(loss, visit(d, Kind::font, depth + 1));
        for (pdf_obj* proc : values(entry(obj, PDF_NAME(CharProcs))))
          loss = worse(loss, visit(proc, Kind::stream, depth + 1));
        return worse(loss, visit(entry(obj, PDF_NAME(Resources)), Kind::resources, depth + 1));
      }
      case Kind::descriptor: {
        Loss loss = Loss::none;
        for (pdf_obj* key : {PDF_NAME(FontFile), PDF_NAME(FontFile2), PDF_NAME(FontFile3)})
          loss = worse(loss, visit(entry(obj, key), Kind::stream, depth + 1));
        return loss;
      }
      case Kind::annotation: {
        pdf_obj* ap = entry(obj, PDF_NAME(AP));
        return ap ? visit(entry(ap, PDF_NAME(N)), Kind::appearance, depth + 1) : Loss::none;
      }
    }
    return Loss::none;
  }

  pdf_obj* entry(pdf_obj* dict, pdf_obj* key) {
    pdf_obj* v = nullptr;
    mu_try(ctx_, [&] { v = pdf_dict_get(ctx_, dict, key); });
    return v;
  }

  // The elements of an array, kept alive by this walk (none when `array` is not one).
  const std::vector<pdf_obj*>& elements(pdf_obj* array) { return collect(array, false); }
  // The values of a dictionary, the same way.
  const std::vector<pdf_obj*>& values(pdf_obj* dict) { return collect(dict, true); }

  const std::vector<pdf_obj*>& collect(pdf_obj* container, bool dict) {
    auto& kept = held_.emplace_back(std::make_unique<Kept>(ctx_));
    int n = 0;
    if (!container ||
        !mu_try(ctx_, [&] { n = dict ? pdf_dict_len(ctx_, container) : pdf_array_len(ctx_, container); }))
      return kept->objs();
    for (int i = 0; i < n && i < kMaxObjectsPerPage; ++i) {
      pdf_obj* v = nullptr;
      if (!mu_try(ctx_, [&] {
            v = dict ? pdf_dict_get_val(ctx_, container, i) : pdf_array_get(ctx_, container, i);
          }))
        break;
      if (v) kept->add(v);
    }
    return kept->objs();
  }

  // Whether the data of stream `obj` reaches its end marker; `no_stream` when it is none.
  Loss whole_stream(pdf_obj* obj, Loss no_stream) {
    bool stream = false;
    int num = 0;
    int64_t start = 0, length = 0;
    fz_stream* file = doc_->file;
    if (!mu_try(ctx_, [&] {
          stream = pdf_is_stream(ctx_, obj);
          num = pdf_to_num(ctx_, obj);
          if (stream && num > 0) {
            if (pdf_xref_entry* e = pdf_get_xref_entry(ctx_, doc_, num)) start = e->stm_ofs;
            length = pdf_dict_get_int(ctx_, obj, PDF_NAME(Length));
          }
        }))
      return Loss::errors;
    if (!stream) return no_stream;
    if (num <= 0 || start <= 0 || !file) return Loss::none;  // not read from the file
    // MuPDF reads /Length bytes and, when no end marker follows, on to the next one: data is
    // lost only when no end marker follows the stream's start at all.
    if (marker_near(file, start, length < 0 ? 0 : length)) return Loss::none;
    return marker_after(file, start) ? Loss::none : Loss::ends_early;
  }

  // Reads up to `size` bytes at `at` into `buf`; the number read (0 on failure).
  size_t read_at(fz_stream* file, int64_t at, unsigned char* buf, size_t size) {
    size_t n = 0;
    if (!mu_try(ctx_, [&] {
          fz_seek(ctx_, file, at, SEEK_SET);
          n = fz_read(ctx_, file, buf, size);
        }))
      return 0;
    return n;
  }

  static bool has_marker(const unsigned char* data, size_t n) {
    static constexpr char kMarker[] = "endstream";
    constexpr size_t kLen = sizeof kMarker - 1;
    for (size_t i = 0; i + kLen <= n; ++i)
      if (data[i] == 'e' && std::memcmp(data + i, kMarker, kLen) == 0) return true;
    return false;
  }

  bool marker_near(fz_stream* file, int64_t start, int64_t length) {
    unsigned char buf[80];
    const int64_t from =
        length > static_cast<int64_t>(kNearEnd) ? start + length - static_cast<int64_t>(kNearEnd) : start;
    return has_marker(buf, read_at(file, from, buf, sizeof buf));
  }

  bool marker_after(fz_stream* file, int64_t start) {
    constexpr size_t kChunk = 64 * 1024, kOverlap = 8;
    std::vector<unsigned char> buf(kChunk);
    for (int64_t at = start;;) {
      if (stopped(stop_)) return true;  // the deadline ends reading anyway
      const size_t n = read_at(file, at, buf.data(), buf.size());
      if (has_marker(buf.data(), n)) return true;
      if (n <= kOverlap) return false;
      at += static_cast<int64_t>(n - kOverlap);
    }
  }

  fz_context* ctx_;
  pdf_document* doc_;
  ObjectChecks& memo_;
  const std::atomic<bool>* stop_;
  int visited_ = 0;
  std::vector<std::unique_ptr<Kept>> held_;
};

}  // namespace

std::optional<PageTreeShape> walk_page_tree(fz_context* ctx, pdf_document* doc,
                                            const std::atomic<bool>* stop) {
  TreeWalk walk{ctx, stop, {}};
  if (!mu_try(ctx, [&] {
        walk.shape.declared = pdf_count_pages(ctx, doc);
        pdf_obj* root = pdf_dict_getp(ctx, pdf_trailer(ctx, doc), "Root/Pages");
        if (root) walk.node(root, 0);
      }))
    return std::nullopt;
  return walk.shape;
}

Loss page_object_loss(fz_context* ctx, pdf_document* doc, int index, ObjectChecks& memo,
                      const std::atomic<bool>* stop) {
  try {
    ObjectWalk walk(ctx, doc, memo, stop);
    return walk.page(index);
  } catch (const std::bad_alloc&) {
    return Loss::none;  // nothing found for want of memory; the page itself read
  }
}

Loss warning_loss(std::string_view warning) {
  static constexpr std::pair<std::string_view, Loss> kSigns[] = {
      {"premature end", Loss::ends_early},            // flate or LZW data stops before its end
      {"cannot load object", Loss::missing_objects},  // a reference to an object the file lacks
      {"non-page object in page tree", Loss::missing_objects},
      {"content stream is not a stream", Loss::missing_objects},
      {"cannot load content stream part", Loss::missing_objects},
      {"syntax error", Loss::errors},  // "too many syntax errors; ignoring rest of page"
      {"zlib error", Loss::errors},
      {"bad eod marker", Loss::errors},
      {"lzw decode", Loss::errors},
      {"cannot load ToUnicode", Loss::errors},
      {"error when loading embedded font", Loss::errors},
  };
  Loss loss = Loss::none;
  for (const auto& [sign, meaning] : kSigns)
    if (warning.find(sign) != std::string_view::npos) loss = worse(loss, meaning);
  return loss;
}

}  // namespace kav::pdf
