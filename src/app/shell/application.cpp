#include "app/shell/application.hpp"

#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <regex>
#include <thread>

#include "app/platform/path_text.hpp"
#include "app/platform/process_environment.hpp"
#include "app/platform/sockets.hpp"
#include "app/shell/access_gate.hpp"
#include "app/shell/error_pages.hpp"
#include "app/shell/request_guard.hpp"
#include "app/shell/security_headers.hpp"
#include "app/shell/static_files.hpp"
#include "app/storage/failure_cause.hpp"
#include "base/integers.hpp"

namespace kav::shell {

namespace {

constexpr const char* HTML = "text/html; charset=utf-8";

void set_error_page(httplib::Response& res, int status) {
  res.status = status;
  res.set_content(error_page(status), HTML);
}

// One line for the console: control characters as blanks, bounded length.
std::string console_line(std::string text) {
  for (char& c : text) {
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  if (text.size() > 300) text.resize(300);
  return text;
}

// The size of all request headers as they came (names, values and separators).
std::size_t header_bytes(const httplib::Request& req) {
  std::size_t n = 0;
  for (const auto& [name, value] : req.headers) n += name.size() + value.size() + 4;
  return n;
}

// A declared body length over `limit`; a missing or unreadable length is left to the reader.
bool declares_more_than(const httplib::Request& req, std::uintmax_t limit) {
  if (!req.has_header("Content-Length")) return false;
  const std::string text = req.get_header_value("Content-Length");
  const std::optional<std::uint64_t> length = base::parse_digits(text, base::OutOfRange::clamp);
  return length && *length > limit;
}

// Drops whatever a failed handler put into the answer (headers, body, a streaming provider).
void reset_response(httplib::Response& res) {
  res.headers.clear();
  res.body.clear();
  res.location.clear();
  res.content_length_ = 0;
  res.content_provider_ = nullptr;
  res.is_chunked_content_provider_ = false;
  if (res.content_provider_resource_releaser_) {
    auto releaser = std::move(res.content_provider_resource_releaser_);
    res.content_provider_resource_releaser_ = nullptr;
    releaser(false);
  }
}

// The pacing limits of `config`: its workers, and room for a head a little over the header
// limit, so that a head cut at the limit is still refused as too large.
PacingLimits pacing_of(const AppConfig& config) {
  PacingLimits limits = config.pacing;
  limits.workers = std::max(1, config.worker_threads);
  limits.max_head_bytes = config.max_header_bytes + 32 * 1024;
  return limits;
}

// The answer to a request without the access token.
void refuse_without_token(httplib::Response& res) {
  set_error_page(res, 401);
  res.set_header("WWW-Authenticate", "Bearer realm=\"KAV-pdf\"");
  res.set_header("Connection", "close");  // its body, if any, is not read
}

}  // namespace

std::filesystem::path template_folder_from_env(const std::filesystem::path& fallback) {
  if (const auto env = platform::environment_variable("KAV_TEMPLATE_FOLDER"); env && !env->empty())
    return platform::path_from_utf8(*env);
  return fallback;
}

struct Application::Impl {
  struct Route {
    std::string method;
    std::regex pattern;
    bool upload = false;  // reads its body as a streamed upload
  };

  Impl(const AppConfig& config) : server(pacing_of(config)), gate(config.access_token) {}

  PacedServer server;
  AccessGate gate;
  std::vector<Route> routes;

  // True when the request carries the token: in the access cookie or as a bearer token.
  bool admitted(const httplib::Request& req) const {
    bool yes = false;
    for (std::size_t i = 0; i < req.get_header_value_count("Cookie"); ++i)
      yes = gate.cookie_admits(req.get_header_value("Cookie", i)) || yes;
    for (std::size_t i = 0; i < req.get_header_value_count("Authorization"); ++i)
      yes = gate.bearer_admits(req.get_header_value("Authorization", i)) || yes;
    return yes;
  }

