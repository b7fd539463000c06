// A hostile file never holds the reader: content that fans out through forms, patterns or
// glyphs ends at the time budget with a readable error; a file that needs too much memory fails
// readably while other documents on the same budget read on, and gives all its memory back;
// a document of 200,000 pages opens and reads any page.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixtures/pdf_writer.hpp"
#include "fixtures/temp_run_dir.hpp"
#include "fixtures/voucher_writer.hpp"
#include "pdf/document.hpp"

namespace kav::pdf {
namespace {

using kav::testing::PdfPage;
using kav::testing::VoucherSpec;

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    setenv(name, value, 1);
  }
  ~ScopedEnv() {
    if (old_)
      setenv(name_, old_->c_str(), 1);
    else
      unsetenv(name_);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

std::string voucher(int rows) {
  VoucherSpec layout;
  layout.rows = kav::testing::sample_item_rows(rows);
  return kav::testing::make_voucher_pdf(layout);
}

// The Error reading every page of `bytes` ends in, or nothing when all pages read.
std::optional<std::string> read_error(const std::string& bytes, const ReadLimits& limits = {}) {
  try {
    const Document doc = Document::open_memory(bytes, limits);
    for (int i = 0; i < doc.page_count(); ++i) doc.read_page(i);
  } catch (const Error& e) {
    return e.what();
  }
  return std::nullopt;
}

TEST(DocumentLimits, ContentThatFansOutEndsAtTheTimeBudget) {
  // Ten calls a level, ten levels: 10^10 form or pattern runs from a file of a few KB, which
  // would take hours. Tiling patterns run without MuPDF's cookie, Type 3 glyphs are run when
  // their font loads, outside our device.
  const ScopedEnv budget("KAV_PDF_TIME_BUDGET_MS", "300");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {{"forms", kav::testing::form_fan_out_pdf(10, 10)},
               {"tiling patterns", kav::testing::pattern_fan_out_pdf(10, 10)},
               {"Type 3 glyph", kav::testing::glyph_fan_out_pdf(10, 10)}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_LT(c.bytes.size(), 8000u);
    EXPECT_EQ(read_error(c.bytes), "reading the file took longer than 0.3 s");
  }
  // The same files a few levels deep read within the budget.
  EXPECT_EQ(read_error(kav::testing::form_fan_out_pdf(3, 10)), std::nullopt);
}

TEST(DocumentLimits, TheBudgetCanBeGivenWithTheLimits) {
  ReadLimits limits;
  limits.time_budget = std::chrono::milliseconds(50);
  EXPECT_EQ(read_error(kav::testing::form_fan_out_pdf(10, 10), limits),
            "reading the file took longer than 0.05 s");
}

TEST(DocumentLimits, EveryReadAfterTheDeadlineFails) {
  ReadLimits limits;
  limits.time_budget = std::chrono::milliseconds(500);
  const Document doc = Document::open_memory(voucher(80), limits);
  ASSERT_EQ(doc.page_count(), 2);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  for (int i = 0; i < 2; ++i) {
    try {
      doc.read_page(i);
      ADD_FAILURE() << "page " << i + 1 << " read after the deadline";
    } catch (const Error& e) {
      EXPECT_STREQ(e.what(), "reading the file took longer than 0.5 s");
    }
  }
  EXPECT_THROW(doc.read_geometry(0), Error);
  EXPECT_EQ(doc.damage(), "page 1 of 2 cannot be read; page 2 of 2 cannot be read");
}

TEST(DocumentLimits, ManyShortDeadlinesOnManyThreads) {
  // Deadlines passing while pages start and end: every read either completes or fails with
  // the time error.
  const std::string bytes = voucher(120);
  ::testing::internal::CaptureStderr();
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0), timed_out(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 25; ++round) {
        ReadLimits limits;
        limits.time_budget = std::chrono::milliseconds(1 + (t + round) % 6);
        if (const auto e = read_error(bytes, limits)) {
          if (e->find("reading the file took longer than") == 0)
            ++timed_out[t];
          else
            ++bad[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  for (int t = 0; t < 8; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
}

constexpr size_t kMiB = size_t{1} << 20;

TEST(DocumentLimits, AFileThatNeedsTooMuchMemoryFailsWhileOthersReadOn) {
  const std::string bomb = kav::testing::font_bomb_pdf(96 * kMiB);  // a font program of 96 MiB zeros
  ASSERT_LT(bomb.size(), kMiB);
  auto budget = std::make_shared<MemoryBudget>(32 * kMiB);
  ReadLimits limits;
  limits.memory = budget;
  {
    const Document good = Document::open_memory(voucher(80), limits);
    const Page first = good.read_page(0);
    {
      const Document bad = Document::open_memory(bomb, limits);
      for (int attempt = 0; attempt < 2; ++attempt) {
        try {
          bad.read_page(0);
          ADD_FAILURE() << "the font bomb read";
        } catch (const Error& e) {
          EXPECT_STREQ(e.what(), "the file needs more memory than the reader may use (32.0 MiB)");
        }
      }
      EXPECT_EQ(bad.damage(), "page 1 of 1 cannot be read");
      // The good document reads on beside the failed one.
      EXPECT_EQ(good.read_page(0).tables, first.tables);
      EXPECT_EQ(good.read_page(1).tables.size(), 1u);
    }
    EXPECT_FALSE(good.damage());
  }
  EXPECT_EQ(budget->used(), 0u);
  EXPECT_LE(budget->peak(), budget->limit());
  EXPECT_GT(budget->peak(), 16 * kMiB);  // the bomb really drew on it
  // With room enough the same file reads, its broken font program noted.
  ReadLimits roomy;
  roomy.memory = std::make_shared<MemoryBudget>(512 * kMiB);
  const Document doc = Document::open_memory(bomb, roomy);
  doc.read_page(0);
  EXPECT_EQ(doc.damage(), "the content of page 1 has errors");
}

TEST(DocumentLimits, FontBombsAndVouchersSideBySideOnOneBudget) {
  // Bombs always fail; vouchers read unless the bombs left no room at that moment. Nothing else.
  const std::string bomb = kav::testing::font_bomb_pdf(64 * kMiB), good = voucher(60);
  auto budget = std::make_shared<MemoryBudget>(48 * kMiB);
  ReadLimits limits;
  limits.memory = budget;
  const std::string no_room = "the file needs more memory than the reader may use (48.0 MiB)";
  std::vector<std::optional<std::string>> results(12);
  std::vector<std::thread> threads;
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = read_error(t % 2 ? bomb : good, limits); });
  for (auto& th : threads) th.join();
  for (size_t t = 0; t < results.size(); ++t) {
    SCOPED_TRACE(t % 2 ? "bomb" : "voucher");
    if (t % 2) {
      EXPECT_EQ(results[t], no_room);
    } else if (results[t]) {
      EXPECT_EQ(*results[t], no_room);
    }
  }
  EXPECT_EQ(budget->used(), 0u);
}

TEST(DocumentLimits, ClosedDocumentsGiveBackAllTheirMemory) {
  // Whatever became of the reading: read in full, damaged, repaired, refused.
  const std::string three = voucher(130);
  std::string repaired = three;
  repaired.replace(repaired.rfind("startxref") + 10, 1, "9");
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"three pages", three},
      {"cut", three.substr(0, three.size() * 6 / 10)},
      {"cross-reference broken", repaired},
      {"reportlab",
       kav::testing::read_file(kav::testing::source_dir() / "tests/fixtures/pdfs/reportlab_voucher.pdf")},
      {"LibreOffice",
       kav::testing::read_file(kav::testing::source_dir() / "tests/fixtures/pdfs/libreoffice_voucher.pdf")},
      {"not a PDF", "%PDF-1.4 nothing else"},
      {"forms", kav::testing::form_fan_out_pdf(3, 10)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ReadLimits limits;
    limits.memory = std::make_shared<MemoryBudget>(256 * kMiB);
    read_error(c.bytes, limits);
    EXPECT_GT(limits.memory->peak(), 0u);
    EXPECT_EQ(limits.memory->used(), 0u);
  }
}

TEST(DocumentLimits, TwoHundredThousandPagesOpenAndReadAnyPage) {
  const int kPages = 200'000;
  std::vector<PdfPage> pages(kPages);
  pages.back().text(72, 72, 12, "last");
  const Document doc = Document::open_memory(kav::testing::write_pdf(pages));
  ASSERT_EQ(doc.page_count(), kPages);
  EXPECT_EQ(doc.read_page(kPages - 1).text, "last");
  EXPECT_EQ(doc.read_page(0).text, "");
  EXPECT_EQ(doc.read_page(kPages / 2).number, kPages / 2 + 1);
  EXPECT_FALSE(doc.damage());
  EXPECT_FALSE(doc.was_repaired());
}

}  // namespace
}  // namespace kav::pdf
