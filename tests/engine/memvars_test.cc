/*
 * Exercises a registry of named, typed variables and arrays, together with the byte image that
 * save_mem makes of it and restore_mem reads back. Registry behaviour comes first: lookup ignoring
 * case, typed access, 1-based arrays and wildcard patterns. Image tests then check exact offsets,
 * round trips into a second registry, partial saves, and damaged input, which must raise one error
 * code and leave the registry untouched. The last tests carry the same bytes through a disk file,
 * with faults injected into the save, and through a memo. Hard-coded offsets follow from the
 * variables built in the tests, so changing such a value shifts them.
 */
#include "engine/memvars.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/fpt.h"

namespace fs = std::filesystem;
using xb::Type;
using xb::Value;
using xb::VarRegistry;

namespace {

// Binary mode keeps newline translation from altering the bytes being compared. A file that cannot
// be opened gives an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(VarRegistry, NamesIgnoreCaseAndKeepFirstSpelling) {
  VarRegistry r;
  EXPECT_EQ(r.type("ccfnas"), 'U');
  EXPECT_EQ(r.find("ccfnas"), nullptr);
  r.set("ccfNas", Value::Char("DATA_NAST\\"));
  r.set("CCFNAS", Value::Char("X\\"));
  EXPECT_TRUE(r.exists("ccfnas"));
  EXPECT_EQ(r.type("CcFnAs"), 'C');
  EXPECT_EQ(r.get("ccfnas").str, "X\\");
  EXPECT_EQ(r.names(), std::vector<std::string>{"ccfNas"});
  r.release("CCFnas");
  EXPECT_FALSE(r.exists("ccfnas"));
  try {
    // An unknown name is an error only for get; type answers 'U' and find answers nullptr.
    // ADD_FAILURE marks the test failed if get returns, and the catch can then check the exact
    // code, which EXPECT_THROW does not do.
    r.get("ccfnas");
    ADD_FAILURE();
  } catch (const xb::Error& e) {
    EXPECT_EQ(e.code(), xb::kErrVarNotFound);
  }
  // Releasing a name that does not exist must be a silent no-op; an exception here would fail the
  // test.
  r.release("never_there");
}

TEST(VarRegistry, TypedAccessorsFallBackOnOtherTypes) {
  VarRegistry r;
  r.set("txt", Value::Char("a"));
  r.set("num", Value::Number(201501));
  r.set("cur", Value::Currency(12345));
  r.set("flag", Value::Logical(true));
  r.set("day", Value::DateYmd(2015, 1, 31));
  EXPECT_EQ(r.get_str("txt"), "a");
  // A value of another type is not converted to text: the number 201501 yields the caller's
  // fallback.
  EXPECT_EQ(r.get_str("num", "fb"), "fb");
  EXPECT_EQ(r.get_num("num"), 201501);
  // Currency is held as an integer count of ten-thousandths, so 12345 reads as 1.2345. It is the
  // one non-number type here that get_num converts instead of falling back.
  EXPECT_DOUBLE_EQ(r.get_num("cur"), 1.2345);
  EXPECT_EQ(r.get_num("txt", -1), -1);
  EXPECT_TRUE(r.get_bool("flag"));
  EXPECT_TRUE(r.get_bool("missing", true));
  EXPECT_EQ(r.get_date("day"), xb::julian_from_ymd(2015, 1, 31));
  EXPECT_EQ(r.get_date("flag", 7), 7);
}

