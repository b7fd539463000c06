#include "pdf/document.hpp"

#include <cstdio>
#include <iterator>
#include <map>
#include <system_error>

#include <mupdf/pdf.h>

#include "app/platform/files.hpp"
#include "app/platform/path_text.hpp"
#include "pdf/damage_checks.hpp"
#include "pdf/deadline.hpp"
#include "pdf/mupdf_context.hpp"
#include "pdf/mupdf_page.hpp"
#include "pdf/mupdf_render.hpp"
#include "pdf/render_scale.hpp"
#include "pdf/table_finder.hpp"
#include "pdf/text_order.hpp"

namespace kav::pdf {

namespace {

// The open MuPDF document and, when loaded, its page map (page look-ups without walking the
// page tree); both dropped with it.
class OpenPdf {
 public:
  OpenPdf() = default;
  ~OpenPdf() {
    if (tree_) pdf_drop_page_tree(ctx_, pdf());
    if (doc_) fz_drop_document(ctx_, doc_);
  }
  OpenPdf(const OpenPdf&) = delete;
  OpenPdf& operator=(const OpenPdf&) = delete;

  fz_document* doc() const { return doc_; }
  pdf_document* pdf() const { return pdf_document_from_fz_document(ctx_, doc_); }
  void set_doc(fz_context* ctx, fz_document* doc) {
    ctx_ = ctx;
    doc_ = doc;
  }
  // Loads the page map; false when MuPDF fails on it (the pages are then found by walking).
  bool load_tree() {
    bool ok = true;
    fz_try(ctx_) { pdf_load_page_tree(ctx_, pdf()); }
    fz_catch(ctx_) { ok = false; }
    tree_ = ok;
    return ok;
  }

 private:
  fz_context* ctx_ = nullptr;
  fz_document* doc_ = nullptr;
  bool tree_ = false;
};

// Hands MuPDF's warnings to `judge` while it lives (a page run); all of them, repeats too.
class WarningWatch {
 public:
  WarningWatch(MupdfContext& mu, std::function<void(std::string_view)> judge) : mu_(mu) {
    mu_.watch(std::move(judge));
  }
  ~WarningWatch() { mu_.unwatch(); }
  WarningWatch(const WarningWatch&) = delete;
  WarningWatch& operator=(const WarningWatch&) = delete;

 private:
  MupdfContext& mu_;
};

std::string pages_text(int n) { return std::to_string(n) + (n == 1 ? " page" : " pages"); }

std::string page_of(int index, int pages) {
  return "page " + std::to_string(index + 1) + " of " + std::to_string(pages);
}

std::string loss_text(Loss loss, int index) {
  const std::string page = std::to_string(index + 1);
  switch (loss) {
    case Loss::ends_early:
      return "the content of page " + page + " ends early";
    case Loss::missing_content:
      return "the content of page " + page + " is missing";
    case Loss::missing_objects:
      return "page " + page + " refers to objects the file does not hold";
    case Loss::errors:
      return "the content of page " + page + " has errors";
    case Loss::none:
      break;
  }
  return {};
}

}  // namespace

struct Document::Impl {
  // Declared in this order so the document goes before its bytes and its context, and the
  // context before the deadline whose flag its allocator reads.
  std::unique_ptr<Deadline> deadline;
  std::unique_ptr<MupdfContext> mu;
  std::string bytes;  // a memory document's bytes: MuPDF reads them in place
  OpenPdf pdf;
  int pages = 0;
  PageGeometry scratch;                    // reused from page to page
  std::vector<std::string> file_damage;    // found at opening
  std::map<int, std::string> page_damage;  // the first loss of each page, by index
  ObjectChecks checked;                    // objects the pages draw from, examined once

