// Ingestion under hostile files: a folder run of 15 font bombs and 20 good vouchers (peak
// memory of the process and time; the readers share one memory budget), and a file of
// 200,000 empty pages read through the folder run (time). Prints figures only.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "app/ingest/ingest_test_support.hpp"
#include "app/ingest/ingestion_runs.hpp"
#include "app/ingest/run_outcomes.hpp"
#include "app/storage/schema.hpp"
#include "fixtures/pdf_writer.hpp"
#include "fixtures/process.hpp"
#include "pdf/memory_budget.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Empty pages written straight out: the fixture writer would hold 200,000 page objects.
std::string many_empty_pages(int pages) {
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  // Takes the offset before the number, so the first call writes "1 0 obj". The catalog must be
  // the first call and the page tree the second, because the references 1 0 R, 2 0 R and 3 + i are
  // fixed text.
  auto object = [&](const std::string& body) {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size()) + " 0 obj\n" + body + "\nendobj\n";
  };
  object("<< /Type /Catalog /Pages 2 0 R >>");
  std::string kids;
  // The longest reference here, "200002 0 R ", is 11 bytes, so 12 a page avoids regrowing the
  // string.
  kids.reserve(static_cast<std::size_t>(pages) * 12);
  for (int i = 0; i < pages; ++i) kids += std::to_string(3 + i) + " 0 R ";
  object("<< /Type /Pages /Count " + std::to_string(pages) + " /Kids [" + kids + "] >>");
  for (int i = 0; i < pages; ++i) object("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] >>");
  // Taken before the keyword is appended, since startxref must give the byte where "xref" begins.
  const std::size_t xref = out.size();
  // One entry more than there are objects: entry 0 heads the free list. 200,000 pages make 200,002
  // objects and a count of 200,003.
  out += "xref\n0 " + std::to_string(offsets.size() + 1) + "\n0000000000 65535 f \n";
  char line[32];
  for (std::size_t off : offsets) {
    // An entry must be exactly 20 bytes, as readers find entries by multiplication. Object 1
    // follows the 9-byte header, so its entry begins 0000000009.
    std::snprintf(line, sizeof line, "%010zu 00000 n \n", off);
    out += line;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return out;
}

double folder_run(const char* folder, kav::ingest::IngestResult& result) {
  const auto t0 = Clock::now();
  result = kav::ingest::ingest_pdf_folder(folder);
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main() {
  kav::testing::TempRunDir run;
  kav::storage::init_dynamic_schema();
  std::printf("memory budget of a run: %s\n",
              kav::pdf::readable_size(kav::pdf::default_memory_budget()).c_str());

  fs::create_directories("bombs");
  std::size_t bomb_bytes = 0;
  for (int i = 0; i < 15; ++i) {
    // 4 GiB of zeros each, each of another length so that no two files are the same bytes
    const std::string bomb =
        kav::testing::font_bomb_pdf((std::size_t{4} << 30) + static_cast<std::size_t>(i) * 4096);
    // The size on disk, not of the data it expands to; the last bomb's size is the one printed.
    bomb_bytes = bomb.size();
    kav::testing::write_file("bombs/bomb-" + std::to_string(i) + ".pdf", bomb);
  }
  for (int i = 0; i < 20; ++i)
    kav::ingest::test::write_voucher("bombs/voucher-" + std::to_string(i) + ".pdf", "IV/" + std::to_string(i),
                                     50);
  // VmHWM is a high-water mark, so this figure already includes the memory used to build the files
  // above.
  const long before = kav::testing::status_kb(0, "VmHWM");
  kav::ingest::IngestResult r;
  const double bombs_s = folder_run("bombs", r);
  int failed = 0, stored = 0;
  // Must be read before the second folder run, which would then be the latest.
  const std::optional<kav::ingest::RunOutcomes> outcomes = kav::ingest::latest_run_outcomes();
  for (const auto& f : outcomes->files) {
    // Adds 0 or 1; a file with another outcome is in neither count, so the two may sum to less
    // than 35.
    failed += f.outcome == kav::ingest::Outcome::failed;
    stored += f.outcome == kav::ingest::Outcome::stored;
  }
  std::printf(
      "15 font bombs (%.1f KB each, 4 GiB of font data) + 20 vouchers of 50 rows: %.2f s, %d stored, "
      "%d failed; peak memory of the process %.1f MB (%.1f MB before the run)\n",
      bomb_bytes / 1e3, bombs_s, stored, failed, kav::testing::status_kb(0, "VmHWM") / 1024.0,
      before / 1024.0);
  std::printf("  %s\n", r.message.c_str());

  fs::create_directories("pages");
  // Built and written before the clock starts, so only the folder run is timed.
  const std::string pages = many_empty_pages(200000);
  kav::testing::write_file("pages/many.pdf", pages);
  // Overwrites r, so the message of the first run has to be printed before this.
  const double pages_s = folder_run("pages", r);
  std::printf("200,000 empty pages (%.1f MB): read in %.2f s (%s)\n", pages.size() / 1e6, pages_s,
              r.message.c_str());
  return 0;
}
