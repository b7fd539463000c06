#include "pdf/mupdf_context.hpp"

#include <malloc.h>

#include <cstdlib>

#include "pdf/document.hpp"

namespace kav::pdf {

namespace {

constexpr size_t kKeptWarnings = 20;

void* budget_malloc(void* user, size_t size) {
  auto* b = static_cast<MupdfContext::Budget*>(user);
  if (size > b->limit - b->used) return nullptr;
  void* p = std::malloc(size);
  if (!p) return nullptr;
  b->used += malloc_usable_size(p);
  if (b->used > b->peak) b->peak = b->used;
  return p;
}

void budget_free(void* user, void* p) {
  if (!p) return;
  auto* b = static_cast<MupdfContext::Budget*>(user);
  b->used -= malloc_usable_size(p);
  std::free(p);
}

void* budget_realloc(void* user, void* p, size_t size) {
  if (!p) return budget_malloc(user, size);
  if (size == 0) {
    budget_free(user, p);
    return nullptr;
  }
  auto* b = static_cast<MupdfContext::Budget*>(user);
  const size_t old = malloc_usable_size(p);
  if (size > old && size - old > b->limit - b->used) return nullptr;
  void* q = std::realloc(p, size);
  if (!q) return nullptr;
  b->used = b->used - old + malloc_usable_size(q);
  if (b->used > b->peak) b->peak = b->used;
  return q;
}

}  // namespace

MupdfContext::MupdfContext(size_t memory_limit) {
  budget_.limit = memory_limit;
  alloc_ = fz_alloc_context{&budget_, budget_malloc, budget_realloc, budget_free};
  ctx_ = fz_new_context(&alloc_, nullptr, kStoreLimit);
  if (!ctx_) throw Error("cannot start the PDF reader: out of memory");
  fz_set_warning_callback(ctx_, &MupdfContext::on_warning, this);
  fz_set_error_callback(ctx_, &MupdfContext::on_error, this);
  bool failed = false;
  fz_try(ctx_) { fz_register_document_handlers(ctx_); }
  fz_catch(ctx_) { failed = true; }
  if (failed) {
    fz_drop_context(ctx_);
    throw Error("cannot start the PDF reader");
  }
}

MupdfContext::~MupdfContext() {
  if (!ctx_) return;
  // Repeated warnings are held back until flushed; let them reach our callback, not stderr.
  fz_flush_warnings(ctx_);
  fz_drop_context(ctx_);
}

void MupdfContext::on_warning(void* user, const char* message) {
  auto* self = static_cast<MupdfContext*>(user);
  ++self->warning_count_;
  if (self->warnings_.size() < kKeptWarnings) {
    try {
      self->warnings_.emplace_back(message ? message : "");
    } catch (...) {
      // Out of memory while recording a warning: the warning is dropped, MuPDF goes on.
    }
  }
}

void MupdfContext::on_error(void*, const char*) {
  // Errors are thrown as exceptions and turned into pdf::Error by the caller; nothing to print.
}

std::string readable_mupdf_message(const char* message) {
  std::string s = message ? message : "";
  if (auto nl = s.find_first_of("\r\n"); nl != std::string::npos) s.resize(nl);
  while (!s.empty() && (s.back() == ' ' || s.back() == '.')) s.pop_back();
  size_t b = 0;
  while (b < s.size() && s[b] == ' ') ++b;
  s.erase(0, b);
  constexpr size_t kMax = 100;
  if (s.size() > kMax) {
    size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;  // keep UTF-8 whole
    s.resize(cut);
    s += "...";
  }
  if (s.empty()) s = "unknown error";
  return s;
}

}  // namespace kav::pdf
