/*
 * Passes four messages through messages_by_section in one call and checks the HTML and the any
 * flag returned for each section, so that grouping, order, escaping and the fallbacks for an
 * unknown category or section are covered together.
 */
#include "app/dashboard/page_messages.hpp"

#include <gtest/gtest.h>

namespace kav::dashboard {
namespace {

TEST(PageMessages, EachMessageGoesToItsSectionInOrderAndEscaped) {
  const nlohmann::json places = messages_by_section({
      {"Budget saved <b>", "success", "budget"},
      {"New files read", "info", ""},
      {"Second for budget", "bogus-category", "budget"},
      {"Unknown place", "warning", "no-such-section"},
  });
  const std::string budget = places["budget"]["html"];
  EXPECT_EQ(places["budget"]["any"], true);
  EXPECT_TRUE(
      budget.starts_with("<ul class=\"messages\" aria-live=\"polite\"><li class=\"message success\""));
  EXPECT_TRUE(budget.ends_with("</li></ul>"));
  EXPECT_NE(budget.find("Budget saved &lt;b&gt;"), std::string::npos);
  EXPECT_EQ(budget.find("<b>"), std::string::npos);
  EXPECT_LT(budget.find("Budget saved"), budget.find("Second for budget"));
  EXPECT_NE(budget.find("message info"), std::string::npos);  // an unknown category shows as info
  const std::string top = places["top"]["html"];
  // An empty section name and one that matches no section both land in top, still in the order
  // given.
  EXPECT_LT(top.find("New files read"), top.find("Unknown place"));
  EXPECT_NE(top.find("message warning"), std::string::npos);
  // Sections without a message still get an entry of the same shape.
  for (const char* empty : {"ingest", "filters", "report", "files", "settings"})
    EXPECT_EQ(places[empty], (nlohmann::json{{"html", ""}, {"any", false}}));
}

}  // namespace
}  // namespace kav::dashboard