  explicit Impl(const ReadLimits& limits) : deadline(std::make_unique<Deadline>(limits.time_budget)) {
    try {
      mu = std::make_unique<MupdfContext>(
          limits.memory ? limits.memory : std::make_shared<MemoryBudget>(default_memory_budget()),
          &deadline->passed_flag());
    } catch (const Error&) {
      deadline->check();  // no time left to start in
      throw;
    }
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;

  fz_context* ctx() const { return mu->get(); }

  // Throws the Error of a spent time budget or of MuPDF having failed for want of memory.
  void check_limits() {
    deadline->check();
    if (mu->out_of_memory())
      throw MemoryLimitError("the file needs more memory than the reader may use (" +
                             readable_size(mu->budget().limit()) + ")");
  }

  [[noreturn]] void fail_open(const char* message) {
    check_limits();
    throw Error("not a readable PDF: " + readable_mupdf_message(message));
  }

  void open(const char* path, const std::string& password);
  Page read(int index, PageLayout& layout);
  void check_page_tree();
  void run_page(int index, PageGeometry& g);
  void note_page(int index, std::string what) { page_damage.emplace(index, std::move(what)); }
};

// Opens the PDF from a file path (when `path` is set) or from `bytes`, as a PDF whatever the
// file's name, checks that it can be read (with `password` when it needs one), counts its
// pages and checks its page tree.
void Document::Impl::open(const char* path, const std::string& password) {
  fz_context* ctx = this->ctx();
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  fz_var(stream);
  fz_var(doc);
  bool failed = false;
  fz_try(ctx) {
    if (path)
      stream = fz_open_file(ctx, path);
    else
      stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { failed = true; }
  if (failed) fail_open(fz_caught_message(ctx));
  pdf.set_doc(ctx, doc);

  int needs_password = 0, opened = 0, count = 0;
  fz_var(needs_password);
  fz_var(opened);
  fz_var(count);
  fz_try(ctx) {
    needs_password = fz_needs_password(ctx, doc);
    // one try only: MuPDF gives empty pages after a wrong password even when a right one follows
    if (needs_password && !password.empty()) opened = fz_authenticate_password(ctx, doc, password.c_str());
    if (!needs_password || opened) count = fz_count_pages(ctx, doc);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) fail_open(fz_caught_message(ctx));
  // MuPDF would go on and give empty pages.
  if (needs_password && password.empty()) throw Error("the PDF is protected by a password");
  if (needs_password && !opened) throw Error("the password does not open the PDF");
  pages = count;
  check_page_tree();
  check_limits();
}

// Notes what the page tree lost, and loads MuPDF's page map when the tree is whole, so that
// finding a page does not walk the tree (which makes reading n pages cost n squared).
void Document::Impl::check_page_tree() {
  const std::optional<PageTreeShape> shape = walk_page_tree(ctx(), pdf.pdf(), &deadline->passed_flag());
  check_limits();
  if (!shape) {
    file_damage.push_back("the page tree of the file cannot be read");
    return;
  }
  if (shape->declared <= 0) {
    file_damage.push_back("the file has no pages");
  } else if (shape->found < shape->declared) {
    file_damage.push_back("the file declares " + pages_text(shape->declared) + " but only " +
                          std::to_string(shape->found) + " can be read");
  } else if (shape->found > shape->declared) {
    file_damage.push_back("the file declares " + pages_text(shape->declared) + " but holds " +
                          std::to_string(shape->found));
  } else if (shape->lost) {
    file_damage.push_back("the page tree of the file names objects the file does not hold");
  }
  // MuPDF's page map trusts /Count: it is loaded only for a whole tree.
  if (file_damage.empty() && shape->mappable && !pdf.load_tree()) check_limits();
}

void Document::Impl::run_page(int index, PageGeometry& g) {
  fz_cookie* cookie = nullptr;
  try {
    check_limits();
    cookie = deadline->start_run();
  } catch (const Error&) {
    note_page(index, page_of(index, pages) + " cannot be read");
    throw;
  }
  Loss loss = Loss::none;
  try {
    const WarningWatch watch(*mu, [&loss](std::string_view w) { loss = worse(loss, warning_loss(w)); });
    read_page_geometry(ctx(), pdf.doc(), index, g, PageLimits{}, PageRun{cookie, &deadline->passed_flag()});
  } catch (const Error&) {
    note_page(index, page_of(index, pages) + " cannot be read");
    check_limits();  // a run that failed for want of time or memory says so
    throw;
  }
  try {
    check_limits();  // a run cut short by the deadline returns normally
  } catch (const Error&) {
    note_page(index, page_of(index, pages) + " cannot be read");
    throw;
  }
  loss = worse(loss, cookie->errors > 0 ? Loss::errors : Loss::none);
  loss = worse(loss, page_object_loss(ctx(), pdf.pdf(), index, checked, &deadline->passed_flag()));
  if (loss != Loss::none) note_page(index, loss_text(loss, index));
}

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::open_file(const std::filesystem::path& path, const ReadLimits& limits,
                             const std::string& password) {
  const std::string name = platform::utf8_of(path.filename());
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory)
      throw Error("cannot read the file " + name + ": " + ec.message());
    throw Error("file not found: " + name);
  }
  if (!std::filesystem::is_regular_file(status)) throw Error("not a file: " + name);
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw Error("cannot read the file " + name + ": " + ec.message());
  if (size == 0) throw Error("the PDF file is empty");
  if (!platform::open_for_reading(path, ec))
    throw Error("cannot read the file " + name + ": " + ec.message());
  auto impl = std::make_unique<Impl>(limits);
  // MuPDF takes a UTF-8 name and makes the system's call itself.
  impl->open(platform::utf8_of(path).c_str(), password);
  return Document(std::move(impl));
}

Document Document::open_memory(std::string bytes, const ReadLimits& limits, const std::string& password) {
  if (bytes.empty()) throw Error("the PDF file is empty");
  auto impl = std::make_unique<Impl>(limits);
  impl->bytes = std::move(bytes);
  impl->open(nullptr, password);
  return Document(std::move(impl));
}

Document Document::open_stream(std::istream& in, const ReadLimits& limits) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Error("cannot read the uploaded file");
  return open_memory(std::move(bytes), limits);
}

