#include "app/shell/exchange.hpp"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>
#include <system_error>

#include <stdio.h>
#include <sys/types.h>

#include "app/platform/path_text.hpp"
#include "app/platform/private_files.hpp"
#include "app/platform/write_all.hpp"
#include "app/shell/application.hpp"
#include "app/shell/gzip.hpp"
#include "app/shell/unique_fd.hpp"
#include "base/ascii.hpp"
#include "base/utf8.hpp"

namespace kav::shell {

namespace {

// Browsers drop a cookie larger than about 4 KB, and with it the new messages.
constexpr std::size_t MAX_COOKIE_VALUE = 3800;
constexpr std::size_t SHORTEST_CUT = 80;
// A kept form is a few short fields; a larger one is not kept.
constexpr std::size_t MAX_FORM_COOKIE_VALUE = 2000;

// The plain fields of a multipart body as its parts stream by (a part whose disposition
// names no file is a field, whatever its content type); each field joins `form` when its
// part ends.
class FieldCollector {
 public:
  explicit FieldCollector(Params& form) : form_(form) {}
  // A part starts, and the one before it ends; true when the new part is a field.
  bool begin(const PartHead& part) {
    end();
    in_field_ = !part.filename.has_value();
    if (in_field_) name_ = part.name;
    return in_field_;
  }
  bool in_field() const { return in_field_; }
  void add(const char* data, std::size_t n) { value_.append(data, n); }
  void end() {
    if (in_field_) form_.add(std::move(name_), std::move(value_));
    in_field_ = false;
    name_.clear();
    value_.clear();
  }

 private:
  Params& form_;
  bool in_field_ = false;
  std::string name_;
  std::string value_;
};

// The HTTP library reads a multipart body only through its own parser, which drops what
// tells a file part from a field (a file name in the disposition, also an empty one). While
// the body is read, the request shows the library no content type, so that its bytes come
// as sent; the request is the library's own object for this one exchange, not a constant.
class ContentTypeHidden {
 public:
  explicit ContentTypeHidden(const httplib::Request& request)
      : headers_(const_cast<httplib::Headers&>(request.headers)) {
    if (!request.is_multipart_form_data()) return;
    const auto [first, last] = headers_.equal_range("Content-Type");
    hidden_.assign(first, last);
    headers_.erase(first, last);
  }
  ~ContentTypeHidden() { headers_.insert(hidden_.begin(), hidden_.end()); }
  ContentTypeHidden(const ContentTypeHidden&) = delete;
  ContentTypeHidden& operator=(const ContentTypeHidden&) = delete;

