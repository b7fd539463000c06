/*
 * Turns an HTTP status into a reason phrase or a small HTML page, using one constant table of
 * texts. Both public names look the status up through the same helper and fall back to generic
 * wording when it has no row. The one-argument page function only picks the sentence; the
 * two-argument one builds the markup, so every page has the same layout.
 */
#include "app/shell/error_pages.hpp"

#include <string_view>

#include "app/shell/templates.hpp"

namespace kav::shell {

namespace {

struct ErrorText {
  int status;
  // Goes into the page unescaped, so it must hold no HTML special characters.
  const char* phrase;
  // Plain text, not markup: it passes through html_escape on its way into the page.
  const char* sentence;
};

constexpr ErrorText ERRORS[] = {
    {400, "Bad Request", "The request could not be understood."},
    {401, "Unauthorized",
     "This dashboard opens only through the link that KAV-pdf gives your browser when it starts. To open "
     "it, start KAV-pdf again from the application menu or by typing kav in a terminal."},
    {403, "Forbidden", "This request is not allowed."},
    {404, "Not Found", "The requested page was not found."},
    {405, "Method Not Allowed", "This method is not allowed for the requested page."},
    {408, "Request Timeout", "The request took too long to arrive."},
    {413, "Payload Too Large", "The request is larger than this server accepts."},
    {414, "URI Too Long", "The requested address is too long."},
    {416, "Range Not Satisfiable", "The requested range is not available."},
    {422, "Unprocessable Content", "The request could not be carried out on this file."},
    {431, "Request Header Fields Too Large", "The request's headers are larger than this server accepts."},
    {500, "Internal Server Error", "The server met an error and could not complete the request."},
    {503, "Service Unavailable", "The server cannot handle the request right now."},
    {507, "Insufficient Storage", "There is not enough disk space to complete the request."},
};

// Scans from the top, so row order is free, but a second row for the same status would never be
// reached. The pointer refers to the constant table and must not be freed; it is null for an
// unlisted status.
const ErrorText* find(int status) {
  for (const auto& e : ERRORS) {
    if (e.status == status) return &e;
  }
  return nullptr;
}

}  // namespace

std::string reason_phrase(int status) {
  const ErrorText* e = find(status);
  return e ? e->phrase : "Error";
}

std::string error_page(int status) {
  const ErrorText* e = find(status);
  // For 418, which has no row, this gives the title "418 Error", the heading "Error" and the
  // general sentence.
  return error_page(status, e ? e->sentence : "The request could not be completed.");
}

std::string error_page(int status, const std::string& sentence) {
  const ErrorText* e = find(status);
  // The view stays valid because it refers to a string literal in either case.
  const std::string_view phrase = e ? e->phrase : "Error";
  std::string page;
  // Spares early reallocations and sets no limit; a longer sentence makes the string grow.
  page.reserve(256);
  page.append("<!doctype html>\n<html lang=\"en\"><head><meta charset=\"utf-8\"><title>");
  page.append(std::to_string(status)).append(" ").append(phrase);
  page.append("</title></head>\n<body><h1>").append(phrase).append("</h1><p>").append(html_escape(sentence));
  page.append("</p>");
  // Without the token the dashboard would only answer this page again.
  if (status != 401) page.append("<p><a href=\"/\">Back to the dashboard</a></p>");
  page.append("</body></html>\n");
  return page;
}

}  // namespace kav::shell
