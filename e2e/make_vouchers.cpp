// Writes the two issue vouchers that the browser tests upload: one for drugs (Q2) and one for
// surgical items (Q3) of the same fiscal year, with a medicine that both of them issue. Into a
// second folder, when given, the vouchers of the check-page tests: one over two pages with a
// note row and a totals row that agrees with its rows, and one whose totals row does not.
// Into a third folder, when given, the vouchers of the row-table tests: three vouchers of many
// pages with 1,037 item rows in all (400, 400 and 237), costs of a thousand rupees and more
// written with grouping commas.
// Usage: kav_make_vouchers <output folder> [<check voucher folder> [<row voucher folder>]]
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "fixtures/voucher_writer.hpp"

namespace {

bool write_file(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 4) {
    std::cerr << "usage: kav_make_vouchers <output folder> [<check voucher folder> [<row voucher folder>]]\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);

  kav::testing::VoucherSpec drugs;
  drugs.heading_lines = {"District Hospital Medical Store - Issue Voucher",
                         "Issue No: IV/201/2024  Issue Date: 15-07-2024", "Budget Head: Drugs and Medicines"};
  drugs.rows = {
      {"1", "Paracetamol 500 mg Tab", "PCM2401", "Medi Supplies", "01-01-2024", "31-12-2026", "500", "1.20",
       "600.00"},
      {"2", "Amoxicillin 250 mg Cap", "AMX2402", "Care Pharma", "05-02-2024", "04-02-2026", "200", "3.50",
       "700.00"},
      {"3", "Metformin 500 mg Tab", "MET2403", "Care Pharma", "10-03-2024", "09-03-2027", "300", "2.00",
       "600.00"},
      {"4", "Cetirizine 10 mg Tab", "CTZ2404", "Unity Traders", "12-01-2024", "11-01-2026", "150", "1.00",
       "150.00"},
  };

  kav::testing::VoucherSpec surgical;
  surgical.heading_lines = {"District Hospital Medical Store - Issue Voucher",
                            "Issue No: IV/305/2024  Issue Date: 20-11-2024", "Budget Head: Surgical Items"};
  surgical.rows = {
      {"1", "Surgical Gloves 7.5", "GLV2411", "City Surgicals", "01-06-2024", "31-05-2027", "100", "12.50",
       "1250.00"},
      {"2", "Disposable Syringe 5 ml", "SYR2412", "City Surgicals", "15-07-2024", "14-07-2027", "400", "2.25",
       "900.00"},
      {"3", "Gauze Bandage 10 cm", "GZB2413", "Unity Traders", "01-08-2024", "31-07-2026", "250", "4.00",
       "1000.00"},
      {"4", "IV Cannula 20G", "IVC2414", "Medi Supplies", "20-05-2024", "19-05-2027", "80", "15.00",
       "1200.00"},
      {"5", "Paracetamol 500 mg Tab", "PCM2415", "Medi Supplies", "01-02-2024", "31-01-2027", "100", "1.20",
       "120.00"},
  };

  if (!write_file(dir / "voucher-drugs-q2.pdf", kav::testing::make_voucher_pdf(drugs)) ||
      !write_file(dir / "voucher-surgical-q3.pdf", kav::testing::make_voucher_pdf(surgical))) {
    std::cerr << "cannot write the vouchers into " << dir << "\n";
    return 1;
  }
  if (argc >= 3) {
    const std::filesystem::path check_dir = argv[2];
    std::filesystem::create_directories(check_dir);
    kav::testing::VoucherSpec two_pages;
    two_pages.heading_lines = {"District Hospital Medical Store - Issue Voucher",
                               "Issue No: IV/410/2024  Issue Date: 05-08-2024",
                               "Budget Head: Drugs and Medicines"};
    two_pages.rows = {
        {"1", "Omeprazole 20 mg Cap", "OMP2401", "Care Pharma", "01-03-2024", "28-02-2026", "100", "2.00",
         "200.00"},
        {"2", "Ringer Lactate 500 ml", "RL2402", "Medi Supplies", "01-04-2024", "31-03-2026", "40", "25.00",
         "1000.00"},
        {"3", "Povidone Iodine 100 ml", "PVI2403", "Unity Traders", "01-05-2024", "30-04-2026", "20", "45.00",
         "900.00"},
        {"4", "Cotton Roll 500 g", "CTN2404", "City Surgicals", "01-02-2024", "31-01-2027", "30", "60.00",
         "1800.00"},
        {"", "Received the above items in good condition", "", "", "", "", "", "", ""},
        {"", "Total", "", "", "", "", "", "", "3,900.00"},
    };
    two_pages.rows_per_page = 3;
    two_pages.repeat_header = true;
    kav::testing::VoucherSpec total_off = two_pages;
    total_off.heading_lines[1] = "Issue No: IV/411/2024  Issue Date: 06-08-2024";
    total_off.rows.back().back() = "4,100.00";
    if (!write_file(check_dir / "voucher-check-two-pages.pdf", kav::testing::make_voucher_pdf(two_pages)) ||
        !write_file(check_dir / "voucher-check-total-off.pdf", kav::testing::make_voucher_pdf(total_off))) {
      std::cerr << "cannot write the check vouchers into " << check_dir << "\n";
      return 1;
    }
  }
  if (argc == 4) {
    const std::filesystem::path rows_dir = argv[3];
    std::filesystem::create_directories(rows_dir);
    struct Part {
      const char* file;
      const char* heading;
      int first, count;
    };
    const Part parts[] = {
        {"rows-a.pdf", "Issue No: IV/501/2024  Issue Date: 10-06-2024", 1, 400},
        {"rows-b.pdf", "Issue No: IV/502/2024  Issue Date: 12-09-2024", 401, 400},
        {"rows-c.pdf", "Issue No: IV/503/2025  Issue Date: 20-01-2025", 801, 237},
    };
    for (const Part& part : parts) {
      kav::testing::VoucherSpec many;
      many.heading_lines = {"District Hospital Medical Store - Issue Voucher", part.heading,
                            "Budget Head: Drugs and Medicines"};
      many.rows = kav::testing::sample_item_rows(part.count, part.first);
      // Costs of four digits as vouchers often print them: "1,234.50".
      for (auto& row : many.rows) {
        std::string& cost = row.back();
        if (cost.find('.') == 4) cost.insert(1, ",");
      }
      many.repeat_header = true;
      if (!write_file(rows_dir / part.file, kav::testing::make_voucher_pdf(many))) {
        std::cerr << "cannot write the row vouchers into " << rows_dir << "\n";
        return 1;
      }
    }
  }
  return 0;
}
