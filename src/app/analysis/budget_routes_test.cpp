// Saving the budget allocations, through the real application on a loopback port.
#include "app/analysis/budget_routes.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/analysis/analysis_test_support.hpp"
#include "app/analysis/budget.hpp"
#include "app/normalise/fiscal.hpp"
#include "app/shell/kept_form.hpp"
#include "app/shell/messages.hpp"
#include "app/storage/db.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::analysis {
namespace {

// Repeats the route's own text, which sits in an unnamed namespace there and cannot be shared, so
// a rewording has to be made in both places.
const std::string kInvalid = "Invalid budget amount. Please enter a valid positive number.";

// Each test posts forms over HTTP and then reads the settings table directly, so it sees what was
// stored and not only what the answer claims. The handler runs init_dynamic_schema before it
// checks an amount, and the tests read the table only after a post.
class BudgetRoute : public ::testing::Test {
 protected:
  // Members are built in declaration order, so run_ exists before current_path() is read here.
  // Declared the other way round, the server would be given the directory that was current before
  // the test's own one.
  BudgetRoute() : server_(testing::make_analysis_application(std::filesystem::current_path())) {}

  struct Answer {
    std::string location;
    std::vector<shell::Message> messages;
    std::optional<shell::KeptForm> kept;  // the form cookie, when the answer set one
  };

  Answer post(const httplib::Params& form) {
    auto res = server_.client().Post("/settings/budget-allocation", form);
    if (!res) {
      ADD_FAILURE() << "no answer";
      return {};
    }
    // A save and a refusal both redirect, so the status cannot tell them apart; the messages and
    // the kept form do. The check is not fatal because a fatal one needs a function returning
    // void.
    EXPECT_EQ(res->status, 302);
    Answer answer{res->get_header_value("Location"), server_.messages(res), std::nullopt};
    const std::string prefix = std::string(shell::FORM_COOKIE) + "=";
    for (const auto& [name, value] : res->headers) {
      // An answer can set several cookies under the same header name, so all headers are walked
      // and only the form cookie is taken.
      if (name != "Set-Cookie" || value.rfind(prefix, 0) != 0) continue;
      // The cookie's value runs from the end of the prefix to the first semicolon. Without a
      // semicolon the length comes out huge and substr stops at the end of the text.
      answer.kept = shell::decode_kept_form(value.substr(prefix.size(), value.find(';') - prefix.size()),
                                            server_.app().config().session_key);
      // A cookie that does not decode would otherwise look the same as no cookie at all.
      EXPECT_TRUE(answer.kept) << value;
    }
    return answer;
  }

  // Returns the whole table, so comparing the map also catches keys that should not have been
  // written.
  static std::map<std::string, std::string> settings() {
    std::map<std::string, std::string> out;
    for (const auto& row : storage::query("SELECT key, value FROM app_settings")) {
      out[row.text(0)] = row.text(1);
    }
    return out;
  }

