// The allocation form through the real application: a refused save comes back on the page of
// the year being edited with every field as typed, and a later load shows the saved amounts.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <httplib.h>

#include "app/analysis/budget_routes.hpp"
#include "app/dashboard/dashboard_test_support.hpp"
#include "app/shell/kept_form.hpp"
#include "app/shell/messages.hpp"
#include "app/shell/templates.hpp"
#include "app/storage/db.hpp"
#include "fixtures/app_server.hpp"
#include "fixtures/temp_run_dir.hpp"

namespace kav::dashboard {
namespace {

// Runs the dashboard and the allocation save route on a test server over a temporary run
// directory. Cookies are carried by hand from one answer to the next request, so each test decides
// what the browser remembers.
class BudgetForm : public ::testing::Test {
 protected:
  BudgetForm()
      : server_(kav::testing::make_test_application(run_.path(), [](shell::Application& app) {
          testing::mount_dashboard(app);
          app.post(analysis::BUDGET_ALLOCATION_PATH, analysis::save_budget_allocation);
        })) {}

  // The cookies an answer sets, as a browser sends them back ("a=1; b=2"); a cookie the
  // answer clears is left out.
  static std::string cookies_set_by(const httplib::Result& res) {
    std::string out;
    for (const auto& [name, value] : res->headers) {
      if (name != "Set-Cookie") continue;
      // Keeps name=value and drops attributes such as Path, which a browser does not send back.
      const std::string pair = value.substr(0, value.find(';'));
      // An empty value is how a cleared cookie shows up here.
      if (pair.back() == '=') continue;
      out += (out.empty() ? "" : "; ") + pair;
    }
    return out;
  }

  static std::size_t stored_settings() {
    return static_cast<std::size_t>(storage::query("SELECT COUNT(*) FROM app_settings")[0].integer(0));
  }

  // Builds the end of an input tag exactly as the page prints it, attribute order included, so a
  // change to that markup in the template has to be made here too. The closing bracket is part of
  // the text: a field expected to be accepted does not match if aria-invalid follows its label.
  static std::string input_html(const std::string& name, const std::string& value, const std::string& label,
                                bool refused) {
    return "name=\"" + name + "\" value=\"" + shell::html_escape(value) + "\" aria-label=\"" + label + "\"" +
           (refused ? " aria-invalid=\"true\">" : ">");
  }

