#include "app/shell/security_headers.hpp"

namespace kav::shell {

namespace {

// One value per name: a handler may have set the same header already.
void put(httplib::Response& res, const char* name, const char* value) {
  res.headers.erase(name);
  res.set_header(name, value);
}

}  // namespace

void add_security_headers(std::string_view path, httplib::Response& res) {
  const bool pdf = res.get_header_value("Content-Type").rfind("application/pdf", 0) == 0;
  put(res, "Content-Security-Policy", pdf ? DOCUMENT_POLICY : PAGE_POLICY);
  put(res, "X-Frame-Options", "DENY");
  put(res, "X-Content-Type-Options", "nosniff");
  // Addresses (which carry the filters) go to no other site. Not "no-referrer": under it the
  // browser sends "Origin: null" with the page's own form posts, which the Origin guard must
  // refuse, since a foreign sandboxed page sends the same.
  put(res, "Referrer-Policy", "same-origin");
  const bool static_file = path.rfind("/static/", 0) == 0 && res.status == 200;
  if (!static_file) put(res, "Cache-Control", "no-store");
}

}  // namespace kav::shell