  kav::testing::TempRunDir run_;  // first: the server's run directory
  kav::testing::AppServer server_;
};

// The fourteen keys are the eight amounts, four quarter sums and two copies of the year's total.
// The fields mix a missing one, an empty one, bare commas, an underscore and surrounding blanks,
// each of which must still give a number.
TEST_F(BudgetRoute, SavesFourteenPerYearKeysForAPastYear) {
  const auto answer = post({{"budget_fy", "fy 2024/2025"},
                            {"manual_budget_medicine_q1", "1,50,000"},
                            {"manual_budget_medicine_q2", "  2,500.75 "},
                            {"manual_budget_medicine_q3", ""},
                            {"manual_budget_surgical_q1", "1_000"},
                            {"manual_budget_surgical_q2", ",,"},
                            {"manual_budget_surgical_q3", "0.1"},
                            {"manual_budget_surgical_q4", "0.2"}});
  // manual_budget_medicine_q4 is missing: 0.0.
  // The header is sent as /?budget_fy=FY%202024-25; the client decodes Location.
  EXPECT_EQ(answer.location, "/?budget_fy=FY 2024-25#budget");
  ASSERT_EQ(answer.messages.size(), 1u);
  EXPECT_EQ(answer.messages[0],
            (shell::Message{"Budget allocations saved for FY 2024-25 (Medicine and Surgical by "
                            "quarter).",
                            "success"}));

  // The medicine quarters add up to 152500.75 and the surgical ones to 1000.3, which makes
  // 153501.05. The route adds in the order shown below, and another order could round the last
  // digits differently.
  const std::map<std::string, std::string> expected = {
      {"manual_budget_medicine_q1__FY_2024_25", "150000.0"},
      {"manual_budget_medicine_q2__FY_2024_25", "2500.75"},
      {"manual_budget_medicine_q3__FY_2024_25", "0.0"},
      {"manual_budget_medicine_q4__FY_2024_25", "0.0"},
      {"manual_budget_surgical_q1__FY_2024_25", "1000.0"},
      {"manual_budget_surgical_q2__FY_2024_25", "0.0"},
      {"manual_budget_surgical_q3__FY_2024_25", "0.1"},
      {"manual_budget_surgical_q4__FY_2024_25", "0.2"},
      {"manual_budget_allocated_q1__FY_2024_25", "151000.0"},
      {"manual_budget_allocated_q2__FY_2024_25", "2500.75"},
      {"manual_budget_allocated_q3__FY_2024_25", "0.1"},
      {"manual_budget_allocated_q4__FY_2024_25", "0.2"},
      // (((m1 + m2) + m3) + m4) + (((s1 + s2) + s3) + s4), as doubles
      {"manual_budget_allocated_fy__FY_2024_25", "153501.05"},
      {"manual_budget_allocated__FY_2024_25", "153501.05"},
  };
  // FY 2024-25 is not today's year on this clock: the un-suffixed keys stay unwritten.
  ASSERT_NE(normalise::current_fiscal_year(), "FY 2024-25");
  EXPECT_EQ(settings(), expected);
}

// Digits of other scripts are digits; the amount is kept as ASCII number text.
TEST_F(BudgetRoute, SavesAmountsWrittenInOtherScriptsAsAsciiNumberText) {
  // Only the digits change script; the comma and the point stay ASCII. The quarter sum 12500 +
  // 2500.75 shows that both were read as numbers and not just copied.
  post({{"budget_fy", "FY 2024-25"},
        {"manual_budget_medicine_q1", "\u0661\u0662\u0665\u0660\u0660"},            // Arabic-Indic 12500
        {"manual_budget_surgical_q1", "\u0968,\u096B\u0966\u0966.\u096D\u096B"}});  // Devanagari 2,500.75
  const auto saved = settings();
  EXPECT_EQ(saved.at("manual_budget_medicine_q1__FY_2024_25"), "12500.0");
  EXPECT_EQ(saved.at("manual_budget_surgical_q1__FY_2024_25"), "2500.75");
  EXPECT_EQ(saved.at("manual_budget_allocated_q1__FY_2024_25"), "15000.75");
}

TEST_F(BudgetRoute, CurrentYearAlsoWritesTheLegacyKeys) {
  const std::string today = normalise::current_fiscal_year();
  // A missing budget_fy means the current fiscal year; so does an unreadable one.
  for (const char* fy : {"", "2024"}) {
    // 1e13 is exactly LARGEST_AMOUNT and must pass, and it is stored written out in full. The
    // limit holds for each field, not for the sum, so the total of 10000000000025 is saved as
    // well.
    httplib::Params form = {{"manual_budget_medicine_q4", "1e13"}, {"manual_budget_surgical_q1", "25"}};
    if (*fy) form.emplace("budget_fy", fy);
    const auto answer = post(form);
    EXPECT_EQ(answer.location, "/?budget_fy=" + today + "#budget");
    const auto stored = settings();
    // Fourteen keys with the year suffix and the same fourteen without. The second pass writes
    // over the first one's rows, so the count stays at 28.
    EXPECT_EQ(stored.size(), 28u);
    const std::string suffix = "__" + fiscal_year_slug(today);
    const std::map<std::string, std::string> values = {
        {"manual_budget_medicine_q1", "0.0"},
        {"manual_budget_medicine_q4", "10000000000000.0"},
        {"manual_budget_surgical_q1", "25.0"},
        {"manual_budget_allocated_q1", "25.0"},
        {"manual_budget_allocated_q4", "10000000000000.0"},
        {"manual_budget_allocated_fy", "10000000000025.0"},
        {"manual_budget_allocated", "10000000000025.0"},
    };
    for (const auto& [base, value] : values) {
      EXPECT_EQ(stored.at(base), value) << base;
      EXPECT_EQ(stored.at(base + suffix), value) << base;
    }
  }
}

// The amount forms of a rupee figure as people write them.
TEST_F(BudgetRoute, SavesAmountsWithRupeeMarks) {
  const auto answer = post({{"budget_fy", "FY 2024-25"},
                            {"manual_budget_medicine_q1", "\u20B9 4,00,000"},
                            {"manual_budget_medicine_q2", "Rs. 400000"},
                            {"manual_budget_medicine_q3", "4,00,000/-"},
                            {"manual_budget_surgical_q1", "INR 2,500.50"}});
  EXPECT_EQ(answer.location, "/?budget_fy=FY 2024-25#budget");
  EXPECT_FALSE(answer.kept);
  const auto saved = settings();
  EXPECT_EQ(saved.at("manual_budget_medicine_q1__FY_2024_25"), "400000.0");
  EXPECT_EQ(saved.at("manual_budget_medicine_q2__FY_2024_25"), "400000.0");
  EXPECT_EQ(saved.at("manual_budget_medicine_q3__FY_2024_25"), "400000.0");
  EXPECT_EQ(saved.at("manual_budget_surgical_q1__FY_2024_25"), "2500.5");
  // Three times 400000 plus 2500.5; the four fields left out count as 0.
  EXPECT_EQ(saved.at("manual_budget_allocated_fy__FY_2024_25"), "1202500.5");
}

TEST_F(BudgetRoute, RefusesAnInvalidAmountAndSavesNothing) {
  // Each text fails for its own reason: a negative, no digits, overflow to infinity, a blank
  // inside, a finite value above the limit (the closest by 0.5), blanks left between commas, a
  // rupee sign with no amount, a trailing letter, and a currency sign that is not among those
  // removed.
  const char* bad[] = {
      "-5",   "abc",  "1e400",  "inf", "nan",       "12 000", "1e16", "1e308", "10000000000000.5",
      ",  ,", ", , ", "\u20B9", "Rs.", "4,00,000x", "$ 100"};
  // The first and the last of the eight fields, which covers both ends of the route's loop and
  // both halves of its labels.
  const char* fields[] = {"manual_budget_medicine_q1", "manual_budget_surgical_q4"};
  const char* labels[] = {"Medicine Q1", "Surgical Q4"};
  for (std::size_t f = 0; f < 2; ++f) {
    const char* field = fields[f];
    for (const char* value : bad) {
      SCOPED_TRACE(std::string(field) + " " + value);
      httplib::Params form = {{"budget_fy", "fy 2024/25"},
                              {"manual_budget_medicine_q1", "100"},
                              {"manual_budget_medicine_q2", "Rs 100"},
                              {"manual_budget_surgical_q4", "100"}};
      // Params is a multimap: without the erase, the bad value would join the 100 already there
      // instead of replacing it.
      form.erase(field);
      form.emplace(field, value);
      const auto answer = post(form);
      // Back at the budget section of the year being edited.
      EXPECT_EQ(answer.location, "/?budget_fy=FY 2024-25#budget");
      ASSERT_EQ(answer.messages.size(), 1u);
      EXPECT_EQ(
          answer.messages[0],
          (shell::Message{kInvalid + " " + labels[f] + ": \"" + value + "\" cannot be read.", "danger"}));
      // The other fields hold valid amounts, so an empty table shows that none was written before
      // the refusal. Nothing is cleared between rounds, so a stray write would also fail the later
      // ones.
      EXPECT_TRUE(settings().empty());
      // The form as typed, for the page to show again: a missing field as empty.
      ASSERT_TRUE(answer.kept);
      EXPECT_EQ(answer.kept->action, "/settings/budget-allocation");
      EXPECT_EQ(answer.kept->get("budget_fy"), "FY 2024-25");
      EXPECT_EQ(answer.kept->get(field), value);
      EXPECT_EQ(answer.kept->get("manual_budget_medicine_q2"), "Rs 100");
      EXPECT_EQ(answer.kept->get("manual_budget_surgical_q1"), "");
      // The year and all eight amounts, whether the form sent them or not.
      EXPECT_EQ(answer.kept->fields.size(), 9u);
    }
  }
}

TEST_F(BudgetRoute, NamesEveryRefusedFieldAndCutsALongText) {
  // 61 bytes, so the message shows the 1 and 39 of the x's, 40 bytes in all, and then the
  // ellipsis.
  const std::string long_text = "1" + std::string(60, 'x');
  const auto answer = post({{"budget_fy", "FY 2024-25"},
                            {"manual_budget_medicine_q2", "4,00,000x"},
                            {"manual_budget_surgical_q3", "<b>\"5\"</b>"},
                            {"manual_budget_surgical_q4", long_text}});
  ASSERT_EQ(answer.messages.size(), 1u);
  EXPECT_EQ(answer.messages[0].text,
            kInvalid +
                " Medicine Q2: \"4,00,000x\" cannot be read. Surgical Q3: \"<b>\"5\"</b>\""
                " cannot be read. Surgical Q4: \"" +
                long_text.substr(0, 40) + "\u2026\" cannot be read.");
  ASSERT_TRUE(answer.kept);
  EXPECT_EQ(answer.kept->get("manual_budget_surgical_q4"), long_text);  // the field itself is kept whole
  EXPECT_TRUE(settings().empty());

  // A form too large for a cookie is not kept; the message still tells what was refused.
  const auto huge =
      post({{"budget_fy", "FY 2024-25"}, {"manual_budget_medicine_q1", std::string(3000, 'x')}});
  EXPECT_FALSE(huge.kept);
  ASSERT_EQ(huge.messages.size(), 1u);
  EXPECT_EQ(huge.messages[0].text.rfind(kInvalid + " Medicine Q1: \"xxx", 0), 0u);
  EXPECT_TRUE(settings().empty());
}

// A write that fails part-way (here a trigger on the sixth key) leaves every amount of the
// year as it was, not some of the new ones.
TEST_F(BudgetRoute, AFailedSaveChangesNoAmount) {
  // This first save puts the rows in place, so that the second one updates them and sets off the
  // trigger, which fires on updates only.
  post({{"budget_fy", "FY 2024-25"},
        {"manual_budget_medicine_q1", "100"},
        {"manual_budget_surgical_q4", "200"}});
  const auto before = settings();
  ASSERT_EQ(before.size(), 14u);
  // The fifth key is the first surgical quarter, so five new values are written before this one
  // fails. In SQLite, ABORT undoes only the failing statement; the earlier five return to their
  // old values only if the save rolls back its transaction.
  storage::execute(
      "CREATE TRIGGER fail_one BEFORE UPDATE ON app_settings "
      "WHEN NEW.key = 'manual_budget_surgical_q2__FY_2024_25' BEGIN SELECT RAISE(ABORT, 'disk I/O'); END");
  // Posted directly because post() expects a redirect, and this answer is a server error.
  auto res = server_.client().Post("/settings/budget-allocation",
                                   httplib::Params{{"budget_fy", "FY 2024-25"},
                                                   {"manual_budget_medicine_q1", "111"},
                                                   {"manual_budget_surgical_q2", "222"},
                                                   {"manual_budget_surgical_q4", "333"}});
  ASSERT_TRUE(res);
  EXPECT_GE(res->status, 500);
  EXPECT_EQ(settings(), before);
}

TEST_F(BudgetRoute, GetIsNotAllowed) {
  // The path is mounted for POST alone, so the answer must be 405, not the 404 of an unknown path.
  auto res = server_.client().Get("/settings/budget-allocation");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 405);
}

}  // namespace
}  // namespace kav::analysis
