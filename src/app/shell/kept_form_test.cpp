#include "app/shell/kept_form.hpp"

#include <regex>

#include <gtest/gtest.h>

#include "app/shell/messages.hpp"

namespace kav::shell {
namespace {

const std::string KEY = "0123456789abcdef0123456789abcdef";

TEST(KeptForm, RoundTripKeepsActionFieldsAndTheirOrder) {
  const KeptForm form{
      "/settings/budget-allocation",
      {{"budget_fy", "FY 2024-25"}, {"b", "\"><x> \xE2\x82\xB9 ;,="}, {"a", ""}, {"b", "again"}}};
  const std::string value = encode_kept_form(form, KEY);
  EXPECT_TRUE(std::regex_match(value, std::regex("[A-Za-z0-9_.-]+"))) << value;
  EXPECT_EQ(decode_kept_form(value, KEY), form);
  EXPECT_EQ(form.get("b"), "\"><x> \xE2\x82\xB9 ;,=");  // the first of a repeated name
  EXPECT_EQ(form.get("a"), "");
  EXPECT_EQ(form.get("c"), std::nullopt);
}

TEST(KeptForm, ForgedOrForeignValuesKeepNothing) {
  const std::string good = encode_kept_form({"/x", {{"a", "1"}}}, KEY);
  std::string changed = good;
  changed[0] = changed[0] == 'A' ? 'B' : 'A';
  EXPECT_EQ(decode_kept_form(changed, KEY), std::nullopt);
  EXPECT_EQ(decode_kept_form(good, "another key"), std::nullopt);
  EXPECT_EQ(decode_kept_form("", KEY), std::nullopt);
  EXPECT_EQ(decode_kept_form("no-dot", KEY), std::nullopt);
  // The messages' cookie is signed with the same key but is no form, and the other way round.
  EXPECT_EQ(decode_kept_form(encode_session_cookie({{"hello", "success"}}, KEY), KEY), std::nullopt);
  EXPECT_TRUE(decode_session_cookie(good, KEY).empty());
}

}  // namespace
}  // namespace kav::shell
