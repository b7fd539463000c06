#pragma once
// What a damaged PDF lost, on MuPDF's document: pages the page tree holds against its count,
// objects a page draws from that are cut short or missing, warnings that mean lost content.
// Call on the document's own context and thread; results persist only in the caller's memo.
#include <atomic>
#include <optional>
#include <string_view>
#include <unordered_map>

#include <mupdf/fitz.h>
#include <mupdf/pdf.h>

namespace kav::pdf {

struct PageTreeShape {
  int declared = 0;      // the /Count of the page tree's root
  int found = 0;         // pages reachable through /Kids, as MuPDF's page lookup finds them
  bool lost = false;     // /Kids also name missing objects, non-pages, cycles, or go too deep
  bool mappable = true;  // MuPDF's page map can hold it (typed nodes, pages as objects of their own)
};

// Walks the page tree without trusting its counts. Once `*stop` is set (if given) it ends early
// with what it found so far (then `lost`). Nothing when MuPDF fails on the tree.
std::optional<PageTreeShape> walk_page_tree(fz_context* ctx, pdf_document* doc,
                                            const std::atomic<bool>* stop);

// What a page lost, the worst last.
enum class Loss {
  none,
  errors,           // content MuPDF could not make sense of and read past
  missing_objects,  // resources that refer to objects the file does not hold
  missing_content,  // content streams the file does not hold
  ends_early,       // a stream that stops before its end marker (the file was cut)
};

constexpr Loss worse(Loss a, Loss b) { return a < b ? b : a; }

// The losses found below each object already examined, by object number (one per document:
// fonts and forms serve many pages).
using ObjectChecks = std::unordered_map<int, Loss>;

// The worst loss among the objects page `index` draws from: its content streams, and through
// its resources and annotation appearances the forms, tiling patterns, font programs,
// ToUnicode maps and Type 3 glyph procedures (images are not looked into).
Loss page_object_loss(fz_context* ctx, pdf_document* doc, int index, ObjectChecks& memo,
                      const std::atomic<bool>* stop);

// What a warning MuPDF gave while running a page says the page lost.
Loss warning_loss(std::string_view warning);

}  // namespace kav::pdf
