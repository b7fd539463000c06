#include "pdf/document.hpp"

#include <cerrno>
#include <cstdio>
#include <iterator>
#include <system_error>

#include "pdf/mupdf_context.hpp"
#include "pdf/mupdf_page.hpp"
#include "pdf/table_finder.hpp"
#include "pdf/text_order.hpp"

namespace kav::pdf {

struct Document::Impl {
  // Declared in this order so the document goes before its bytes and its context.
  std::unique_ptr<MupdfContext> mu;
  std::string bytes;  // a memory document's bytes: MuPDF reads them in place
  fz_document* doc = nullptr;
  int pages = 0;
  PageGeometry scratch;  // reused from page to page

  Impl() : mu(std::make_unique<MupdfContext>()) {}
  ~Impl() {
    if (doc) fz_drop_document(mu->get(), doc);
  }
  Impl(const Impl&) = delete;
  Impl& operator=(const Impl&) = delete;
};

namespace {

// Opens the PDF from a file path (when `path` is set) or from impl.bytes, as a PDF whatever
// the file's name, checks that it can be read without a password and counts its pages.
// `doc_out` is set as soon as the document is open, so the caller drops it on any failure.
void open_into(fz_context* ctx, const char* path, const std::string& bytes, fz_document*& doc_out, int& pages_out) {
  fz_stream* stream = nullptr;
  fz_document* doc = nullptr;
  fz_var(stream);
  fz_var(doc);
  bool failed = false;
  fz_try(ctx) {
    if (path) stream = fz_open_file(ctx, path);
    else stream = fz_open_memory(ctx, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    doc = fz_open_document_with_stream(ctx, "application/pdf", stream);
  }
  fz_always(ctx) { fz_drop_stream(ctx, stream); }
  fz_catch(ctx) { failed = true; }
  if (failed) throw Error("not a readable PDF: " + readable_mupdf_message(fz_caught_message(ctx)));
  doc_out = doc;

  int needs_password = 0, pages = 0;
  fz_var(needs_password);
  fz_var(pages);
  fz_try(ctx) {
    needs_password = fz_needs_password(ctx, doc);
    if (!needs_password) pages = fz_count_pages(ctx, doc);
  }
  fz_catch(ctx) { failed = true; }
  if (failed) throw Error("not a readable PDF: " + readable_mupdf_message(fz_caught_message(ctx)));
  // MuPDF would go on and give empty pages.
  if (needs_password) throw Error("the PDF is protected by a password");
  pages_out = pages;
}

}  // namespace

Document::Document(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Document Document::open_file(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) {
    if (ec && ec != std::errc::no_such_file_or_directory) throw Error("cannot read the file " + name + ": " + ec.message());
    throw Error("file not found: " + name);
  }
  if (!std::filesystem::is_regular_file(status)) throw Error("not a file: " + name);
  const auto size = std::filesystem::file_size(path, ec);
  if (ec) throw Error("cannot read the file " + name + ": " + ec.message());
  if (size == 0) throw Error("the PDF file is empty");
  if (std::FILE* f = std::fopen(path.c_str(), "rb")) {
    std::fclose(f);
  } else {
    throw Error("cannot read the file " + name + ": " + std::generic_category().message(errno));
  }
  auto impl = std::make_unique<Impl>();
  open_into(impl->mu->get(), path.c_str(), impl->bytes, impl->doc, impl->pages);
  return Document(std::move(impl));
}

Document Document::open_memory(std::string bytes) {
  if (bytes.empty()) throw Error("the PDF file is empty");
  auto impl = std::make_unique<Impl>();
  impl->bytes = std::move(bytes);
  open_into(impl->mu->get(), nullptr, impl->bytes, impl->doc, impl->pages);
  return Document(std::move(impl));
}

Document Document::open_stream(std::istream& in) {
  std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  if (in.bad()) throw Error("cannot read the uploaded file");
  return open_memory(std::move(bytes));
}

int Document::page_count() const { return impl_->pages; }

PageGeometry Document::read_geometry(int index) const {
  if (index < 0 || index >= impl_->pages) throw Error("no page " + std::to_string(index + 1) + " in the PDF");
  PageGeometry g;
  read_page_geometry(impl_->mu->get(), impl_->doc, index, g);
  return g;
}

Page Document::read_page(int index) const {
  if (index < 0 || index >= impl_->pages) throw Error("no page " + std::to_string(index + 1) + " in the PDF");
  PageGeometry& g = impl_->scratch;
  read_page_geometry(impl_->mu->get(), impl_->doc, index, g);
  Page page;
  page.number = index + 1;
  const PageLayout layout = find_table_layout(g);
  page.tables.reserve(layout.tables.size());
  for (const TableLayout& t : layout.tables) page.tables.push_back(table_of(t));
  page.text = page_text(g.glyphs, layout);
  return page;
}

std::vector<std::string> Document::warnings() const { return impl_->mu->warnings(); }
size_t Document::warning_count() const { return impl_->mu->warning_count(); }

}  // namespace kav::pdf
