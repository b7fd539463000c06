// Uses each library once and prints one line per check; exits 1 when one fails.
// Usage: smoke <a PDF with the text "Issue">
#define PCRE2_CODE_UNIT_WIDTH 8
#include <SQLiteCpp/Database.h>
#include <SQLiteCpp/Statement.h>
#include <httplib.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <pcre2.h>
#include <sqlite3.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <xlsxwriter.h>

#include <mupdf/fitz.h>

#include <cstdio>
#include <filesystem>
#include <kainjow/mustache.hpp>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace {

// Counts failed checks so that the later ones still run; main turns it into the exit status.
int failures = 0;

void check(const char* what, bool ok, const std::string& detail = "") {
  std::printf("%s %s%s%s\n", ok ? "ok  " : "FAIL", what, detail.empty() ? "" : ": ", detail.c_str());
  if (!ok) ++failures;
}

std::string hex(const unsigned char* p, unsigned n) {
  std::string s;
  // Room for two hex digits and the closing NUL that snprintf writes.
  char b[3];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(b, sizeof b, "%02x", p[i]);
    s += b;
  }
  return s;
}

// Returns the ASCII characters of the first page, with nothing added between lines or blocks. A
// failure comes back as text too, so the caller's search for "Issue" fails and the reason is
// printed as the detail.
std::string pdf_text(const char* path) {
  std::string out;
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) return "no context";
  // Without registered handlers MuPDF recognises no document type and the open below would fail.
  fz_register_document_handlers(ctx);
  fz_document* doc = nullptr;
  fz_page* page = nullptr;
  fz_stext_page* text = nullptr;
  // fz_try is built on setjmp, so locals assigned inside it may lose their values after an error.
  // fz_var keeps them readable for the drops in fz_always.
  fz_var(doc);
  fz_var(page);
  fz_var(text);
  fz_try(ctx) {
    doc = fz_open_document(ctx, path);
    page = fz_load_page(ctx, doc, 0);
    fz_stext_options opts = {};
    text = fz_new_stext_page_from_page(ctx, page, &opts);
    for (fz_stext_block* b = text->first_block; b; b = b->next) {
      // The union member u.t is meaningful for text blocks only; an image block uses another one.
      if (b->type != FZ_STEXT_BLOCK_TEXT) continue;
      for (fz_stext_line* l = b->u.t.first_line; l; l = l->next)
        for (fz_stext_char* c = l->first_char; c; c = c->next)
          if (c->c < 0x80) out.push_back(static_cast<char>(c->c));
    }
  }
  // Runs after success and after an error. Pointers not reached yet are still null, which the drop
  // functions accept.
  fz_always(ctx) {
    fz_drop_stext_page(ctx, text);
    fz_drop_page(ctx, page);
    fz_drop_document(ctx, doc);
  }
  // Copies the message into `out` while the context that owns it still exists.
  fz_catch(ctx) { out = std::string("error: ") + fz_caught_message(ctx); }
  fz_drop_context(ctx);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  // Without an argument the PDF check is skipped and does not count as a failure.
  if (argc > 1) {
    const std::string text = pdf_text(argv[1]);
    check("MuPDF reads the text of a PDF", text.find("Issue") != std::string::npos, text.substr(0, 60));
  }

  {
    SQLite::Database db(":memory:", SQLite::OPEN_READWRITE | SQLite::OPEN_CREATE);
    db.exec("CREATE TABLE t (v TEXT)");
    SQLite::Statement ins(db, "INSERT INTO t VALUES (?)");
    ins.bind(1, "caf\xc3\xa9");
    ins.exec();
    // A new limit of -1 changes nothing and returns the current one. The expected 250000 is above
    // SQLite's stock default, so this also shows that the library was built with the raised limit.
    const int vars = sqlite3_limit(db.getHandle(), SQLITE_LIMIT_VARIABLE_NUMBER, -1);
    check("SQLite and SQLiteCpp",
          db.execAndGet("SELECT v FROM t").getString() == "caf\xc3\xa9" && vars == 250000,
          std::to_string(vars) + " variables");
  }

  {
    UErrorCode st = U_ZERO_ERROR;
    const icu::Normalizer2* n = icu::Normalizer2::getNFKCInstance(st);
    std::string out;
    // `n` may be used only if the instance was obtained. The input is a fullwidth A and B, a space
    // and the "fi" ligature, which NFKC turns into plain "AB fi".
    if (U_SUCCESS(st))
      n->normalize(icu::UnicodeString::fromUTF8("\xef\xbc\xa1\xef\xbc\xa2 \xef\xac\x81"), st)
          .toUTF8String(out);
    // The literal is split because a hex escape takes as many hex digits as follow: joined, the
    // "e" would become part of \x9f. Folding turns the sharp s into "ss".
    icu::UnicodeString fold = icu::UnicodeString::fromUTF8(
        "Stra\xc3\x9f"
        "e");
    fold.foldCase(U_FOLD_CASE_DEFAULT);
    std::string folded;
    fold.toUTF8String(folded);
    // U+00A0 is the no-break space and U+096B the Devanagari digit five, so both answers need
    // Unicode properties beyond ASCII.
    check("ICU NFKC, case folding and properties",
          U_SUCCESS(st) && out == "AB fi" && folded == "strasse" && u_isspace(0xa0) &&
              u_charDigitValue(0x096b) == 5,
          out + " " + folded + " " + u_errorName(st));
  }

  {
    int err = 0;
    PCRE2_SIZE off = 0;
    const char* pat = "\\bissue\\s+no\\.?\\s*(\\d+)";
    pcre2_code* re = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pat), PCRE2_ZERO_TERMINATED,
                                   PCRE2_UTF | PCRE2_UCP | PCRE2_CASELESS, &err, &off, nullptr);
    // pcre2_jit_compile returns an error if the library was built without JIT, so a plain match
    // alone would not pass the check.
    bool ok = re != nullptr && pcre2_jit_compile(re, PCRE2_JIT_COMPLETE) == 0;
    std::string got;
    if (re) {
      pcre2_match_data* md = pcre2_match_data_create_from_pattern(re, nullptr);
      // The no-break space is matched by \s only because of PCRE2_UCP, and the capitals because of
      // PCRE2_CASELESS.
      const std::string subject = "ISSUE\xc2\xa0No. 42";
      // The result is one more than the highest group that matched, so 2 means the whole match and
      // the number.
      if (pcre2_match(re, reinterpret_cast<PCRE2_SPTR>(subject.data()), subject.size(), 0, 0, md, nullptr) ==
          2) {
        // Offsets come in pairs, with group 1 at ov[2] and ov[3]. Here they are 11 and 13, as the
        // no-break space takes two bytes, and the slice is "42".
        PCRE2_SIZE* ov = pcre2_get_ovector_pointer(md);
        got = subject.substr(ov[2], ov[3] - ov[2]);
      }
      pcre2_match_data_free(md);
      pcre2_code_free(re);
    }
    check("PCRE2 with JIT", ok && got == "42", got);
  }

  {
    const std::filesystem::path path = std::filesystem::temp_directory_path() / "kav-smoke.xlsx";
    lxw_workbook* wb = workbook_new(path.string().c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, nullptr);
    worksheet_write_string(ws, 0, 0, "Paracetamol", nullptr);
    worksheet_write_number(ws, 0, 1, 12.5, nullptr);
    // Closing writes the file and frees the workbook, so the size is read afterwards and `wb` is
    // not used again.
    const lxw_error e = workbook_close(wb);
    std::error_code ec;
    const auto size = std::filesystem::file_size(path, ec);
    // On an error file_size returns the largest value of its type, so `ec` is tested first and 0
    // is printed instead.
    check("libxlsxwriter", e == LXW_NO_ERROR && !ec && size > 1000, std::to_string(ec ? 0 : size) + " bytes");
    std::filesystem::remove(path, ec);
  }

  {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned len = 0;
    EVP_Digest("abc", 3, md, &len, EVP_sha256(), nullptr);
    // Turned into hex before the HMAC call, which overwrites the same buffer.
    const std::string sha = hex(md, len);
    HMAC(EVP_sha256(), "Jefe", 4, reinterpret_cast<const unsigned char*>("what do ya want for nothing?"), 28,
         md, &len);
    const std::string mac = hex(md, len);
    check("OpenSSL SHA-256 and HMAC",
          sha == "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad" &&
              mac == "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
          sha.substr(0, 16) + " " + mac.substr(0, 16));
  }

  {
    // One request passes through three libraries: the JSON object is dumped as text, mustache
    // escapes its quotes as &quot; because of the double braces, and the server sends the page.
    httplib::Server svr;
    svr.Get("/hi", [](const httplib::Request&, httplib::Response& res) {
      nlohmann::json j = {{"n", 3}};
      kainjow::mustache::mustache page("<p>{{x}}</p>");
      kainjow::mustache::data d;
      d.set("x", j.dump());
      res.set_content(page.render(d), "text/html");
    });
    // The system picks a free port. Binding before the thread starts gives the client a port
    // number to connect to.
    const int port = svr.bind_to_any_port("127.0.0.1");
    std::thread t([&] { svr.listen_after_bind(); });
    httplib::Client cli("127.0.0.1", port);
    auto r = cli.Get("/hi");
    // A failed request gives an empty result, which must not be dereferenced; "no answer" then
    // fails the comparison.
    const std::string body = r ? r->body : "no answer";
    // listen_after_bind blocks its thread until the server is stopped, so joining first would
    // hang.
    svr.stop();
    t.join();
    check("cpp-httplib on loopback, nlohmann-json, mustache", body == "<p>{&quot;n&quot;:3}</p>", body);
  }
  return failures == 0 ? 0 : 1;
}