TEST(VarRegistry, Arrays) {
  VarRegistry r;
  r.set("aPrava", Value::Number(1));
  xb::VarArray& a = r.dimension("aprava", 3, 2);
  EXPECT_TRUE(r.is_array("APRAVA"));
  EXPECT_EQ(r.find("aprava"), nullptr);  // not a plain variable any more
  EXPECT_EQ(r.type("aprava"), 'L');      // first element, .F.
  EXPECT_EQ(a.size(), 6u);
  a.at(3, 2) = Value::Char("klic");
  a.at(1, 1) = Value::Number(5);
  EXPECT_EQ(r.type("aprava"), 'N');
  // Resizing keeps the elements in row order.
  r.dimension("aprava", 4, 2);
  // The array is looked up again by name, so the test does not rely on the reference a surviving
  // the resize. The added fourth row starts as .F.
  EXPECT_EQ(r.array("aprava")->at(3, 2).str, "klic");
  EXPECT_EQ(r.array("aprava")->at(4, 2), Value::Logical(false));
  // Subscripts start at 1 and the array is now 4 by 2, eight elements. Each axis is checked by
  // itself: (1, 3) fails although an element number 3 exists.
  for (auto [row, col] : {std::pair{0, 1}, {5, 1}, {1, 3}, {9, 0}, {0, 0}}) {
    SCOPED_TRACE(std::to_string(row) + "," + std::to_string(col));
    try {
      r.array("aprava")->at(row, col);
      ADD_FAILURE();
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrBadSubscript);
    }
  }
  // Elements are numbered row by row, so (3, 2) in two columns is (3 - 1) * 2 + 2 = 6.
  EXPECT_EQ(r.array("aprava")->at(6).str, "klic");  // one subscript: element number
  xb::VarArray& one = r.dimension("v", 2);
  EXPECT_NO_THROW(one.at(2));
  EXPECT_THROW(one.at(3), xb::Error);
  // An array made with one dimension still accepts a second subscript, provided it is 1.
  EXPECT_NO_THROW(one.at(2, 1));
  EXPECT_THROW(one.at(2, 2), xb::Error);
  EXPECT_THROW(r.dimension("big", 65001), xb::Error);
  EXPECT_THROW(r.dimension("big", 0), xb::Error);
  // The size limit applies to the product: 300 by 300 is 90000 elements, though neither dimension
  // is too large alone.
  EXPECT_THROW(r.dimension("big", 300, 300), xb::Error);
  r.set("v", Value::Char("plain again"));
  EXPECT_FALSE(r.is_array("v"));
}

TEST(VarRegistry, LikeSkeletons) {
  // An asterisk matches any run of characters, including none, and a question mark exactly one.
  // The underscore is an ordinary character, so uz_* does not match uzjmeno. Case is ignored.
  struct Case {
    const char* pat;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "anything", true},    {"ccf*", "ccfnas", true}, {"CCF*", "ccfEXP", true},
      {"ccf*", "xccf", false},    {"uz_*", "uz_jmeno", true}, {"uz_*", "uzjmeno", false},
      {"a?c", "abc", true},       {"a?c", "ac", false},       {"*nas", "ccfnas", true},
      {"c*f*s", "ccfnas", true},  {"c*f*x", "ccfnas", false}, {"", "", true},
      {"", "a", false},           {"**", "", true},
  };
  for (const auto& c : cases) EXPECT_EQ(xb::name_like(c.pat, c.name), c.match) << c.pat << " " << c.name;
  VarRegistry r;
  for (const char* n : {"ccfa", "ccfb", "uz_x", "other"}) r.set(n, Value::Logical(true));
  r.release_like("ccf*", true);  // all except ccf*
  EXPECT_EQ(r.names(), (std::vector<std::string>{"ccfa", "ccfb"}));
  r.release_like("CCF*");
  EXPECT_EQ(r.size(), 0u);
}

// The bytes of a small file, header by header.
TEST(MemFile, ByteLayout) {
  VarRegistry r;
  r.set("ccfcis", Value::Char("DATA\\"));
  r.set("ccfcfi", Value::Number(2, 0));
  r.set("iq_fa", Value::Logical(true));
  r.set("zal_dat", Value::DateYmd(2015, 1, 1));
  std::string b = xb::save_mem(r);
  ASSERT_EQ(b.size(), (32 + 8) + (32 + 6) + (32 + 1) + (32 + 8) + 1u);
  // Checks a header's name field and type byte. The type sits at offset 11, which leaves eleven
  // bytes for the name: ten characters and a closing NUL.
  auto hdr = [&](size_t at, const char* name, uint8_t type) {
    EXPECT_EQ(std::string(b.data() + at, std::strlen(name)), name);
    EXPECT_EQ(b[at + std::strlen(name)], '\0');
    EXPECT_EQ(uint8_t(b[at + 11]), type);
  };
  // In name order: CCFCFI, CCFCIS, IQ_FA, ZAL_DAT.
  hdr(0, "CCFCFI", 0xCE);
  EXPECT_EQ(uint8_t(b[16]), 20);
  EXPECT_EQ(uint8_t(b[17]), 0);
  double two = 2;
  EXPECT_EQ(std::memcmp(b.data() + 32, &two, 8), 0);  // little-endian IEEE double
  hdr(40, "CCFCIS", 0xC3);
  EXPECT_EQ(uint8_t(b[56]), 6);  // length with the closing NUL
  EXPECT_EQ(uint8_t(b[57]), 0);
  EXPECT_EQ(std::string(b.data() + 72, 6), std::string("DATA\\\0", 6));
  hdr(78, "IQ_FA", 0xCC);
  EXPECT_EQ(b[110], 1);
  hdr(111, "ZAL_DAT", 0xC4);
  double jd = 2457024;  // julian day of 1 January 2015
  EXPECT_EQ(std::memcmp(b.data() + 143, &jd, 8), 0);
  EXPECT_EQ(b.back(), '\x1A');
  // Files written without the high bit on the type read as well.
  std::string plain = b;
  // The type byte is a letter with the high bit set: 0xCE & 0x7F is 0x4E, 'N', and 0xC3 becomes
  // 0x43, 'C'. The four offsets are the header starts checked above.
  for (size_t at : {0u, 40u, 78u, 111u}) plain[at + 11] = char(uint8_t(plain[at + 11]) & 0x7F);
  VarRegistry back;
  EXPECT_EQ(xb::restore_mem(back, plain), 4);
  EXPECT_EQ(back.get("ccfcis").str, "DATA\\");
  EXPECT_EQ(back.get("zal_dat").i64, jd);
}