 private:
  httplib::Headers& headers_;
  std::vector<std::pair<std::string, std::string>> hidden_;
};

// Cuts text to at most n bytes without splitting a UTF-8 sequence, then adds an ellipsis.
std::string shorten(const std::string& text, std::size_t n) {
  if (text.size() <= n) return text;
  return text.substr(0, base::utf8_prefix_length(text, n)) + "\xE2\x80\xA6";
}

// The cookie value for the messages, shortened (longest texts first, then oldest
// messages dropped) until it fits into a browser cookie.
std::string fitted_cookie(std::vector<Message> messages, std::string_view key) {
  for (;;) {
    std::string value = encode_session_cookie(messages, key);
    if (value.size() <= MAX_COOKIE_VALUE || messages.empty()) return value;
    auto longest = messages.begin();
    for (auto it = messages.begin(); it != messages.end(); ++it) {
      if (it->text.size() > longest->text.size()) longest = it;
    }
    if (longest->text.size() > SHORTEST_CUT) {
      longest->text = shorten(longest->text, longest->text.size() * 3 / 4);
    } else {
      messages.erase(messages.begin());
    }
  }
}

}  // namespace

Exchange::Exchange(const Application& app, const httplib::Request& request, httplib::Response& response,
                   const httplib::ContentReader* body_reader, bool streaming_upload)
    : app_(app),
      request_(request),
      response_(response),
      body_reader_(body_reader),
      streaming_upload_(streaming_upload) {
  const std::size_t q = request_.target.find('?');
  if (q != std::string::npos) {
    std::string_view raw(request_.target);
    raw.remove_prefix(q + 1);
    const std::size_t hash = raw.find('#');
    if (hash != std::string_view::npos) raw = raw.substr(0, hash);
    query_ = Params::parse_urlencoded(raw);
  }
}

std::string Exchange::path_group(std::size_t n) const {
  if (n >= request_.matches.size()) return {};
  return request_.matches[n].str();
}

const Params& Exchange::form() {
  if (!form_read_) {
    form_read_ = true;
    if (!streaming_upload_) read_form_body();
  }
  return form_;
}

std::uintmax_t Exchange::body_limit() const {
  const AppConfig& config = app_.config();
  return streaming_upload_ ? config.max_body_bytes : std::min(config.max_form_bytes, config.max_body_bytes);
}

void Exchange::read_body(const httplib::ContentReceiver& receiver) {
  body_read_ = true;
  const std::uintmax_t limit = body_limit();
  std::uintmax_t total = 0;
  const ContentTypeHidden hidden(request_);
  const bool ok = (*body_reader_)([&](const char* data, std::size_t n) {
    total += n;
    if (total > limit) body_too_large_ = true;
    if (body_too_large_) return total <= limit + BODY_DRAIN_BYTES;
    return receiver(data, n);
  });
  if (body_too_large_ || response_.status == 413) throw RequestBodyError(413);
  if (!ok) throw RequestBodyError(400);
}

bool Exchange::is_multipart() const {
  return is_multipart_form_data(request_.get_header_value("Content-Type"));
}

void Exchange::read_multipart_body(const MultipartParser::PartCallback& on_part,
                                   const MultipartParser::DataCallback& on_data) {
  const std::optional<std::string> boundary = multipart_boundary(request_.get_header_value("Content-Type"));
  if (!boundary) throw RequestBodyError(400);
  MultipartParser parser(*boundary, on_part, on_data);
  read_body([&](const char* data, std::size_t n) { return parser.feed(data, n); });
  if (!parser.complete()) throw RequestBodyError(400);
}

// Reads the plain fields of the body into form_; file parts of a multipart body are dropped.
void Exchange::read_form_body() {
  if (body_reader_ == nullptr || body_read_) return;
  if (is_multipart()) {
    FieldCollector fields(form_);
    read_multipart_body(
        [&](const PartHead& part) {
          fields.begin(part);
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (fields.in_field()) fields.add(data, n);
          return true;
        });
    fields.end();
    return;
  }
  std::string body;
  read_body([&](const char* data, std::size_t n) {
    body.append(data, n);
    return true;
  });
  const std::string content_type = request_.get_header_value("Content-Type");
  if (content_type.empty() ||
      base::starts_with_ignoring_ascii_case(content_type, "application/x-www-form-urlencoded")) {
    form_.append(Params::parse_urlencoded(body));
  }
}

UploadBody Exchange::read_multipart(const std::filesystem::path& temp_dir) {
  if (!streaming_upload_ || body_reader_ == nullptr) {
    throw std::logic_error("read_multipart on a route that does not stream uploads");
  }
  if (body_read_) throw std::logic_error("the request body was read already");
  form_read_ = true;
  UploadBody upload;
  if (!is_multipart()) {
    read_form_body();
    return upload;
  }
  platform::create_private_folder(temp_dir);
  UniqueFd file;
  FieldCollector fields(form_);
  std::uintmax_t field_bytes = 0;
  const std::uintmax_t field_limit = std::min(app_.config().max_form_bytes, app_.config().max_body_bytes);
  std::error_code write_error;
  auto end_part = [&] {
    if (file && file.reset() != 0 && !write_error)
      write_error = std::error_code(errno, std::generic_category());
    fields.end();
  };
  // A part that could not be stored (a full disk, say) stops the body; that is the server's
  // fault, not a malformed request, so its cause is what fails the request.
  try {
    read_multipart_body(
        [&](const PartHead& part) {
          end_part();
          if (fields.begin(part)) return true;
          std::string pattern;
          try {
            file = platform::create_private_temp_file(temp_dir, "upload-", pattern);
          } catch (const std::system_error& e) {
            write_error = e.code();
            return false;
          }
          upload.files.push_back(
              UploadPart{part.name, *part.filename, part.content_type, platform::path_from_utf8(pattern), 0});
          return true;
        },
        [&](const char* data, std::size_t n) {
          if (file) {
            if (const std::error_code e = platform::write_all(file.get(), data, n)) {
              write_error = e;
              return false;
            }
            upload.files.back().size += n;
          } else if (fields.in_field()) {
            field_bytes += n;
            if (field_bytes > field_limit) {
              body_too_large_ = true;  // the rest of the body is dropped
              return true;
            }
            fields.add(data, n);
          }
          return true;
        });
  } catch (const RequestBodyError&) {
    end_part();
    if (write_error) throw std::system_error(write_error, "cannot store an uploaded file");
    throw;
  }
  end_part();
  if (write_error) throw std::system_error(write_error, "cannot store an uploaded file");
  return upload;
}

void Exchange::discard_unread_body() {
  if (body_reader_ == nullptr || body_read_) return;
  try {
    read_body([](const char*, std::size_t) { return true; });
  } catch (const RequestBodyError&) {
    // The answer is decided already; the library closes a connection whose body failed.
  }
}

std::string Exchange::request_cookie(std::string_view name) const {
  const std::size_t headers = request_.get_header_value_count("Cookie");
  for (std::size_t i = 0; i < headers; ++i) {
    std::string value = cookie_value(request_.get_header_value("Cookie", i), name);
    if (!value.empty()) return value;
  }
  return {};
}

void Exchange::load_messages() {
  if (messages_loaded_) return;
  messages_loaded_ = true;
  const std::string value = request_cookie(SESSION_COOKIE);
  if (!value.empty()) messages_ = decode_session_cookie(value, app_.config().session_key);
}

void Exchange::load_kept_form() {
  if (kept_form_loaded_) return;
  kept_form_loaded_ = true;
  const std::string value = request_cookie(FORM_COOKIE);
  if (!value.empty()) kept_form_ = decode_kept_form(value, app_.config().session_key);
}

void Exchange::keep_form(KeptForm form) {
  kept_form_loaded_ = true;
  kept_form_ = std::move(form);
  kept_form_changed_ = true;
}

std::optional<KeptForm> Exchange::take_kept_form() {
  load_kept_form();
  if (request_.method == "HEAD") return kept_form_;
  std::optional<KeptForm> taken = std::move(kept_form_);
  kept_form_.reset();
  if (taken) kept_form_changed_ = true;
  return taken;
}

void Exchange::flash(std::string text, std::string category, std::string section) {
  load_messages();
  messages_.push_back({std::move(text), std::move(category), std::move(section)});
  messages_changed_ = true;
}

std::vector<Message> Exchange::take_messages() {
  load_messages();
  // The answer to a HEAD request carries no page, so nothing is shown and nothing is taken.
  if (request_.method == "HEAD") return messages_;
  std::vector<Message> taken = std::move(messages_);
  messages_.clear();
  if (!taken.empty()) messages_changed_ = true;
  return taken;
}

void Exchange::redirect(const std::string& location) { response_.set_redirect(location, 302); }

void Exchange::send(std::string body, const std::string& content_type, int status) {
  set_status(status);
  // A body with a known length handed over by a provider is sent as it is: the HTTP library
  // would otherwise compress every large text answer with what the browser accepts, and its
  // brotli takes far longer than the answer itself, which travels over loopback anyway.
  auto shared = std::make_shared<const std::string>(std::move(body));
  const std::size_t size = shared->size();
  response_.set_content_provider(
      size, content_type,
      [shared = std::move(shared)](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return sink.write(shared->data() + offset, length);
      });
}

void Exchange::set_status(int status) {
  // A 200 is left to the HTTP library: it answers a request for a byte range with 206 and
  // Content-Range, and it sends only that range whatever the status says.
  response_.status = status == 200 ? -1 : status;
}

void Exchange::set_header(const std::string& name, const std::string& value) {
  response_.set_header(name, value);
}

void Exchange::send_file(std::shared_ptr<std::FILE> file, std::uintmax_t size,
                         const std::string& content_type) {
  set_status(200);
  response_.set_content_provider(
      static_cast<std::size_t>(size), content_type,
      // One buffer for all the pieces of the answer: a large file is many pieces.
      [file = std::move(file), piece = std::vector<char>(1 << 16)](std::size_t offset, std::size_t length,
                                                                   httplib::DataSink& sink) mutable {
        if (::fseeko(file.get(), static_cast<off_t>(offset), SEEK_SET) != 0) return false;
        const std::size_t n = std::fread(piece.data(), 1, std::min(length, piece.size()), file.get());
        if (n == 0) return false;
        return sink.write(piece.data(), n);
      });
}

void Exchange::json(const nlohmann::json& body) {
  send(body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace), "application/json");
}

