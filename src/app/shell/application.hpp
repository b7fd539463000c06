#pragma once
// The one HTTP application object: route table (exact paths, one method each; a wrong
// method answers 405, an unknown path 404), Host/Origin guards, the access token (401
// without it), the same security headers on every answer, generic error pages with no
// internal detail, template folder and session key. Thread-safe once serving starts:
// routes are registered before bind/listen and never changed afterwards.
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/exchange.hpp"
#include "app/shell/paced_server.hpp"

namespace kav::shell {

struct AppConfig {
  std::filesystem::path template_folder;  // where dashboard.html lies
  std::filesystem::path static_folder;    // served under /static/ (confined to it); may be empty
  // Served under /static/vendor/ (confined to it): the system's copy of the chart library,
  // which the page shares with other programs instead of shipping its own; may be empty.
  std::filesystem::path vendor_folder;
  std::string session_key;  // signs the session cookie
  // Every request must carry it (see access_gate.hpp); must be well-formed (access_token.hpp).
  std::string access_token;
  std::uintmax_t max_body_bytes = std::uintmax_t{2} << 30;  // larger bodies get 413
  // The fields of a post are held in memory: all of them together may take this much
  // (a form post's whole body, an upload's plain fields); more gets 413.
  std::uintmax_t max_form_bytes = std::uintmax_t{1} << 20;
  std::size_t max_header_bytes = 64 * 1024;  // all request headers together; more gets 431
  int worker_threads = 16;
  // How long clients may take (see paced_server.hpp); its workers and head limit are set
  // from worker_threads and max_header_bytes.
  PacingLimits pacing;
};

// Template folder from KAV_TEMPLATE_FOLDER when set and non-empty, else `fallback`.
std::filesystem::path template_folder_from_env(const std::filesystem::path& fallback);

class Application {
 public:
  // Throws std::invalid_argument when the access token is not well-formed.
  explicit Application(AppConfig config);
  ~Application();
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  // Route registration; `pattern` is a whole-path regular expression ("/presets/delete/(\\d+)").
  void get(const std::string& pattern, Handler handler);
  void post(const std::string& pattern, Handler handler);
  // A POST route whose multipart body the handler streams with Exchange::read_multipart.
  void post_upload(const std::string& pattern, Handler handler);

  // Binds host:port without sharing it with another process; false when it is taken.
  bool bind(const std::string& host, int port);
  // Binds a free port on host; returns it (tests).
  int bind_to_any_port(const std::string& host);
  // Serves until stop(); returns false when serving failed.
  bool listen_after_bind();
  // Ends serving; safe from any thread, also while listen_after_bind() is only starting.
  void stop();
  bool is_running() const;
  int port() const { return port_; }

  const AppConfig& config() const { return config_; }

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  AppConfig config_;
  int port_ = 0;
  std::atomic<bool> listening_{false};
  std::atomic<bool> stop_requested_{false};
};

}  // namespace kav::shell
