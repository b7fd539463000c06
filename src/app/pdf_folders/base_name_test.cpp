/*
 * Checks which component is taken from names with either separator, and how stored names replace
 * bytes that are not text.
 */
#include "app/pdf_folders/base_name.hpp"

#include <gtest/gtest.h>

namespace kav::pdf_folders {
namespace {

TEST(BaseName, LastComponentOfEitherSeparator) {
  struct Case {
    std::string_view in;
    std::optional<std::string> out;
  };
  // A trailing blank belongs to the name and "..", unlike ".", counts as a component, so both come
  // back as they are.
  const Case cases[] = {
      {"IV-117.pdf", "IV-117.pdf"},
      {"/srv/in/IV-117.pdf", "IV-117.pdf"},
      {"C:\\Users\\me\\a b.pdf", "a b.pdf"},
      {"C:a.pdf", "a.pdf"},
      {"dir/sub\\x.pdf", "x.pdf"},
      {"dir/x.pdf/", "x.pdf"},
      {"dir/x.pdf/./", "x.pdf"},
      {"../../etc/passwd", "passwd"},
      {"a/..", ".."},
      {"x.pdf ", "x.pdf "},
      {"", std::nullopt},
      {".", std::nullopt},
      {"/", std::nullopt},
      {"\\\\", std::nullopt},
      {"./.", std::nullopt},
      {"C:", std::nullopt},
      {"C:\\", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(base_name(c.in), c.out) << c.in;
}

TEST(StoredName, AlwaysValidTextWithoutNul) {
  EXPECT_EQ(stored_name("a/b\xff.pdf"), "b\xEF\xBF\xBD.pdf");
  // The length is given because a plain literal would end at the NUL. The three bytes expected in
  // its place are U+FFFD in UTF-8.
  EXPECT_EQ(stored_name(std::string_view("x\0y.pdf", 7)), "x\xEF\xBF\xBDy.pdf");
  EXPECT_EQ(stored_name("dir/Übersicht.pdf"), "Übersicht.pdf");
  EXPECT_EQ(stored_name("/"), std::nullopt);
}

}  // namespace
}  // namespace kav::pdf_folders