TEST(MemFile, RoundTripOfEveryType) {
  VarRegistry r;
  // More than 65535 bytes, so the length cannot fit in the two bytes that hold it for short text.
  std::string long_text(70000, 'x');
  long_text += "ž";
  r.set("txt", Value::Char("Příliš žluťoučký kůň"));
  r.set("empty", Value::Char(""));
  r.set("nul_in", Value::Char(std::string("a\0b", 3)));
  r.set("long", Value::Char(long_text));
  r.set("num", Value::Number(-1234.5678, 4));
  // The sum is not exactly 0.3 in binary, which makes it a good probe for digits lost on the way
  // through the image.
  r.set("computed", Value::Number(0.1 + 0.2));
  r.set("cur", Value::Currency(-99990001));
  r.set("yes", Value::Logical(true));
  r.set("no", Value::Logical(false));
  r.set("day", Value::DateYmd(1999, 12, 31));
  r.set("noday", Value::Date(0));
  // The time part is milliseconds since midnight: 13:14:15 is 47655000.
  r.set("stamp", Value::DateTime(xb::julian_from_ymd(2015, 1, 2), 13 * 3600000 + 14 * 60000 + 15000));
  r.set("nostamp", Value::DateTime(0, 0));
  r.set("nothing", Value::Null(Type::Char));
  r.set("obj", Value{Type::Object, false, "QB_PROC"});  // objects are not saved
  xb::VarArray& a = r.dimension("aParametrs", 3, 2);
  a.at(1, 1) = Value::Number(1);
  a.at(1, 2) = Value::Char("klíč");
  a.at(2, 1) = Value::DateYmd(2014, 12, 31);
  a.at(3, 2) = Value::Null(Type::Number);
  xb::VarArray& v = r.dimension("vec", 2);
  v.at(2) = Value::Char("druhý");

  VarRegistry back;
  back.set("keep", Value::Char("stays"));
  // The count returned is of variables restored, an array counting as one. The object is the one
  // left out, hence the minus 1.
  EXPECT_EQ(xb::restore_mem(back, xb::save_mem(r)), int(r.size()) - 1);
  EXPECT_EQ(back.get_str("keep"), "stays");
  EXPECT_FALSE(back.exists("obj"));
  for (const std::string& name : r.names()) {
    if (name == "obj") continue;
    SCOPED_TRACE(name);
    // ASSERT stops here if the name is missing, because the lookups below would otherwise throw or
    // hand back a null array.
    ASSERT_TRUE(back.exists(name));
    if (r.is_array(name)) {
      const xb::VarArray* x = r.array(name);
      const xb::VarArray* y = back.array(name);
      ASSERT_NE(y, nullptr);
      EXPECT_EQ(x->rows, y->rows);
      EXPECT_EQ(x->cols, y->cols);
      for (size_t i = 0; i < x->size(); ++i) EXPECT_EQ(x->items[i], y->items[i]) << i;
    } else {
      EXPECT_EQ(r.get(name), back.get(name));
      // The decimals are compared separately, so a loss shows up whether or not value equality
      // takes them into account.
      EXPECT_EQ(r.get(name).dec, back.get(name).dec);
    }
  }
}

