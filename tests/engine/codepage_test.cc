/*
 * Pins the conversion between UTF-8 and the single-byte code pages 1250, 852, 895, 1252 and 437 in
 * both directions. A table of known characters fixes single mappings, and a pass over all 256 byte
 * values shows that each page gives back what it was given. The other tests cover characters a
 * page lacks, malformed UTF-8, mark bytes, appending, and fitting text to a width in characters.
 */
#include "engine/codepage.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CharCase {
  int cp;
  const char* utf8;
  // Unsigned, because a value such as 0xC8 does not fit a signed char and would be a narrowing
  // error inside the braces.
  unsigned char byte;
};

// Spot checks of each page, Czech letters above all.
const CharCase kChars[] = {
    {1250, "Č", 0xC8}, {1250, "ř", 0xF8}, {1250, "ů", 0xF9}, {1250, "Š", 0x8A},
    {1250, "ž", 0x9E}, {1250, "€", 0x80}, {1250, "§", 0xA7}, {1250, "ď", 0xEF},
    {852, "Č", 0xAC},  {852, "ř", 0xFD},  {852, "ů", 0x85},  {852, "Š", 0xE6},
    {852, "ž", 0xA7},  {852, "á", 0xA0},  {852, "║", 0xBA},
    {895, "Č", 0x80},  {895, "ř", 0xA9},  {895, "ů", 0x96},  {895, "Š", 0x9B},
    {895, "ž", 0x91},  {895, "á", 0xA0},  {895, "Ř", 0x9E},  {895, "§", 0xAD},
    {895, "ť", 0x9F},  {895, "Ů", 0xA6},  {895, "═", 0xCD},  {895, "ß", 0xE1},
    {1252, "é", 0xE9}, {1252, "ß", 0xDF}, {1252, "€", 0x80}, {1252, "Œ", 0x8C},
    {437, "ä", 0x84},  {437, "ß", 0xE1},  {437, "░", 0xB0},  {437, "¡", 0xAD},
};

TEST(Codepage, KnownCharacters) {
  for (const auto& c : kChars) {
    SCOPED_TRACE(std::to_string(c.cp) + " " + c.utf8);
    EXPECT_EQ(xb::from_utf8(c.utf8, c.cp), std::string(1, char(c.byte)));
    EXPECT_EQ(xb::to_utf8(std::string(1, char(c.byte)), c.cp), c.utf8);
  }
}

TEST(Codepage, EveryByteRoundTrips) {
  std::string all;
  // The string begins with a zero byte, so both conversions must go by length and not stop at a
  // terminator.
  for (int b = 0; b < 256; ++b) all.push_back(char(b));
  for (int cp : {1250, 852, 895, 1252, 437}) {
    SCOPED_TRACE(cp);
    std::string u = xb::to_utf8(all, cp);
    int lost = 0;
    EXPECT_EQ(xb::from_utf8(u, cp, &lost), all);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(xb::encoded_length(u), 256u);
  }
}

TEST(Codepage, PangramInCzechPages) {
  const std::string text = "Příliš žluťoučký kůň úpěl ďábelské ódy";
  for (int cp : {1250, 852, 895}) {
    int lost = 0;
    std::string b = xb::from_utf8(text, cp, &lost);
    EXPECT_EQ(lost, 0) << cp;
    EXPECT_EQ(b.size(), xb::encoded_length(text));
    EXPECT_EQ(xb::to_utf8(b, cp), text) << cp;
  }
  // 1252 lacks most Czech letters.
  int lost = 0;
  // 1252 does have í (0xED) and š (0x9A), so only ř is replaced and counted.
  EXPECT_EQ(xb::from_utf8("Příliš", 1252, &lost), "P?\xEDli\x9A");
  EXPECT_EQ(lost, 1);
}

TEST(Codepage, MissingAndInvalidBecomeQuestionMarks) {
  struct Case {
    const char* in;
    int cp;
    const char* out;
    int lost;
  } cases[] = {
      {"a€b", 852, "a?b", 1},                 // page lacks the euro
      {"x\xF0\x9F\x98\x80y", 1250, "x?y", 1},   // outside the BMP
      {"\xC3", 1250, "?", 1},                   // truncated sequence
      {"\xC3\xA1\xFF\x80", 1250, "\xE1??", 2},  // stray bytes, one each
      {"\xC0\xAF", 1250, "??", 2},              // overlong form
      {"\xED\xA0\x80", 1250, "???", 3},         // surrogate
      {"plain ascii", 895, "plain ascii", 0},
      {"", 1250, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    int lost = 5;
    EXPECT_EQ(xb::from_utf8(c.in, c.cp, &lost), c.out);
    EXPECT_EQ(lost, 5 + c.lost);  // added, not assigned
    // The length is asked without a page, yet it must match the output: a rejected byte still
    // costs one '?', so the surrogate row gives 3.
    EXPECT_EQ(xb::encoded_length(c.in), std::string(c.out).size());
  }
}

TEST(Codepage, Marks) {
  struct Case {
    uint8_t mark;
    int cp;
  } cases[] = {{0xC8, 1250}, {0x64, 852}, {0x68, 895}, {0x03, 1252}, {0x01, 437}, {0x00, 1250}, {0x57, 1250}};
  for (const auto& c : cases) EXPECT_EQ(xb::codepage_from_mark(c.mark), c.cp) << int(c.mark);
  for (int cp : {1250, 852, 895, 1252, 437}) {
    EXPECT_TRUE(xb::codepage_supported(cp));
    // Checked from page to mark and back only, since 0xC8, 0x57 and 0x00 all read as 1250 and
    // cannot each be returned.
    EXPECT_EQ(xb::codepage_from_mark(xb::mark_from_codepage(cp)), cp);
  }
  EXPECT_FALSE(xb::codepage_supported(866));
}

TEST(Codepage, AppendKeepsPrefix) {
  std::string out = "ab";
  xb::append_utf8(out, "\xE8", 1250);
  EXPECT_EQ(out, "abč");
  std::string raw = "x";
  // The result counts replaced characters, not bytes added: č becomes 0x87, € becomes '?', so it
  // is 1.
  EXPECT_EQ(xb::append_codepage(raw, "č€", 895), 1);
  EXPECT_EQ(raw, "x\x87?");
}

}  // namespace

// Cut or padded to a number of characters, never inside one.
TEST(Codepage, FitChars) {
  struct Case {
    const char* in;
    // Counts characters, not bytes: "žluť" has four characters in six bytes, so a width of 6 still
    // adds two spaces.
    size_t n;
    const char* out;
  } cases[] = {
      {"", 3, "   "},
      {"ab", 4, "ab  "},
      {"žluť", 2, "žl"},
      {"žluť", 6, "žluť  "},
      {"a€b", 2, "a€"},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(xb::fit_chars(c.in, c.n), c.out) << c.in << " " << c.n;
}