  // The longest body a request may announce: an upload route's body limit, a form route's
  // form limit, each with the bytes read and dropped past it; the form limit for any other
  // request, whose body the library itself holds in memory.
  std::uintmax_t body_limit(const std::string& method, const std::string& path,
                            const AppConfig& config) const {
    const std::uintmax_t form = std::min(config.max_form_bytes, config.max_body_bytes);
    for (const auto& route : routes) {
      if (route.method != method || route.method != "POST" || !std::regex_match(path, route.pattern))
        continue;
      return (route.upload ? config.max_body_bytes : form) + BODY_DRAIN_BYTES;
    }
    return form;
  }
  // True when a body of unknown length would be read into memory whole.
  bool unbounded_body(const std::string& method, const std::string& path) const {
    if (method != "POST") return true;
    for (const auto& route : routes) {
      if (route.method == method && std::regex_match(path, route.pattern)) return false;
    }
    return true;
  }

  // True when a route of `method` (GET for HEAD) matches the path.
  bool has_route(const std::string& method, const std::string& path) const {
    const std::string wanted = method == "HEAD" ? "GET" : method;
    for (const auto& route : routes) {
      if (route.method == wanted && std::regex_match(path, route.pattern)) return true;
    }
    return false;
  }

  // The Allow value for a path that has routes of other methods only; "" when a route of
  // `method` matches (then a 404 came from the handler itself) or no route matches at all.
  std::string allowed_methods(const std::string& path, const std::string& method) const {
    const std::string wanted = method == "HEAD" ? "GET" : method;
    std::vector<std::string> methods;
    for (const auto& route : routes) {
      if (!std::regex_match(path, route.pattern)) continue;
      if (route.method == wanted) return {};
      if (std::find(methods.begin(), methods.end(), route.method) == methods.end())
        methods.push_back(route.method);
    }
    if (std::find(methods.begin(), methods.end(), "GET") != methods.end()) methods.push_back("HEAD");
    std::string allow;
    for (const auto& m : methods) {
      if (!allow.empty()) allow += ", ";
      allow += m;
    }
    return allow;
  }
};

Application::Application(AppConfig config)
    : impl_(std::make_unique<Impl>(config)), config_(std::move(config)) {
  auto& server = impl_->server;

  // Not the library's default options: its SO_REUSEPORT would let a second instance share the port.
  server.set_socket_options(
      [](socket_t sock) { platform::keep_port_exclusive(static_cast<platform::SocketHandle>(sock)); });

  // Answers go out in several writes (head, then body); without this each small answer waits
  // for the client's delayed acknowledgement, some 40 ms.
  server.set_tcp_nodelay(true);

  server.set_payload_max_length(static_cast<std::size_t>(
      std::min<std::uintmax_t>(config_.max_body_bytes, std::numeric_limits<std::size_t>::max())));

  server.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    // Oversized requests are refused before anything is read or stored for them.
    if (header_bytes(req) > config_.max_header_bytes) {
      set_error_page(res, 431);
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (declares_more_than(req, impl_->body_limit(req.method, req.path, config_)) ||
        (req.has_header("Transfer-Encoding") && impl_->unbounded_body(req.method, req.path))) {
      // A body that no route reads gets the routing answer, whatever its size.
      const std::string allow = impl_->allowed_methods(req.path, req.method);
      if (!allow.empty()) {
        set_error_page(res, 405);
        res.set_header("Allow", allow);
      } else {
        set_error_page(res, impl_->has_route(req.method, req.path) ? 413 : 404);
      }
      res.set_header("Connection", "close");
      return httplib::Server::HandlerResponse::Handled;
    }
    const bool allowed = request_allowed(req.method, req.get_header_value("Host"), req.has_header("Origin"),
                                         req.get_header_value("Origin"), req.has_header("Referer"),
                                         req.get_header_value("Referer"), port_);
    if (!allowed) {
      set_error_page(res, 403);
      res.set_header("Connection", "close");  // its body, if any, is not read
      return httplib::Server::HandlerResponse::Handled;
    }
    // A token link: the browser keeps the token as its cookie and goes on to the same address
    // without it, so that the token stays out of the history and the page's links.
    if ((req.method == "GET" || req.method == "HEAD") && req.has_param("token")) {
      if (!impl_->gate.matches(req.get_param_value("token"))) {
        refuse_without_token(res);
        return httplib::Server::HandlerResponse::Handled;
      }
      res.status = 303;
      res.set_header("Location", without_token(req.target));
      res.set_header("Set-Cookie", access_cookie(config_.access_token));
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!impl_->admitted(req)) {
      refuse_without_token(res);
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  });

  // Every answer, whoever made it: the routes, the guards, the library's own error answers.
  server.set_answer_handler(
      [](const httplib::Request& req, httplib::Response& res) { add_security_headers(req.path, res); });

  server.set_error_handler(
      httplib::Server::HandlerWithResponse([this](const httplib::Request& req, httplib::Response& res) {
        if (res.status == 404) {
          const std::string allow = impl_->allowed_methods(req.path, req.method);
          if (!allow.empty()) {
            res.status = 405;
            res.body.clear();
            res.set_header("Allow", allow);
          }
        }
        if (res.body.empty() && !res.content_provider_) res.set_content(error_page(res.status), HTML);
        return httplib::Server::HandlerResponse::Handled;
      }));

  // Without this the library answers with the exception text in a header.
  server.set_exception_handler([](const httplib::Request& req, httplib::Response& res,
                                  std::exception_ptr ep) {
    std::string what = "unknown exception";
    try {
      if (ep) std::rethrow_exception(ep);
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    std::cerr << console_line("Internal error on " + req.method + " " + req.path + ": " + what) << std::endl;
    reset_response(res);
    // A cause outside the program (full disk, database held or damaged) is named in plain
    // words; anything else stays a generic page without internal detail.
    const storage::FailureCause cause = storage::failure_cause(ep);
    if (cause == storage::FailureCause::other) {
      set_error_page(res, 500);
    } else {
      const int status = storage::failure_cause_status(cause);
      res.status = status;
      res.set_content(error_page(status, storage::failure_cause_text(cause) + "."), HTML);
    }
  });

  // The first matching route answers: the vendor folder comes before the page's own files.
  get("/static/vendor/(.+)", serve_vendor);
  get("/static/(.+)", serve_static);
}

Application::~Application() = default;

void Application::get(const std::string& pattern, Handler handler) {
  impl_->routes.push_back({"GET", std::regex(pattern)});
  impl_->server.Get(
      pattern, [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res) {
        Exchange ex(*this, req, res, nullptr);
        handler(ex);
        ex.finish();
      });
}

void Application::post(const std::string& pattern, Handler handler) {
  impl_->routes.push_back({"POST", std::regex(pattern)});
  impl_->server.Post(pattern,
                     [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                          const httplib::ContentReader& reader) {
                       Exchange ex(*this, req, res, &reader);
                       try {
                         ex.form();  // the whole body is read before the handler runs
                       } catch (const RequestBodyError& e) {
                         set_error_page(res, e.status());
                         return;
                       }
                       handler(ex);
                       ex.finish();
                     });
}

void Application::post_upload(const std::string& pattern, Handler handler) {
  impl_->routes.push_back({"POST", std::regex(pattern), true});
  impl_->server.Post(pattern,
                     [this, handler = std::move(handler)](const httplib::Request& req, httplib::Response& res,
                                                          const httplib::ContentReader& reader) {
                       Exchange ex(*this, req, res, &reader, true);
                       try {
                         handler(ex);
                       } catch (const RequestBodyError& e) {
                         reset_response(res);
                         set_error_page(res, e.status());
                         return;
                       }
                       ex.discard_unread_body();
                       ex.finish();
                     });
}

bool Application::bind(const std::string& host, int port) {
  if (!impl_->server.bind_to_port(host, port)) return false;
  port_ = port;
  return true;
}

int Application::bind_to_any_port(const std::string& host) {
  const int port = impl_->server.bind_to_any_port(host);
  if (port > 0) port_ = port;
  return port;
}

bool Application::listen_after_bind() {
  listening_ = true;
  if (stop_requested_) {
    listening_ = false;
    return true;
  }
  const bool ok = impl_->server.listen_after_bind();
  listening_ = false;
  return ok;
}

void Application::stop() {
  stop_requested_ = true;
  // The library ignores a stop that comes before its loop runs; wait for the loop.
  while (listening_ && !impl_->server.is_running()) std::this_thread::yield();
  impl_->server.stop();
}

bool Application::is_running() const { return impl_->server.is_running(); }

}  // namespace kav::shell