  // Declared before server_, which is built from its path and must be gone before the directory
  // is.
  kav::testing::TempRunDir run_;
  kav::testing::AppServer server_;
};

TEST_F(BudgetForm, ARefusedSaveShowsEveryTypedValueOnceOnTheYearBeingEdited) {
  auto client = server_.client();
  ASSERT_EQ(client.Get("/")->status, 200);  // schema and settings of a first load
  // Counted after the first load, so that rows stored by that load are not taken for a result of
  // the refused save.
  const std::size_t settings_before = stored_settings();

  // Only the second and fifth values are unreadable. The others cover forms that are accepted,
  // such as a currency sign, blanks, an empty field and an exponent, and they must come back as
  // typed too, not as the number read from them.
  const std::vector<std::pair<std::string, std::string>> typed = {
      {"manual_budget_medicine_q1", "\u20B9 1,00,000"}, {"manual_budget_medicine_q2", "4,00,000x"},
      {"manual_budget_medicine_q3", "Rs. 5000"},        {"manual_budget_medicine_q4", " 7,500 "},
      {"manual_budget_surgical_q1", "\"><b>2</b>"},     {"manual_budget_surgical_q2", ""},
      {"manual_budget_surgical_q3", "300/-"},           {"manual_budget_surgical_q4", "1e3"},
  };
  httplib::Params form = {{"budget_fy", "FY 2023-24"}};
  for (const auto& field : typed) form.insert(field);
  auto posted = client.Post(analysis::BUDGET_ALLOCATION_PATH, form);
  ASSERT_TRUE(posted);
  ASSERT_EQ(posted->status, 302);
  EXPECT_EQ(posted->get_header_value("Location"), "/?budget_fy=FY 2023-24#budget");
  EXPECT_EQ(stored_settings(), settings_before);  // nothing written

  httplib::Headers browser = {{"Cookie", cookies_set_by(posted)}};
  auto page = client.Get("/?budget_fy=FY%202023-24", browser);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  const std::string& html = page->body;
  for (std::size_t i = 0; i < typed.size(); ++i) {
    const auto& [name, value] = typed[i];
    // The first four fields are medicine, the rest surgical: i = 5 gives "Surgical Q2".
    const std::string label =
        std::string(i < 4 ? "Medicine Q" : "Surgical Q") + static_cast<char>('1' + i % 4);
    // Positions in typed: Medicine Q2 and Surgical Q1.
    const bool refused = i == 1 || i == 4;
    EXPECT_NE(html.find(input_html(name, value, label, refused)), std::string::npos) << name;
  }
  EXPECT_EQ(html.find("<b>2</b>"), std::string::npos);  // escaped, never markup
  EXPECT_NE(html.find("Medicine Q2: &quot;4,00,000x&quot; cannot be read."), std::string::npos);
  // The first quote entity belongs to the message, the second is the quote that was typed.
  EXPECT_NE(html.find("Surgical Q1: &quot;&quot;&gt;&lt;b&gt;2&lt;/b&gt;&quot; cannot be read."),
            std::string::npos);
  EXPECT_NE(html.find("Not saved: Medicine Q2 and Surgical Q1 cannot be read."), std::string::npos);
  // The hidden field keeps the year, so sending the corrected form again saves to the same one.
  EXPECT_NE(html.find("<input type=\"hidden\" name=\"budget_fy\" value=\"FY 2023-24\">"), std::string::npos);
  EXPECT_NE(html.find("<details class=\"allocation\" open>"), std::string::npos);
  // The page takes the kept form: it clears the cookie, and a reload shows the saved amounts.
  bool cleared = false;
  for (const auto& [name, value] : page->headers) {
    // rfind from position 0 is a starts-with check; "=;" right after the name means an empty
    // value.
    if (name == "Set-Cookie" && value.rfind(std::string(shell::FORM_COOKIE) + "=;", 0) == 0) cleared = true;
  }
  EXPECT_TRUE(cleared);
  // Sent without cookies, as from a browser that has obeyed the clearing, so the page can only
  // show what is stored.
  auto reload = client.Get("/?budget_fy=FY%202023-24");
  ASSERT_TRUE(reload);
  // Nothing was saved for this quarter, so it shows 0.
  EXPECT_NE(reload->body.find(input_html("manual_budget_medicine_q2", "0", "Medicine Q2", false)),
            std::string::npos);
  EXPECT_EQ(reload->body.find("4,00,000x"), std::string::npos);
  EXPECT_EQ(reload->body.find("aria-invalid"), std::string::npos);
  EXPECT_EQ(reload->body.find("alloc-refused"), std::string::npos);
}

// A kept form of another year, or of another form, does not fill in this year's fields.
TEST_F(BudgetForm, AKeptFormOnlyFillsTheYearItWasTypedFor) {
  auto client = server_.client();
  auto posted =
      client.Post(analysis::BUDGET_ALLOCATION_PATH,
                  httplib::Params{{"budget_fy", "FY 2023-24"}, {"manual_budget_medicine_q1", "abc"}});
  ASSERT_TRUE(posted);
  // The cookie holds a form typed for FY 2023-24 while the page asks for FY 2022-23.
  auto page = client.Get("/?budget_fy=FY%202022-23", {{"Cookie", cookies_set_by(posted)}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("value=\"abc\""), std::string::npos);
  EXPECT_EQ(page->body.find("aria-invalid"), std::string::npos);

  // Encoded with the application's own session key, and with the year and field of the allocation
  // form, so that the action path is what sets it apart; the dashboard compares that path before
  // it uses a kept form.
  const std::string other = shell::encode_kept_form(
      {"/settings/institution", {{"budget_fy", "FY 2023-24"}, {"manual_budget_medicine_q1", "abc"}}},
      server_.app().config().session_key);
  page = client.Get("/?budget_fy=FY%202023-24", {{"Cookie", std::string(shell::FORM_COOKIE) + "=" + other}});
  ASSERT_TRUE(page);
  EXPECT_EQ(page->body.find("value=\"abc\""), std::string::npos);
}

TEST_F(BudgetForm, ASavedFormComesBackAtTheBudgetSectionWithoutAKeptForm) {
  auto client = server_.client();
  auto posted =
      client.Post(analysis::BUDGET_ALLOCATION_PATH,
                  httplib::Params{{"budget_fy", "FY 2023-24"}, {"manual_budget_medicine_q1", "Rs. 1,500/-"}});
  ASSERT_TRUE(posted);
  // A refused save redirects to the same place, so the missing form cookie below is what tells the
  // two apart.
  EXPECT_EQ(posted->get_header_value("Location"), "/?budget_fy=FY 2023-24#budget");
  EXPECT_EQ(cookies_set_by(posted).find(shell::FORM_COOKIE), std::string::npos);
  // Other cookies from the answer are still sent, as a browser would do.
  auto page = client.Get("/?budget_fy=FY%202023-24", {{"Cookie", cookies_set_by(posted)}});
  ASSERT_TRUE(page);
  // The field now shows the stored amount, 1500, and no longer the typed "Rs. 1,500/-".
  EXPECT_NE(page->body.find(input_html("manual_budget_medicine_q1", "1500", "Medicine Q1", false)),
            std::string::npos);
  EXPECT_EQ(page->body.find("alloc-refused"), std::string::npos);
}

}  // namespace
}  // namespace kav::dashboard
