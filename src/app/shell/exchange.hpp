#pragma once
// One request and its answer, as a handler sees them. An Exchange lives for one request
// on one server thread; it is never shared.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/shell/kept_form.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/multipart.hpp"
#include "app/shell/multipart_parser.hpp"
#include "app/shell/params.hpp"
#include "app/shell/templates.hpp"

namespace kav::shell {

class Application;

// A body over its limit is still read to its end, and dropped, when it is at most this much
// longer: the client is still sending, and only then does it receive the answer that
// refuses it. A body announced longer than that is refused before it is read.
inline constexpr std::uintmax_t BODY_DRAIN_BYTES = std::uintmax_t{32} << 20;

// A request body that could not be read: too large (413) or malformed (400). The
// Application answers it with the matching error page.
class RequestBodyError : public std::runtime_error {
 public:
  explicit RequestBodyError(int status)
      : std::runtime_error(status == 413 ? "request body too large" : "malformed request body"),
        status_(status) {}
  int status() const { return status_; }

 private:
  int status_;
};

class Exchange {
 public:
  // `body_reader` is the body of a POST (nullptr for GET); `streaming_upload` marks a
  // post_upload route, whose multipart body is read by read_multipart().
  Exchange(const Application& app, const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader* body_reader, bool streaming_upload = false);

  // The HTTP library's own objects, for the shell's code and tests; handlers use the
  // methods below.
  const httplib::Request& request() const { return request_; }
  httplib::Response& response() { return response_; }
  const Application& app() const { return app_; }

  // Query-string parameters (GET handlers read these).
  const Params& query() const { return query_; }
  // Form fields of a POST: URL-encoded body, or the plain fields of a multipart body.
  // For a streaming upload route the plain fields are known only after read_multipart().
  // Throws RequestBodyError when the body is too large or malformed.
  const Params& form();
  // The n-th captured group of the route pattern (1 = first).
  std::string path_group(std::size_t n) const;

  // Multipart body of a streaming upload route: plain fields join form(), file parts go
  // to temporary files readable by the user only in `temp_dir` (made 0700 when missing) as
  // they arrive (removed with the returned object).
  // A URL-encoded body gives its fields and no files. Throws std::logic_error when the
  // route does not stream or the body was read already, RequestBodyError on a body too
  // large or malformed, std::system_error when a temporary file cannot be written.
  UploadBody read_multipart(const std::filesystem::path& temp_dir);

  // One-shot messages of this browser: pending ones (from the cookie) and those added now.
  // `section` names the page section the message belongs to ("" for the page as a whole).
  void flash(std::string text, std::string category, std::string section = {});
  // All pending messages in order; empties the list (except for a HEAD request, whose
  // answer shows no page). Only the dashboard render calls it.
  std::vector<Message> take_messages();

  // A refused form whose fields the next page load shows again: kept for this browser,
  // in place of any kept before, until a page takes it. A form too large for a cookie is
  // not kept (its messages still are).
  void keep_form(KeptForm form);
  // The form kept for this browser, if any; forgets it (except for a HEAD request, as with
  // the messages). Only the dashboard render calls it.
  std::optional<KeptForm> take_kept_form();

  void redirect(const std::string& location);  // 302
  // Adds a header to the answer (Content-Disposition, ...).
  void set_header(const std::string& name, const std::string& value);
  // Answers `body` as it is (never compressed on the way out). A 200 answer to a request for a
  // byte range is 206 with that range.
  void send(std::string body, const std::string& content_type, int status = 200);
  // Answers 200 with the first `size` bytes of `file`, read from their offsets as they are
  // sent (never all in memory); the answer holds the file until it is sent. A read that fails
  // or finds the file shorter ends the connection.
  void send_file(std::shared_ptr<std::FILE> file, std::uintmax_t size, const std::string& content_type);
  void json(const nlohmann::json& body);  // 200, application/json
  // Answers an HTML page; malformed UTF-8 in it is replaced by U+FFFD.
  void html(const std::string& body, int status = 200);
  // Renders a template of the template folder with the page's `filters`; answers 200 HTML.
  void render(const std::string& template_name, const nlohmann::json& context,
              const TemplateFilters& filters = {});

  // Called by the Application after the handler: writes the cookie when messages changed.
  void finish();
  // Called by the Application after an upload handler: reads and drops a body that the
  // handler left unread, so that the connection stays usable.
  void discard_unread_body();

 private:
  void load_messages();
  void load_kept_form();
  // The value of cookie `name` in the request's Cookie headers, or "".
  std::string request_cookie(std::string_view name) const;
  void set_status(int status);
  void read_form_body();
  // The most body bytes this route reads: the form limit, or for an upload route the body limit.
  std::uintmax_t body_limit() const;
  // Reads the body's bytes as sent with the reader (a multipart body too); fails with
  // RequestBodyError (413 past the size limit, 400 when the reader fails).
  void read_body(const httplib::ContentReceiver& receiver);
  bool is_multipart() const;
  // Reads a multipart body part by part; fails with RequestBodyError (also 400 when the body
  // is malformed or a callback refused).
  void read_multipart_body(const MultipartParser::PartCallback& on_part,
                           const MultipartParser::DataCallback& on_data);

  const Application& app_;
  const httplib::Request& request_;
  httplib::Response& response_;
  const httplib::ContentReader* body_reader_;
  bool streaming_upload_ = false;
  bool body_read_ = false;
  bool body_too_large_ = false;  // the body (or an upload's plain fields) passed its limit
  Params query_;
  Params form_;
  bool form_read_ = false;
  std::vector<Message> messages_;
  bool messages_loaded_ = false;
  bool messages_changed_ = false;
  std::optional<KeptForm> kept_form_;
  bool kept_form_loaded_ = false;
  bool kept_form_changed_ = false;
};

using Handler = std::function<void(Exchange&)>;

}  // namespace kav::shell
