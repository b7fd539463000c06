#pragma once
// Fuzz entry for the upload path: a real Application on a loopback port with a streaming
// upload route and a plain form route, fed raw HTTP requests. A body built from parts
// must arrive exactly as sent (fields, file names, types, bytes, in order); any body must
// get a clear answer (200, 400 or 413, never 500 or silence), and no temporary file may
// outlive its request.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include "app/platform/unique_fd.hpp"
#include "app/shell/application.hpp"
#include "base/hex.hpp"
#include "check.hpp"

namespace kav::fuzz {

namespace multipart_upload_detail {

namespace fs = std::filesystem;

inline constexpr std::string_view BOUNDARY = "kavfuzzBoundary7MA4YWxk";
inline constexpr std::size_t MAX_BODY = 16 * 1024;

inline nlohmann::json fields_json(const shell::Params& params) {
  nlohmann::json out = nlohmann::json::array();
  for (const auto& [name, value] : params.pairs()) out.push_back({base::to_hex(name), base::to_hex(value)});
  return out;
}

// The access token of the server under test; every request carries it.
inline const std::string FUZZ_TOKEN(43, 'f');

// The server under test, started once per process and stopped at exit.
class Harness {
 public:
  Harness() {
    std::string pattern = (fs::temp_directory_path() / "kav-fuzz-upload-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    uploads_ = root_ / "uploads";
    fs::create_directories(uploads_);

    shell::AppConfig config;
    config.template_folder = root_;
    config.session_key = "fuzz key";
    config.access_token = FUZZ_TOKEN;
    config.max_body_bytes = MAX_BODY;
    config.worker_threads = 2;
    app_ = std::make_unique<shell::Application>(std::move(config));
    app_->post_upload("/upload", [this](shell::Exchange& ex) {
      const Finished finished{finished_};  // counts after the body and its files are gone
      const shell::UploadBody body = ex.read_multipart(uploads_);
      nlohmann::json files = nlohmann::json::array();
      for (const auto& part : body.files) {
        std::ifstream file(part.path, std::ios::binary);
        const std::string bytes{std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
        files.push_back({{"field", base::to_hex(part.field)},
                         {"filename", base::to_hex(part.filename)},
                         {"content_type", base::to_hex(part.content_type)},
                         {"data", base::to_hex(bytes)},
                         {"size_agrees", file.is_open() && part.size == bytes.size() &&
                                             fs::file_size(part.path) == part.size},
                         {"inside", part.path.parent_path() == uploads_}});
      }
      ex.json({{"fields", fields_json(ex.form())}, {"files", files}});
    });
    app_->post("/form", [](shell::Exchange& ex) { ex.json({{"fields", fields_json(ex.form())}}); });
    port_ = app_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) throw std::runtime_error("no free loopback port");
    thread_ = std::thread([this] { app_->listen_after_bind(); });
    warm_up();
  }
  // At exit the server must stop before the HTTP library's own function-local statics
  // go, or a request still in flight reads freed memory: a few requests of each kind
  // create those statics now, so that they are destroyed after this object.
  void warm_up();

  ~Harness() {
    app_->stop();
    thread_.join();
    std::error_code ec;
    fs::remove_all(root_, ec);
  }
  Harness(const Harness&) = delete;
  Harness& operator=(const Harness&) = delete;

  int port() const { return port_; }
  bool uploads_empty() const { return fs::is_empty(uploads_); }
  std::uint64_t finished() const { return finished_.load(); }
  // Waits until `count` upload requests have finished; false after 20 s.
  bool wait_finished(std::uint64_t count) const {
    for (int i = 0; i < 20000 && finished_.load() < count; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return finished_.load() >= count;
  }

 private:
  struct Finished {
    std::atomic<std::uint64_t>& count;
    ~Finished() { ++count; }
  };

  std::atomic<std::uint64_t> finished_{0};
  fs::path root_;
  fs::path uploads_;
  std::unique_ptr<shell::Application> app_;
  int port_ = 0;
  std::thread thread_;
};

inline Harness& harness() {
  static Harness h;
  return h;
}

struct Answer {
  int status = 0;  // 0: the connection closed without an answer
  std::string body;
};

// Sends the request and reads the whole answer (the request asks to close the connection
// after it). With `hang_up` the connection is dropped right after sending instead. A
// server that stays silent for 20 s fails the check.
inline Answer send_request(int port, const std::string& head, const std::string& body, bool hang_up = false) {
  const platform::UniqueFd s(::socket(AF_INET, SOCK_STREAM, 0));
  if (!s) throw std::runtime_error("socket failed");
  timeval timeout{20, 0};
  ::setsockopt(s.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  ::setsockopt(s.get(), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  const linger no_linger{1, 0};  // no TIME_WAIT pile-up over millions of connections
  ::setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &no_linger, sizeof no_linger);
  int one = 1;
  ::setsockopt(s.get(), IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(s.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // A signal (the fuzzer's timers) may interrupt connect; it then completes on its own.
    int error = errno;
    if (error == EINTR) {
      pollfd p{s.get(), POLLOUT, 0};
      while (::poll(&p, 1, 20000) < 0 && errno == EINTR) {
      }
      socklen_t len = sizeof error;
      ::getsockopt(s.get(), SOL_SOCKET, SO_ERROR, &error, &len);
    }
    if (error != 0) throw std::runtime_error(std::string("connect failed: ") + std::strerror(error));
  }
  const std::string request = head + body;
  std::size_t sent = 0;
  while (sent < request.size()) {
    const ssize_t n = ::send(s.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the server may answer and close before reading everything
    sent += static_cast<std::size_t>(n);
  }
  // (No half-close: the server drops the answer to a client that shut its sending side.)
  if (hang_up) {  // an orderly close, so the server reads what was sent before the end
    const linger normal{0, 0};
    ::setsockopt(s.get(), SOL_SOCKET, SO_LINGER, &normal, sizeof normal);
    return {};
  }
  std::string raw;
  char buf[16384];
  for (;;) {
    const ssize_t n = ::recv(s.get(), buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) check(false, "the server did not answer in 20 s");
    if (n <= 0) break;
    raw.append(buf, static_cast<std::size_t>(n));
  }
  Answer answer;
  if (raw.size() >= 12 && raw.starts_with("HTTP/1.1 ")) answer.status = std::atoi(raw.c_str() + 9);
  const std::size_t end = raw.find("\r\n\r\n");
  if (end != std::string::npos) answer.body = raw.substr(end + 4);
  return answer;
}

inline std::string head_for(int port, const std::string& path, const std::string& content_type,
                            std::size_t length, bool chunked) {
  std::string head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                     "\r\nAuthorization: Bearer " + FUZZ_TOKEN +
                     "\r\nConnection: close\r\nContent-Type: " + content_type + "\r\n";
  head += chunked ? "Transfer-Encoding: chunked\r\n" : "Content-Length: " + std::to_string(length) + "\r\n";
  return head + "\r\n";
}

inline std::string chunked(const std::string& body, std::size_t piece) {
  static constexpr char HEX[] = "0123456789abcdef";
  std::string out;
  for (std::size_t at = 0; at < body.size(); at += piece) {
    const std::size_t n = std::min(piece, body.size() - at);
    std::string size;
    for (std::size_t v = n; v > 0; v /= 16) size.insert(size.begin(), HEX[v % 16]);
    out += size + "\r\n" + body.substr(at, n) + "\r\n";
  }
  return out + "0\r\n\r\n";
}

// Header text a browser could send: no quotes, backslashes, line breaks or controls.
inline std::string header_safe(std::string text) {
  for (char& c : text) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F || c == '"' || c == '\\') c = '_';
  }
  return text;
}

struct Part {
  std::string name, filename, content_type, data;
  bool has_filename = false;
  bool is_file() const { return has_filename; }  // a field may carry a content type of its own
};

inline void Harness::warm_up() {
  const std::string type = "multipart/form-data; boundary=" + std::string(BOUNDARY);
  const std::string body = "--" + std::string(BOUNDARY) +
                           "\r\nContent-Disposition: form-data; name=\"f\"; filename=\"a.pdf\"\r\n"
                           "Content-Type: application/pdf\r\n\r\n%PDF\r\n--" +
                           std::string(BOUNDARY) + "--\r\n";
  for (const char* path : {"/upload", "/form"}) {
    send_request(port_, head_for(port_, path, type, body.size(), false), body);
    send_request(port_, head_for(port_, path, type, 0, true), chunked(body, 64));
    send_request(port_, head_for(port_, path, "application/x-www-form-urlencoded", 3, false), "a=1");
    send_request(port_, head_for(port_, path, type, MAX_BODY + 1, false), std::string(MAX_BODY + 1, 'x'));
    send_request(port_, head_for(port_, path, type, 4, false), "junk");
  }
  send_request(port_,
               "GET /nowhere HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port_) +
                   "\r\nAuthorization: Bearer " + FUZZ_TOKEN + "\r\nConnection: close\r\n\r\n",
               "");
}

inline void check_answer_shape(const Answer& answer, bool upload_route) {
  check(answer.status == 200 || answer.status == 400 || answer.status == 413,
        "an upload got an answer other than 200, 400 or 413: " + std::to_string(answer.status));
  if (answer.status != 200 || !upload_route) return;
  const auto json = nlohmann::json::parse(answer.body, nullptr, false);
  check(json.is_object() && json.contains("files"), "the upload route answered no JSON");
  for (const auto& file : json["files"]) {
    check(file["inside"].get<bool>(), "a temporary upload file lies outside the upload folder");
    check(file["size_agrees"].get<bool>(), "a part's size differs from its temporary file");
  }
}

}  // namespace multipart_upload_detail

inline void multipart_upload_one_input(const std::uint8_t* data, std::size_t size) {
  using namespace multipart_upload_detail;
  harness();
  ByteReader in(data, size);
  const std::uint8_t flags = in.byte();
  const int mode = flags & 3;
  const bool use_chunks = (flags & 8) != 0;
  const bool truncate = (flags & 16) != 0 && !use_chunks;
  const std::size_t piece = 1 + static_cast<std::size_t>(in.byte()) * 8;
  const std::string multipart_type = "multipart/form-data; boundary=" + std::string(BOUNDARY);

  std::string path = "/upload";
  std::string content_type = multipart_type;
  std::string body;
  std::optional<nlohmann::json> expected;

  if (mode == 2) {  // a well-formed body from parts
    const bool form_route = (flags & 4) != 0;
    if (form_route) path = "/form";
    std::vector<Part> parts;
    while (!in.empty() && parts.size() < 12) {
      const std::uint8_t kind = in.byte();
      Part p;
      p.name = header_safe(in.bytes(in.byte() % 16));
      if ((kind & 3) == 1) {
        p.has_filename = true;
        p.filename = header_safe(in.bytes(in.byte() % 24));
      } else if ((kind & 3) == 2) {
        p.content_type = (kind & 4) ? "application/pdf" : header_safe(in.bytes(in.byte() % 24));
        // A header value has no blanks around it.
        while (!p.content_type.empty() && (p.content_type.back() == ' ')) p.content_type.pop_back();
        while (!p.content_type.empty() && (p.content_type.front() == ' ')) p.content_type.erase(0, 1);
      } else if ((kind & 3) == 3) {  // a browser's empty file input
        p.has_filename = true;
        p.content_type = "application/octet-stream";
      }
      if ((kind & 3) != 3) p.data = in.bytes(in.u16() % 2048);
      if ((kind & 0x80) != 0) {  // large enough, with a few, to pass the body limit
        std::string grown;
        for (int i = 0; i < 16; ++i) grown += p.data;
        p.data = grown;
      }
      parts.push_back(std::move(p));
    }
    bool ambiguous = false;
    nlohmann::json fields = nlohmann::json::array();
    nlohmann::json files = nlohmann::json::array();
    for (const auto& p : parts) {
      body += "--" + std::string(BOUNDARY) + "\r\nContent-Disposition: form-data; name=\"" + p.name + "\"";
      if (p.has_filename) body += "; filename=\"" + p.filename + "\"";
      body += "\r\n";
      if (!p.content_type.empty()) body += "Content-Type: " + p.content_type + "\r\n";
      body += "\r\n" + p.data + "\r\n";
      ambiguous = ambiguous || p.data.find(BOUNDARY) != std::string::npos;
      if (!p.is_file()) {
        fields.push_back({base::to_hex(p.name), base::to_hex(p.data)});
      } else if (!form_route) {
        files.push_back({{"field", base::to_hex(p.name)},
                         {"filename", base::to_hex(p.filename)},
                         {"content_type", base::to_hex(p.content_type)},
                         {"data", base::to_hex(p.data)}});
      }
    }
    body += "--" + std::string(BOUNDARY) + "--\r\n";
    if (!ambiguous) {
      expected = form_route ? nlohmann::json{{"fields", fields}}
                            : nlohmann::json{{"fields", fields}, {"files", files}};
    }
  } else {
    if (mode == 1) path = "/form";
    if (mode == 3) {  // the request's own content type, then the body
      const std::string rest = in.rest();
      const std::size_t newline = rest.find('\n');
      content_type = header_safe(rest.substr(0, newline));
      body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);
    } else {
      body = in.rest();
    }
  }

  std::string sent_body = use_chunks ? chunked(body, piece) : body;
  const int port = harness().port();
  const std::string head = head_for(port, path, content_type, body.size(), use_chunks);
  if (truncate && !body.empty()) {  // the client goes away in the middle of its body
    sent_body.resize(sent_body.size() - std::min(sent_body.size(), piece));
    const std::uint64_t before = harness().finished();
    send_request(port, head, sent_body, true);
    if (path == "/upload" && body.size() <= MAX_BODY) {
      check(harness().wait_finished(before + 1), "an upload cut off by its client never finished");
      check(harness().uploads_empty(), "a temporary upload file outlived a cut-off request");
    }
    return;
  }
  const Answer answer = send_request(port, head, sent_body);

  check(harness().uploads_empty(), "a temporary upload file outlived its request");
  check_answer_shape(answer, path == "/upload");
  if (!expected) return;
  const bool too_large = body.size() > MAX_BODY;  // however it is sent
  if (too_large) {
    check(answer.status == 413,
          "a body over the limit was not refused with 413: " + std::to_string(answer.status));
    return;
  }
  check(answer.status == 200, "a well-formed body was refused: " + std::to_string(answer.status));
  auto got = nlohmann::json::parse(answer.body);
  if (got.contains("files")) {
    for (auto& file : got["files"]) {
      file.erase("inside");
      file.erase("size_agrees");
    }
  }
  check(got == *expected, "the parts arrived changed: sent " + expected->dump() + " got " + got.dump());
}

}  // namespace kav::fuzz
