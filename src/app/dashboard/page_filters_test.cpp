#include "app/dashboard/page_filters.hpp"

#include <gtest/gtest.h>

namespace kav::dashboard {
namespace {

TEST(PageFilters, InrFilterFormatsNumbersAndLeavesOtherTextEscaped) {
  const nlohmann::json context = {
      {"cost", "1234567.891"}, {"n", 100000}, {"text", "<i>n/a</i>"}, {"rows", {{{"cost", 5}}}}};
  EXPECT_EQ(
      shell::render_template_text("{{#inr}}{{cost}}{{/inr}} {{#inr}}{{n}}{{/inr}} {{#inr}}{{text}}{{/inr}} "
                                  "{{#rows}}{{#inr}}{{cost}}{{/inr}}{{/rows}}",
                                  context, page_filters()),
      "\xE2\x82\xB9"
      "12,34,567.89 \xE2\x82\xB9"
      "1,00,000.00 &lt;i&gt;n/a&lt;/i&gt; \xE2\x82\xB9"
      "5.00");
}

}  // namespace
}  // namespace kav::dashboard
