#include "app/shell/templates.hpp"

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fixtures/temp_run_dir.hpp"

namespace kav::shell {
namespace {

TEST(TemplatesTest, ValuesAreEscapedAndJsonTypesMapOntoMustache) {
  const nlohmann::json context = {
      {"name", "<b>A & B's \"x\"</b>"},
      {"missing", nullptr},
      {"zero", 0},
      {"count", 3},
      {"big", 18446744073709551615ull},
      {"ratio", 2.5},
      {"whole", 125.0},
      {"empty_text", ""},
      {"yes", true},
      {"no", false},
      {"rows", {{{"n", 1}}, {{"n", 2}}}},
      {"none", nlohmann::json::array()},
      {"nested", {{"inner", "deep"}}},
  };
  const std::string tmpl =
      "{{name}}|{{{name}}}|{{#missing}}M{{/missing}}{{^missing}}no-m{{/missing}}|{{zero}} {{count}} {{big}} "
      "{{ratio}} "
      "{{whole}}|{{#empty_text}}E{{/empty_text}}|{{#yes}}Y{{/yes}}{{#no}}N{{/no}}|{{#rows}}[{{n}}]{{/rows}}"
      "{{^none}}none{{/none}}|{{nested.inner}}|{{unknown}}.";
  EXPECT_EQ(render_template_text(tmpl, context),
            "&lt;b&gt;A &amp; B&apos;s &quot;x&quot;&lt;/b&gt;|<b>A & B's \"x\"</b>|no-m|0 3 "
            "18446744073709551615 2.5 "
            "125.0|E|Y|[1][2]none|deep|.");
}

TEST(TemplatesTest, NamesFoundAnywhereInTheTemplateReachIt) {
  // Only names some tag mentions go to the engine; one named inside a section, a dotted
  // path, a raw tag, or a template that changes its delimiters still finds its value.
  const nlohmann::json context = {{"rows", {{{"n", 1}}}},
                                  {"title", "T"},
                                  {"page", {{"id", "p"}}},
                                  {"raw", "<b>"},
                                  {"unused", {{"big", "never shown"}}}};
  EXPECT_EQ(
      render_template_text("{{#rows}}{{n}}{{title}}{{/rows}} {{ page.id }} {{{raw}}} {{& raw}}", context),
      "1T p <b> <b>");
  EXPECT_EQ(render_template_text("{{=<% %>=}}<% title %> <%#rows%><%n%><%/rows%>", context), "T 1");
}

TEST(TemplatesTest, HtmlEscapeMatchesTheEngine) {
  const std::string text = "<a href=\"x\">Tom & Jerry's</a> \xE2\x82\xB9 plain";
  EXPECT_EQ(html_escape(text), render_template_text("{{t}}", {{"t", text}}));
  std::string out = "kept:";
  append_html_escaped(out, "&");
  EXPECT_EQ(out, "kept:&amp;");
}

TEST(TemplatesTest, FiltersRewriteTheirRenderedSection) {
  // The filter sees its content rendered and escaped, also inside a list section and a file;
  // it hides a context value of its name; without filters the same tag is a plain section.
  std::vector<std::string> seen;
  const TemplateFilters filters = {{"wrap", [&seen](const std::string& rendered) {
                                      seen.push_back(rendered);
                                      return "[" + rendered + "]";
                                    }}};
  const nlohmann::json context = {{"text", "<i>"}, {"rows", {{{"n", 1}}, {{"n", 2}}}}, {"wrap", false}};
  const std::string tmpl = "{{#wrap}}{{text}}{{/wrap}}|{{#rows}}{{#wrap}}{{n}}{{/wrap}}{{/rows}}";
  EXPECT_EQ(render_template_text(tmpl, context, filters), "[&lt;i&gt;]|[1][2]");
  EXPECT_EQ(seen, (std::vector<std::string>{"&lt;i&gt;", "1", "2"}));
  EXPECT_EQ(render_template_text(tmpl, context), "|");

  kav::testing::TempRunDir dir;
  std::ofstream(dir.path() / "page.html") << "<p>{{#wrap}}{{text}}{{/wrap}}</p>";
  EXPECT_EQ(render_template_file(dir.path() / "page.html", context, filters), "<p>[&lt;i&gt;]</p>");
}

// Every bidirectional control becomes a visible mark and the text is isolated; characters
// around them (U+200D, U+202F, U+2065, U+206A, Arabic letters) stay, as do broken sequences.
TEST(TemplatesTest, ShownTextMarksBidiControlsAndIsolatesTheText) {
  struct Case {
    std::string in;
    std::string element;  // between <bdi> and </bdi>
  };
  const Case cases[] = {
      {"abc\u202Efdp.exe", "abc<span class=\"bidi-mark\">U+202E</span>fdp.exe"},
      {"\u202A\u202B\u202C\u202D",
       "<span class=\"bidi-mark\">U+202A</span><span class=\"bidi-mark\">U+202B</span>"
       "<span class=\"bidi-mark\">U+202C</span><span class=\"bidi-mark\">U+202D</span>"},
      {"\u2066x\u2067y\u2068z\u2069",
       "<span class=\"bidi-mark\">U+2066</span>x<span class=\"bidi-mark\">U+2067</span>"
       "y<span class=\"bidi-mark\">U+2068</span>z<span class=\"bidi-mark\">U+2069</span>"},
      {"\u200E<\u200F>\u061C&",
       "<span class=\"bidi-mark\">U+200E</span>&lt;<span class=\"bidi-mark\">U+200F</span>&gt;"
       "<span class=\"bidi-mark\">U+061C</span>&amp;"},
      {"\u200D\u202F\u2065\u206A\u0627\u0644", "\u200D\u202F\u2065\u206A\u0627\u0644"},
      {"'\"", "&apos;&quot;"},
      {"cut \xE2\x80", "cut \xE2\x80"},
      {"\xD8", "\xD8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_text(c.in), "<bdi>" + c.element + "</bdi>") << c.in;
    // A template section gets the value escaped already, and gives the same.
    EXPECT_EQ(shown_escaped_text(html_escape(c.in)), shown_text(c.in)) << c.in;
  }
  EXPECT_EQ(shown_text(""), "");
  EXPECT_EQ(shown_text("a\u202Eb<", TextPlace::kTitle), "\u2068a[U+202E]b&lt;\u2069");
  EXPECT_EQ(shown_escaped_text("a\u202Eb&lt;", TextPlace::kTitle), "\u2068a[U+202E]b&lt;\u2069");
  EXPECT_EQ(shown_text("a\u202Eb<", TextPlace::kOption), "a[U+202E]b&lt;");
  // A cell of its own: ASCII text bare, anything else isolated with its controls marked.
  EXPECT_EQ(shown_text("(12) Tab <5>", TextPlace::kCell), "(12) Tab &lt;5&gt;");
  EXPECT_EQ(shown_text("a\u202Eb", TextPlace::kCell), "<bdi>a<span class=\"bidi-mark\">U+202E</span>b</bdi>");
  EXPECT_EQ(shown_text("\u0627\u0644 12", TextPlace::kCell), "<bdi>\u0627\u0644 12</bdi>");
  EXPECT_EQ(shown_text("Caf\u00E9", TextPlace::kCell), "<bdi>Caf\u00E9</bdi>");
  EXPECT_EQ(shown_text("", TextPlace::kCell), "");
  EXPECT_EQ(shown_escaped_text("a\u202Eb&lt;", TextPlace::kOption), "a[U+202E]b&lt;");
  // An attribute value keeps the character as read, so that a form sends back what is stored.
  EXPECT_EQ(render_template_text("<input value=\"{{v}}\">", {{"v", "a\u202Eb"}}),
            "<input value=\"a\u202Eb\">");
}

TEST(TemplatesTest, MissingOrBrokenTemplatesThrow) {
  kav::testing::TempRunDir dir;
  EXPECT_THROW(render_template_file(dir.path() / "absent.html", {}), std::runtime_error);
  std::ofstream(dir.path() / "broken.html") << "{{#open}}never closed";
  EXPECT_THROW(render_template_file(dir.path() / "broken.html", {}), std::runtime_error);
  std::ofstream(dir.path() / "ok.html") << "<p>{{x}}</p>";
  EXPECT_EQ(render_template_file(dir.path() / "ok.html", {{"x", 1}}), "<p>1</p>");
}

TEST(TemplatesTest, ScriptJsonCannotCloseTheScriptBlock) {
  const nlohmann::json value = {{"t", "</script><script>alert(1)</script> & \xE2\x80\xA8\xE2\x80\xA9 <!--"}};
  const std::string out = script_json(value);
  EXPECT_EQ(out,
            "{\"t\":\"\\u003c/script\\u003e\\u003cscript\\u003ealert(1)\\u003c/script\\u003e \\u0026 "
            "\\u2028\\u2029 \\u003c!--\"}");
  EXPECT_EQ(nlohmann::json::parse(out), value);  // still the same JSON
  // Invalid UTF-8 does not make the page fail.
  EXPECT_NO_THROW(script_json(nlohmann::json("bad \xFF byte")));
}

}  // namespace
}  // namespace kav::shell