TEST(MemFile, SubsetsAndRestoreModes) {
  VarRegistry r;
  r.set("ccfnas", Value::Char("A\\"));
  r.set("ccfEXP", Value::Char("EXP\\"));
  r.set("uz_cislo", Value::Number(3));
  r.set("iq_fa", Value::Logical(true));
  std::string ccf = xb::save_mem(r, "ccf*");
  std::string not_ccf = xb::save_mem(r, "ccf*", true);

  VarRegistry prog;
  prog.set("CCFNAS", Value::Char("DATA_NAST\\"));
  prog.set("ccfcis", Value::Char("DATA\\"));
  EXPECT_EQ(xb::restore_mem(prog, ccf), 2);
  EXPECT_EQ(prog.get_str("ccfnas"), "A\\");      // file wins
  EXPECT_EQ(prog.get_str("ccfcis"), "DATA\\");   // kept (additive)
  EXPECT_EQ(prog.get_str("ccfexp"), "EXP\\");    // added, under the upper-case name the file holds
  // The order ignores case. A plain byte comparison would put the upper-case names before ccfcis.
  EXPECT_EQ(prog.names(), (std::vector<std::string>{"ccfcis", "CCFEXP", "CCFNAS"}));
  EXPECT_FALSE(prog.exists("uz_cislo"));

  EXPECT_EQ(xb::restore_mem(prog, not_ccf, /*additive=*/false), 2);
  EXPECT_EQ(prog.names(), (std::vector<std::string>{"IQ_FA", "UZ_CISLO"}));
  // An image without variables still clears the registry when the restore is not additive.
  EXPECT_EQ(xb::restore_mem(prog, xb::save_mem(VarRegistry{}), false), 0);
  EXPECT_EQ(prog.size(), 0u);
}

TEST(MemFile, LongNamesAreCutToTen) {
  VarRegistry r;
  // The first ten characters, upper-cased, are LNOPRAVA_S; the remainder of the name is lost in
  // the image.
  r.set("lnoprava_struktur", Value::Number(1));
  VarRegistry back;
  xb::restore_mem(back, xb::save_mem(r));
  EXPECT_EQ(back.names(), std::vector<std::string>{"LNOPRAVA_S"});
}

// Shared input for the damage and save tests. The offsets in DamagedBlocksChangeNothing depend on
// these exact names, types and text lengths.
VarRegistry sample() {
  VarRegistry r;
  r.set("ccfnas", Value::Char("DATA_NAST\\"));
  r.set("n", Value::Number(1.5, 1));
  xb::VarArray& a = r.dimension("aprava", 2, 2);
  a.at(1, 2) = Value::Char("k");
  return r;
}

TEST(MemFile, DamagedBlocksChangeNothing) {
  const std::string good = xb::save_mem(sample());
  // In name order: APRAVA at 0 (32 + 4 + four elements), CCFNAS, N.
  const size_t arr = 0, ccf = 169, num = 212;
  ASSERT_EQ(good.size(), 253u);
  // Overwrites bytes in place, so the image keeps its length and later headers stay where they
  // were. Patches containing NUL bytes must be passed with an explicit length, or they would end
  // at the first NUL.
  auto with = [&](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  std::string nested = good;
  // The first element's header starts at 36, after the array's own 32-byte header and four bytes
  // of dimensions, which puts its type byte at 47.
  nested[arr + 36 + 11] = char(0xC1);  // first element claims to be an array
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"cut in a header", good.substr(0, 20)},
      {"cut in an array", good.substr(0, 100)},
      {"cut in text", good.substr(0, ccf + 40)},
      {"cut in a number", good.substr(0, num + 36)},
      {"unknown type", with(ccf + 11, "\xDA")},
      {"text longer than the file", with(ccf + 16, "\xFF\xFF")},
      {"long text longer than the file", with(ccf + 11, std::string("\xC8\x00\xFF\xFF\xFF\x7F", 6))},
      {"huge array", with(arr + 32, std::string("\xE8\xFD\x02\x00", 4))},
      {"array past the end", with(arr + 32, std::string("\x10\x00\x10\x00", 4))},
      {"zero rows", with(arr + 32, std::string("\x00\x00\x02\x00", 4))},
      {"nested array", nested},
      {"no name", with(ccf, std::string(11, '\0'))},
      {"null of no type", with(num + 11, std::string("\xD8\x00\x00\x00\x00\x00\x00", 7))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    VarRegistry r;
    r.set("keep", Value::Number(7));
    try {
      // The restore is not additive, so success would drop "keep". Finding it still there
      // afterwards shows that the whole image is checked before the registry is cleared or
      // changed. The file name is passed only to be reported in the error.
      xb::restore_mem(r, c.bytes, false, "ICESTY.CFG");
      ADD_FAILURE() << "no error";
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrMemFileInvalid);
      EXPECT_EQ(e.file(), "ICESTY.CFG");
      EXPECT_GE(e.offset(), 0);
    }
    EXPECT_EQ(r.names(), std::vector<std::string>{"keep"});
  }
  // No end mark and garbage after it are both fine.
  VarRegistry r;
  EXPECT_EQ(xb::restore_mem(r, good.substr(0, good.size() - 1)), 3);
  EXPECT_EQ(xb::restore_mem(r, good + "garbage"), 3);
  EXPECT_EQ(xb::restore_mem(r, ""), 0);
}