int Document::page_count() const { return impl_->pages; }

PageGeometry Document::read_geometry(int index) const {
  if (index < 0 || index >= impl_->pages) throw Error("no page " + std::to_string(index + 1) + " in the PDF");
  PageGeometry g;
  impl_->run_page(index, g);
  return g;
}

Page Document::Impl::read(int index, PageLayout& layout) {
  if (index < 0 || index >= pages) throw Error("no page " + std::to_string(index + 1) + " in the PDF");
  PageGeometry& g = scratch;
  run_page(index, g);
  Page page;
  page.number = index + 1;
  layout = find_table_layout(g);
  page.tables.reserve(layout.tables.size());
  page.places.reserve(layout.tables.size());
  for (const TableLayout& t : layout.tables) {
    page.tables.push_back(table_of(t));
    page.places.push_back(place_of(t));
  }
  page.text = page_text(g.glyphs, layout);
  try {
    check_limits();  // the tables of a huge page may take long too
  } catch (const Error&) {
    note_page(index, page_of(index, pages) + " cannot be read");
    throw;
  }
  return page;
}

Page Document::read_page(int index) const {
  PageLayout layout;
  return impl_->read(index, layout);
}

Page Document::read_page(int index, PageLayout& layout, PageFrame& frame) const {
  Page page = impl_->read(index, layout);
  const PageGeometry& g = impl_->scratch;
  const double w = g.bounds.x1 - g.bounds.x0, h = g.bounds.y1 - g.bounds.y0;
  const bool across = layout.quarter_turns % 2 != 0;  // the finder turned it once more
  frame.width = across ? h : w;
  frame.height = across ? w : h;
  frame.rotate = g.rotate;
  frame.quarter_turns = (g.quarter_turns + layout.quarter_turns) % 4;
  return page;
}

std::string Document::render_page_png(int index, double dpi) const {
  Impl& d = *impl_;
  if (index < 0 || index >= d.pages) throw Error("no page " + std::to_string(index + 1) + " in the PDF");
  check_dpi(dpi);
  d.check_limits();
  fz_cookie* cookie = d.deadline->start_run();
  std::string png;
  try {
    png = pdf::render_page_png(d.ctx(), d.pdf.doc(), index, dpi, cookie);
  } catch (const Error&) {
    d.check_limits();  // a drawing that failed for want of time or memory says so
    throw;
  }
  // A drawing the deadline cut short, or one MuPDF finished with less for want of memory.
  d.check_limits();
  return png;
}

std::optional<std::string> Document::damage() const {
  std::vector<const std::string*> found;
  for (const std::string& d : impl_->file_damage) found.push_back(&d);
  for (const auto& [index, d] : impl_->page_damage) found.push_back(&d);
  if (found.empty()) return std::nullopt;
  constexpr size_t kNamed = 3;
  std::string text;
  for (size_t i = 0; i < found.size() && i < kNamed; ++i) text += (i ? "; " : "") + *found[i];
  if (found.size() > kNamed) text += "; and " + std::to_string(found.size() - kNamed) + " more";
  return text;
}

bool Document::was_repaired() const { return pdf_was_repaired(impl_->ctx(), impl_->pdf.pdf()) != 0; }

std::vector<std::string> Document::warnings() const { return impl_->mu->warnings(); }
size_t Document::warning_count() const { return impl_->mu->warning_count(); }

}  // namespace kav::pdf
