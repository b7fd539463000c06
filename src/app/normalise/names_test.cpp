/*
 * Checks that spelling variants of an item name share one key and that real differences survive.
 */
#include "app/normalise/names.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kav::normalise {
namespace {

TEST(MedicineFilterKey, Examples) {
  struct Case {
    std::string in, out;
  };
  // The first two rows must give the same key from different case and spacing. Full-width letters
  // become plain ones through NFKC, and the sharp s becomes "ss" through full case folding.
  const std::vector<Case> cases = {
      {"Paracetamol  500mg (Tab)", "paracetamol 500mg(tab)"},
      {"PARACETAMOL 500MG ( TAB )", "paracetamol 500mg(tab)"},
      {"Inj. Ceftriaxone \u2013 1 gm", "inj. ceftriaxone-1 gm"},
      {"Inj. Ceftriaxone\u2014 1 gm", "inj. ceftriaxone-1 gm"},
      {"Gauze , Roll [ 10 cm ]", "gauze,roll[10 cm]"},
      {"Amoxi\u200bcillin", "amoxicillin"},
      {"\uFEFFAmoxicillin\u200d", "amoxicillin"},
      {"\uFF21\uFF22\uFF23 Tablet", "abc tablet"},
      {"Stra\u00dfe\u00a0\u00a0Pflaster", "strasse pflaster"},
      {"  \t ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(normalized_medicine_filter_key(c.in), c.out) << c.in;
}

TEST(MedicineFilterKey, DifferentWordsOrDigitsStayDifferent) {
  EXPECT_NE(normalized_medicine_filter_key("Paracetamol 500mg"),
            normalized_medicine_filter_key("Paracetamol 650mg"));
  // A blank between two words is kept, since neither neighbour is a tight mark.
  EXPECT_NE(normalized_medicine_filter_key("Gauze Roll"), normalized_medicine_filter_key("GauzeRoll"));
}

}  // namespace
}  // namespace kav::normalise
