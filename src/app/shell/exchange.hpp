#pragma once
// One request and its answer, as a handler sees them. An Exchange lives for one request
// on one server thread; it is never shared.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "app/shell/messages.hpp"
#include "app/shell/multipart.hpp"
#include "app/shell/params.hpp"

namespace kav::shell {

class Application;

class Exchange {
 public:
  Exchange(const Application& app, const httplib::Request& request, httplib::Response& response,
           const httplib::ContentReader* body_reader);

  const httplib::Request& request() const { return request_; }
  httplib::Response& response() { return response_; }
  const Application& app() const { return app_; }

  // Query-string parameters (GET handlers read these).
  const Params& query() const { return query_; }
  // Form fields of a POST: URL-encoded body, or the plain fields of a multipart body.
  // For a streaming upload route the plain fields are known only after read_multipart().
  const Params& form();
  // The n-th captured group of the route pattern (1 = first).
  std::string path_group(std::size_t n) const;

  // Multipart body of a streaming upload route: plain fields join form(), file parts go
  // to temporary files in `temp_dir` as they arrive (removed with the returned object).
  // Throws std::logic_error when the route does not stream or the body is no multipart.
  UploadBody read_multipart(const std::filesystem::path& temp_dir);

  // One-shot messages of this browser: pending ones (from the cookie) and those added now.
  void flash(std::string text, std::string category);
  // All pending messages in order; empties the list. Only the dashboard render calls it.
  std::vector<Message> take_messages();

  void redirect(const std::string& location);  // 302
  void json(const nlohmann::json& body);       // 200, application/json
  void html(const std::string& body, int status = 200);
  // Renders a template of the template folder with the `inr` filter; answers 200 HTML.
  void render(const std::string& template_name, const nlohmann::json& context);

  // Called by the Application after the handler: writes the cookie when messages changed.
  void finish();

 private:
  void load_messages();
  void read_form_body();

  const Application& app_;
  const httplib::Request& request_;
  httplib::Response& response_;
  const httplib::ContentReader* body_reader_;
  Params query_;
  Params form_;
  bool form_read_ = false;
  std::vector<Message> messages_;
  bool messages_loaded_ = false;
  bool messages_changed_ = false;
};

using Handler = std::function<void(Exchange&)>;

}  // namespace kav::shell