TEST(MemFile, RandomDamageNeverCrashes) {
  const std::string good = xb::save_mem(sample());
  // A fixed seed makes every run produce the same damage, so a failure can be repeated.
  std::mt19937 rng(12345);
  for (int i = 0; i < 3000; ++i) {
    std::string b = good;
    int edits = 1 + int(rng() % 4);
    for (int k = 0; k < edits; ++k) b[rng() % b.size()] = char(rng());
    // Truncation comes after the edits, because the edits need a non-empty string for the modulus.
    // The new length runs from 0 to 252, so an empty image can occur too.
    if (rng() % 3 == 0) b.resize(rng() % b.size());
    VarRegistry r;
    try {
      // Damage may go unnoticed, for instance inside text, so a normal return is accepted. Any
      // exception other than xb::Error escapes and fails the test.
      xb::restore_mem(r, b);
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrMemFileInvalid);
    }
  }
}

// Gives each test its own temporary directory. Process id and test name in the path keep parallel
// runs apart.
class MemFileDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("memvars_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process id may have left behind, since the save
    // test counts the files here.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // An armed fault outlives the fixture object, so it is cleared here in case a test ends early
    // and would pass it on to the next.
    xb::io::clear_fault();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& n) const { return (dir_ / n).string(); }
  fs::path dir_;
};

TEST_F(MemFileDisk, SaveIsAllOrNothing) {
  const std::string p = path("ICESTY.CFG");
  VarRegistry old_vars;
  old_vars.set("ccfnas", Value::Char("OLD\\"));
  xb::save_mem_file(old_vars, p);
  const std::string old_bytes = slurp(p);
  VarRegistry new_vars = sample();
  // Fail each mutating call of the save in turn: the old file stays whole.
  for (int n = 1;; ++n) {
    SCOPED_TRACE(n);
    int64_t before = xb::io::mutating_calls();
    xb::io::inject_fault(n, xb::io::Fault::ShortWrite);
    bool failed = false;
    try {
      xb::save_mem_file(new_vars, p);
    } catch (const xb::Error&) {
      failed = true;
    }
    // Disarmed right after the save, so a fault that did not fire cannot hit a later call.
    xb::io::clear_fault();
    int files = 0;
    for (auto& e : fs::directory_iterator(dir_)) ++files, (void)e;
    EXPECT_EQ(files, 1) << "a temporary file was left behind";
    if (!failed) {
      // Guards against an empty test: a save that bypassed the counted calls would succeed at once
      // with no fault exercised.
      EXPECT_GT(xb::io::mutating_calls() - before, 2);
      break;
    }
    EXPECT_EQ(slurp(p), old_bytes);
  }
  VarRegistry back;
  EXPECT_EQ(xb::restore_mem_file(back, p), 3);
  EXPECT_EQ(back.get_str("ccfnas"), "DATA_NAST\\");
  try {
    xb::restore_mem_file(back, path("LOGIN.CFG"));
    ADD_FAILURE();
  } catch (const xb::Error& e) {
    EXPECT_EQ(e.code(), xb::kErrFileNotFound);
  }
}

// SAVE TO MEMO / RESTORE FROM MEMO: the same bytes inside a memo.
TEST_F(MemFileDisk, BlockInsideAMemo) {
  VarRegistry r;
  xb::VarArray& a = r.dimension("aPrava", 2, 2);
  a.at(1, 1) = Value::Number(1);
  a.at(1, 2) = Value::Char("");
  a.at(2, 1) = Value::Number(3);
  a.at(2, 2) = Value::Char("ÚČTO");
  auto memo = xb::FptFile::create(path("uzivatel.fpt"));
  // Without a wildcard the pattern selects just the one name. The block number returned by write
  // is what read_data needs to find the bytes again.
  uint32_t blk = memo.write(xb::save_mem(r, "aPrava"), xb::kMemoText);
  VarRegistry back;
  EXPECT_EQ(xb::restore_mem(back, memo.read_data(blk), true, memo.path()), 1);
  EXPECT_EQ(back.array("aprava")->at(2, 2).str, "ÚČTO");
}

}  // namespace
