/*
 * Renders small templates with the page's filters to check rupee amounts and the marking of
 * direction controls, both at the top level and inside a repeated section.
 */
#include "app/dashboard/page_filters.hpp"

#include <gtest/gtest.h>

namespace kav::dashboard {
namespace {

TEST(PageFilters, InrFilterFormatsNumbersAndLeavesOtherTextEscaped) {
  const nlohmann::json context = {
      {"cost", "1234567.891"}, {"n", 100000}, {"text", "<i>n/a</i>"}, {"rows", {{{"cost", 5}}}}};
  // The rupee sign's bytes stand in a literal of their own, because a hex escape would take the
  // digits after it as part of itself.
  EXPECT_EQ(
      shell::render_template_text("{{#inr}}{{cost}}{{/inr}} {{#inr}}{{n}}{{/inr}} {{#inr}}{{text}}{{/inr}} "
                                  "{{#rows}}{{#inr}}{{cost}}{{/inr}}{{/rows}}",
                                  context, page_filters()),
      "\xE2\x82\xB9"
      "12,34,567.89 \xE2\x82\xB9"
      "1,00,000.00 &lt;i&gt;n/a&lt;/i&gt; \xE2\x82\xB9"
      "5.00");
}

// The page's sections for stored texts: escaped by the template, then marked and isolated.
TEST(PageFilters, ShownSectionsMarkBidiControlsAndIsolate) {
  const nlohmann::json context = {{"name", "a\u202Eb<"}, {"rows", {{{"name", "x\u2066"}}}}};
  EXPECT_EQ(shell::render_template_text(
                "{{#shown}}{{name}}{{/shown}} {{#rows}}{{#shown}}{{name}}{{/shown}}{{/rows}}", context,
                page_filters()),
            "<bdi>a<span class=\"bidi-mark\">U+202E</span>b&lt;</bdi> <bdi>x<span "
            "class=\"bidi-mark\">U+2066</span></bdi>");
  // An option holds text only, so the mark is written in brackets and not as a span.
  EXPECT_EQ(
      shell::render_template_text("<option dir=\"auto\">{{#shown_option}}{{name}}{{/shown_option}}</option>",
                                  context, page_filters()),
      "<option dir=\"auto\">a[U+202E]b&lt;</option>");
  // A title cannot hold a bdi element either, so the characters U+2068 and U+2069 isolate the
  // text.
  EXPECT_EQ(shell::render_template_text("<title>{{#shown_title}}{{name}}{{/shown_title}}</title>", context,
                                        page_filters()),
            "<title>\u2068a[U+202E]b&lt;\u2069</title>");
}

}  // namespace
}  // namespace kav::dashboard