void Exchange::html(const std::string& body, int status) {
  // The page says it is UTF-8; bytes that are not (a request parameter shown again, say)
  // show as U+FFFD, as browsers would read them.
  std::string page = base::to_valid_utf8(body);
  constexpr const char* kType = "text/html; charset=utf-8";
  // A page of some size travels compressed to a browser that takes gzip (a few milliseconds
  // for a quarter of a megabyte, which becomes a tenth of that).
  constexpr std::size_t kCompressFrom = 8 * 1024;
  response_.set_header("Vary", "Accept-Encoding");
  if (page.size() >= kCompressFrom && accepts_gzip(request_.get_header_value("Accept-Encoding"))) {
    if (std::optional<std::string> packed = gzip_compress(page)) {
      response_.set_header("Content-Encoding", "gzip");
      send(std::move(*packed), kType, status);
      return;
    }
  }
  send(std::move(page), kType, status);
}

void Exchange::render(const std::string& template_name, const nlohmann::json& context,
                      const TemplateFilters& filters) {
  html(render_template_file(app_.config().template_folder / template_name, context, filters));
}

void Exchange::finish() {
  const std::string attributes = "; HttpOnly; SameSite=Lax; Path=/";
  if (messages_changed_) {
    if (messages_.empty()) {
      response_.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=; Max-Age=0" + attributes);
    } else {
      response_.set_header("Set-Cookie", std::string(SESSION_COOKIE) + "=" +
                                             fitted_cookie(messages_, app_.config().session_key) +
                                             attributes);
    }
  }
  if (kept_form_changed_) {
    std::string value = kept_form_ ? encode_kept_form(*kept_form_, app_.config().session_key) : std::string();
    // Beside the messages' cookie, both within what a request's headers may hold.
    if (value.size() > MAX_FORM_COOKIE_VALUE) value.clear();
    if (value.empty()) {
      // Cleared only when the browser holds one: a form too large to keep leaves no cookie.
      if (!request_cookie(FORM_COOKIE).empty()) {
        response_.set_header("Set-Cookie", std::string(FORM_COOKIE) + "=; Max-Age=0" + attributes);
      }
    } else {
      response_.set_header("Set-Cookie", std::string(FORM_COOKIE) + "=" + value + attributes);
    }
  }
}

}  // namespace kav::shell
