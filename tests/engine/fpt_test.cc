/*
 * Checks the memo file class against files from other programs, against its own output, and
 * against damaged bytes and failing writes. Memo pointers are taken from the table by a small
 * parser of its own, so reading a memo here does not depend on the engine's table code. The stored
 * samples are compared with text decoded from JSON lines, while the other tests build their files
 * in a temporary directory. Two tests run Python scripts to exchange tables in both directions,
 * and they need the dbf module installed.
 */
#include "engine/fpt.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "engine/codepage.h"
#include "engine/error.h"

namespace fs = std::filesystem;

namespace {

// Binary mode keeps line ends as they are. A file that cannot be opened gives an empty string and
// no error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void spit(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

// Goes through unsigned char because a plain char of 0x80 or more could be sign-extended and spoil
// the higher bytes. The caller must make sure that four bytes exist at the offset.
uint32_t le32(const std::string& s, size_t at) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s.data() + at);
  return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}

// Just enough of a table to find each record's memo pointer.
struct MiniDbf {
  struct Field {
    std::string name;
    char type;
    int len, offset;
  };
  std::string bytes;
  uint32_t records = 0;
  int header_len = 0, record_len = 0;
  std::vector<Field> fields;

  // The record count is at byte 4, the header length at 8 and the record length at 10, all lowest
  // byte first. Field descriptors of 32 bytes follow from byte 32.
  explicit MiniDbf(const std::string& path) : bytes(slurp(path)) {
    records = le32(bytes, 4);
    header_len = uint8_t(bytes[8]) | uint8_t(bytes[9]) << 8;
    record_len = uint8_t(bytes[10]) | uint8_t(bytes[11]) << 8;
    // Starts at 1 because byte 0 of a record is the deletion mark. Offsets are then summed from
    // the lengths: a C(5) field sits at 1 and the field after it at 6.
    int off = 1;
    for (size_t at = 32; at + 32 <= bytes.size() && bytes[at] != '\r'; at += 32) {
      Field f{std::string(bytes.c_str() + at), bytes[at + 11], uint8_t(bytes[at + 16]), off};
      off += f.len;
      fields.push_back(f);
    }
  }
  // rec counts from 0, unlike record numbers. A result of 0 means no memo; an unknown field also
  // gives 0, but records a test failure first.
  uint32_t memo_block(uint32_t rec, const std::string& field) const {
    for (const auto& f : fields) {
      if (f.name != field) continue;
      size_t at = size_t(header_len) + size_t(rec) * size_t(record_len) + size_t(f.offset);
      // A 4-byte pointer is binary; a wider one is decimal text, where blanks make strtoul return
      // 0, the same as no memo.
      if (f.len == 4) return le32(bytes, at);
      std::string digits = bytes.substr(at, size_t(f.len));
      return uint32_t(std::strtoul(digits.c_str(), nullptr, 10));
    }
    ADD_FAILURE() << "no field " << field;
    return 0;
  }
};

// The JSON string value of "key" in one line of an expected file.
std::string json_string(const std::string& line, const std::string& key) {
  size_t at = line.find("\"" + key + "\": ");
  // A marker instead of an empty string, so that a misspelt key cannot match an empty memo.
  if (at == std::string::npos) return "<missing>";
  // Skips the key, its two quotes, the colon and the space, which lands on the opening quote or on
  // null.
  at += key.size() + 4;
  if (line.compare(at, 4, "null") == 0) return "";
  std::string out;
  for (size_t i = at + 1; i < line.size() && line[i] != '"'; ++i) {
    if (line[i] != '\\') {
      out += line[i];
      continue;
    }
    char c = line[++i];
    switch (c) {
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        // i stands on the 'u'; adding 4 leaves it on the last hex digit and the loop's own step
        // moves past it.
        unsigned u = unsigned(std::stoul(line.substr(i + 1, 4), nullptr, 16));
        i += 4;
        if (u < 0x80) {
          out += char(u);
        } else if (u < 0x800) {
          out += char(0xC0 | (u >> 6));
          out += char(0x80 | (u & 0x3F));
        } else {
          out += char(0xE0 | (u >> 12));
          out += char(0x80 | ((u >> 6) & 0x3F));
          out += char(0x80 | (u & 0x3F));
        }
        break;
      }
      default: out += c;
    }
  }
  return out;
}

// Checks every record's memo against the expected file.
void check_fixture(const std::string& stem, const std::string& fpt, const std::string& field, int cp,
                   int expect_nonempty_at_least) {
  std::string dir = YM_FIXTURES_DIR;
  MiniDbf dbf(dir + "/" + stem + ".dbf");
  xb::FptFile memo = xb::FptFile::open(dir + "/" + fpt, xb::io::File::kReadOnly);
  std::ifstream exp(dir + "/" + stem + ".expected.jsonl");
  std::string line;
  int checked = 0, nonempty = 0;
  while (std::getline(exp, line)) {
    // The prefix with its colon and space is 10 characters long, so substr(10) below starts at the
    // number and stoul stops at the comma.
    if (line.rfind("{\"recno\"", 0) != 0) continue;
    uint32_t recno = uint32_t(std::stoul(line.substr(10)));
    xb::Memo m = memo.read(dbf.memo_block(recno - 1, field));
    std::string text = xb::to_utf8(m.data, cp);
    EXPECT_EQ(text, json_string(line, field)) << stem << " record " << recno;
    if (!text.empty()) {
      ++nonempty;
      // The type is checked just for memos with text, since an empty one may come from block 0,
      // where no memo is stored.
      EXPECT_EQ(m.type, xb::kMemoText);
    }
    ++checked;
  }
  // Catches an expected file that is cut short. The minimum below catches a run where both sides
  // come out empty.
  EXPECT_EQ(uint32_t(checked), dbf.records);
  EXPECT_GE(nonempty, expect_nonempty_at_least);
}

// The directory name holds the process id and the test name, so parallel runs do not share files.
// SetUp also clears remains of an earlier run.
class FptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() /
           ("fpt_test_" + std::to_string(::getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    // A test that stops early may leave a fault armed, which would then hit file calls of a later
    // test.
    xb::io::clear_fault();
    fs::remove_all(dir_);
  }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

// Returns 0 when the script ran and ended well. Python's error text is sent to standard output, so
// a failure shows up in the test log.
int run_python(const std::string& script_path) {
  std::string cmd = "/usr/bin/python3 " + script_path + " 2>&1";
  return std::system(cmd.c_str());
}

TEST(FptFixture, OtherEngineMultiBlockMemos) { check_fixture("xbase/KURSY", "xbase/KURSY.fpt", "POZN", 1250, 50); }

TEST(FptFixture, FamilyEngineMemos) {
  check_fixture("vfp/categories", "vfp/categories.fpt", "DESCRIPTIO", 1252, 8);
  check_fixture("vfp/suppliers", "vfp/suppliers.fpt", "HOMEPAGE", 1252, 0);
  // General fields are object memos in the same file.
  std::string dir = YM_FIXTURES_DIR;
  MiniDbf dbf(dir + "/vfp/categories.dbf");
  auto memo = xb::FptFile::open(dir + "/vfp/categories.fpt", xb::io::File::kReadOnly);
  // The size comes from the file's header; memo positions are block number times this size.
  EXPECT_EQ(memo.block_size(), 64u);
  xb::Memo pic = memo.read(dbf.memo_block(0, "PICTURE"));
  EXPECT_EQ(pic.type, xb::kMemoObject);
  EXPECT_GT(pic.data.size(), 1000u);
}

TEST_F(FptTest, BlockSizesWriteReadReplace) {
  for (uint32_t bs : {1u, 33u, 64u, 512u, 1024u}) {
    SCOPED_TRACE(bs);
    std::string p = path("m" + std::to_string(bs) + ".fpt");
    std::vector<std::pair<uint32_t, std::string>> memos;
    {
      auto m = xb::FptFile::create(p, bs);
      // The first free block lies past the 512-byte header, rounded up to whole blocks: 512 for
      // size 1, 544 / 33 = 16 for size 33, and 1 for size 1024.
      EXPECT_EQ(m.next_free() * uint64_t(bs), (512 + bs - 1) / bs * uint64_t(bs));
      // A memo has an 8-byte header, so with 64-byte blocks 56 bytes of data fill one block
      // exactly, 55 leave a byte spare and 57 need a second block.
      for (size_t len : {0ul, 1ul, 55ul, 56ul, 57ul, 700ul}) {
        std::string data(len, char('a' + len % 26));
        memos.emplace_back(m.write(data), data);
      }
      // Shrinking reuses the block; growing past the old blocks appends.
      uint32_t b = memos[4].first;
      EXPECT_EQ(m.replace(b, "short"), b);
      memos[4].second = "short";
      std::string big(3000, 'z');
      // memos[1] is the 1-byte memo. Even a 1024-byte block holds only 1016 bytes of data, so 3000
      // bytes must move for all the sizes tried.
      uint32_t nb = m.replace(memos[1].first, big);
      EXPECT_GT(nb, memos.back().first);
      memos[1] = {nb, big};
      // A replacement of exactly the old size stays put.
      std::string same(56, 'q');
      EXPECT_EQ(m.replace(memos[3].first, same), memos[3].first);
      memos[3].second = same;
      m.sync();
    }
    auto r = xb::FptFile::open(p, xb::io::File::kReadOnly);
    EXPECT_EQ(r.block_size(), bs);
    for (const auto& [blk, data] : memos) EXPECT_EQ(r.read_data(blk), data) << blk;
    // Block 0 means no memo, so reading it gives empty data and not an error.
    EXPECT_EQ(r.read(0).data, "");
    EXPECT_THROW(r.write("x"), xb::Error);
  }
}

// An open nobody else writes gathers its appends in memory and reads
// through a window: memos of every size read back right, in any order,
// before and after replaces and the flush, and from a fresh open.
TEST_F(FptTest, UnsharedOpenReadsAndWritesThroughMemory) {
  std::string p = path("unshared.fpt");
  xb::FptFile::create(p).close();
  auto m = xb::FptFile::open(p, xb::io::File::kReadWrite);
  m.set_sole_writer(true);
  m.set_unshared(true);
  std::vector<std::pair<uint32_t, std::string>> memos;
  for (size_t i = 0; i < 400; ++i) {
    // Five memos (i = 0, 97, 194, 291, 388) are over 70000 bytes; the others stay under 1500, for
    // instance i = 41 gives 1517 % 1500 = 17.
    size_t len = i % 97 == 0 ? 70000 + i : i * 37 % 1500;
    std::string data(len, char('a' + i % 26));
    // Puts zero bytes and bytes above 127 inside the data, so code that treats a memo as a C
    // string would fail here.
    if (!data.empty()) data[len / 2] = char(i);
    memos.emplace_back(m.write(data), data);
    // Reads an older memo between appends, at i = 7 memo 3, while later appends are still to come.
    if (i % 50 == 7) {
      EXPECT_EQ(m.read_data(memos[i / 2].first), memos[i / 2].second) << i;
    }
  }
  for (size_t i = 0; i < memos.size(); i += 3) {
    // Half the old data plus one byte is never longer than the old data here. The returned block
    // is kept all the same, and the stored text is changed last because both lines compute from
    // it.
    memos[i].first = m.replace(memos[i].first, memos[i].second.substr(0, memos[i].second.size() / 2) + "x");
    memos[i].second = memos[i].second.substr(0, memos[i].second.size() / 2) + "x";
  }
  for (size_t k = 0; k < memos.size(); ++k) {
    // 131 and 400 share no factor, so the jumps visit each memo exactly once, out of file order.
    const auto& [blk, data] = memos[(k * 131) % memos.size()];
    ASSERT_EQ(m.read_data(blk), data) << blk;
  }
  // Closed before the read-only opens below, which have to find the gathered appends in the file.
  m.close();
  auto r = xb::FptFile::open(p, xb::io::File::kReadOnly);
  r.set_unshared(true);
  for (size_t k = memos.size(); k-- > 0;) ASSERT_EQ(r.read_data(memos[k].first), memos[k].second) << k;
  auto plain = xb::FptFile::open(p, xb::io::File::kReadOnly);
  for (const auto& [blk, data] : memos) ASSERT_EQ(plain.read_data(blk), data) << blk;
}

TEST_F(FptTest, AppendNeverOverwritesWhenHeaderLags) {
  std::string p = path("lag.fpt");
  uint32_t first;
  {
    auto m = xb::FptFile::create(p);
    first = m.write("keep me");
  }
  // A header whose next-free pointer went back (e.g. lost on a crash).
  std::string bytes = slurp(p);
  // Byte 3 is the lowest byte of the next-free number, so the header now calls the block of "keep
  // me" free. This works while that number is below 256.
  bytes[3] = char(first);
  spit(p, bytes);
  auto m = xb::FptFile::open(p, xb::io::File::kReadWrite);
  uint32_t second = m.write("new");
  EXPECT_NE(second, first);
  EXPECT_EQ(m.read_data(first), "keep me");
  EXPECT_EQ(m.read_data(second), "new");
}

TEST_F(FptTest, BadFilesGiveError41) {
  // Both numbers are stored highest byte first: next free block in bytes 0 to 3, block size in
  // bytes 6 and 7.
  auto header = [](uint32_t next, uint16_t bs) {
    std::string h(512, '\0');
    h[0] = char(next >> 24), h[1] = char(next >> 16), h[2] = char(next >> 8), h[3] = char(next);
    h[6] = char(bs >> 8), h[7] = char(bs);
    return h;
  };
  // The length is passed apart from the data so that it can disagree with it.
  auto memo_at = [](uint32_t type, uint32_t len, const std::string& data) {
    std::string b(8, '\0');
    for (int i = 0; i < 4; ++i) b[size_t(i)] = char(type >> (24 - 8 * i)), b[size_t(4 + i)] = char(len >> (24 - 8 * i));
    return b + data;
  };
  // With 64-byte blocks the memo is at block 8, offset 512, and "abc" ends the file at 523. Block
  // 9 would start at 576, past that end, and a length of 4 would need 524 bytes. With block size
  // 1, block 513 starts one byte into the memo, so its length reads as 0x361 = 865.
  struct Case {
    const char* what;
    std::string file;
    uint32_t block;  // 0: the open itself must fail
  } cases[] = {
      {"empty file", "", 0},
      {"truncated header", header(8, 64).substr(0, 100), 0},
      {"block size 0", header(8, 0), 0},
      {"pointer past end", header(9, 64) + memo_at(1, 3, "abc"), 9},
      {"pointer far past end", header(9, 64) + memo_at(1, 3, "abc"), 0xFFFFFFFF},
      {"pointer into header", header(9, 64) + memo_at(1, 3, "abc"), 3},
      {"length past end", header(9, 64) + memo_at(1, 4, "abc"), 8},
      {"absurd length", header(9, 64) + memo_at(1, 0xFFFFFFF0u, "abc"), 8},
      {"header cut in block", header(9, 64) + memo_at(1, 3, "abc").substr(0, 5), 8},
      {"block size 1, past end", header(600, 1) + memo_at(1, 3, "abc"), 513},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string p = path("bad.fpt");
    spit(p, c.file);
    try {
      auto m = xb::FptFile::open(p, xb::io::File::kReadOnly);
      // Reached when the open went through, which is wrong for a case with block 0; the assertion
      // then ends the whole test.
      ASSERT_NE(c.block, 0u) << "open should have failed";
      m.read(c.block);
      ADD_FAILURE() << "no error";
    } catch (const xb::Error& e) {
      EXPECT_EQ(e.code(), xb::kErrMemoMissing);
      EXPECT_EQ(e.file(), p);
      // The non-zero blocks in the table are all above 1, so this covers the failing reads; a
      // failed open is not asked for an offset.
      if (c.block > 1) {
        EXPECT_GT(e.offset(), 0);
      }
    }
  }
  EXPECT_THROW(xb::FptFile::open(path("missing.fpt"), xb::io::File::kReadOnly), xb::Error);
  // The fine file of the table reads.
  spit(path("ok.fpt"), header(9, 64) + memo_at(1, 3, "abc"));
  // The same bytes as in several cases above, undamaged, which shows that those fail because of
  // their damage and not because of the helpers.
  EXPECT_EQ(xb::FptFile::open(path("ok.fpt"), xb::io::File::kReadOnly).read_data(8), "abc");
}

TEST_F(FptTest, FailedAppendLeavesEarlierMemos) {
  std::string p = path("fault.fpt");
  auto m = xb::FptFile::create(p);
  uint32_t a = m.write("first");
  for (auto kind : {xb::io::Fault::DiskFull, xb::io::Fault::ShortWrite, xb::io::Fault::IoError}) {
    // Makes the next counted file call fail, so the append breaks at its first one. The same open
    // file then has to go on working.
    xb::io::inject_fault(1, kind);
    EXPECT_THROW(m.write(std::string(200, 'x')), xb::Error);
    xb::io::clear_fault();
  }
  uint32_t b = m.write("second");
  // m is still open and was not synced, so this also needs finished appends to be visible to a
  // second open.
  auto r = xb::FptFile::open(p, xb::io::File::kReadOnly);
  EXPECT_EQ(r.read_data(a), "first");
  EXPECT_EQ(r.read_data(b), "second");
}

// A table with memos written by python3-dbf reads through FptFile.
TEST_F(FptTest, ReadsMemosOfPythonDbf) {
  std::string script = path("w.py");
  spit(script,
       "import dbf\n"
       "t = dbf.Table(r'" + path("t1.dbf") + "', 'name C(10); notes M', dbf_type='vfp', codepage='cp1250')\n"
       "t.open(dbf.READ_WRITE)\n"
       "t.append(('a', 'x' * 300))\n"
       "t.append(('b', 'řádek 1\\r\\nřádek 2'))\n"
       "t.append(('c', 'Příliš žluťoučký kůň'))\n"
       "t.close()\n");
  ASSERT_EQ(run_python(script), 0);
  MiniDbf dbf(path("t1.dbf"));
  auto m = xb::FptFile::open(path("t1.fpt"), xb::io::File::kReadOnly);
  // The first entry is a placeholder: record 0 is checked against 300 'x' below and the loop
  // starts at 1.
  const char* want[] = {nullptr, "řádek 1\r\nřádek 2", "Příliš žluťoučký kůň"};
  EXPECT_EQ(m.read_data(dbf.memo_block(0, "NOTES")), std::string(300, 'x'));
  for (uint32_t i = 1; i < 3; ++i) EXPECT_EQ(xb::to_utf8(m.read_data(dbf.memo_block(i, "NOTES")), 1250), want[i]);
}

// A memo file written here is the memo of a table python3-dbf reads.
TEST_F(FptTest, PythonDbfReadsOurMemos) {
  std::vector<std::string> texts = {"krátký", std::string(1000, 'y') + "konec", "", "třetí\r\nřádek"};
  std::vector<uint32_t> blocks;
  {
    auto m = xb::FptFile::create(path("ours.fpt"));
    // An empty text is not written at all; its record gets pointer 0, which Python must read back
    // as an empty string.
    for (const auto& t : texts) blocks.push_back(t.empty() ? 0 : m.write(xb::from_utf8(t, 1250)));
    // One memo rewritten in place, one grown.
    blocks[0] = m.replace(blocks[0], xb::from_utf8("kratší", 1250));
    texts[0] = "kratší";
    m.sync();
  }
  // Minimal 0x30 table: one C(5) field and one M field (4-byte pointer).
  const int fields = 2, header_len = 32 + 32 * fields + 1 + 263, rec_len = 1 + 5 + 4;
  std::string d(size_t(header_len), '\0');
  d[0] = char(0x30);
  d[1] = 126, d[2] = 1, d[3] = 1;
  d[4] = char(texts.size());
  // 32 + 64 + 1 + 263 = 360, stored lowest byte first as 0x68 and 0x01.
  d[8] = char(header_len & 0xFF), d[9] = char(header_len >> 8);
  d[10] = char(rec_len);
  d[28] = 0x02;  // has a memo file
  d[29] = char(0xC8);
  auto field = [&](int i, const char* name, char type, int len, int off) {
    size_t at = 32 + 32 * size_t(i);
    std::memcpy(&d[at], name, std::strlen(name));
    d[at + 11] = type;
    d[at + 12] = char(off);
    d[at + 16] = char(len);
  };
  field(0, "NAME", 'C', 5, 1);
  field(1, "NOTES", 'M', 4, 6);
  d[32 + 32 * fields] = '\r';
  for (size_t i = 0; i < texts.size(); ++i) {
    // The leading space is the deletion mark and "rec0 " fills the C(5) field, so a one-digit i
    // keeps the pointer at offset 6.
    std::string rec = " rec" + std::to_string(i) + " ";
    // The table stores the pointer lowest byte first, the reverse of the numbers inside the memo
    // file.
    for (int k = 0; k < 4; ++k) rec += char(blocks[i] >> (8 * k));
    d += rec;
  }
  d += '\x1A';
  spit(path("ours.dbf"), d);
  std::string script = path("r.py");
  spit(script,
       "import dbf, sys\n"
       "t = dbf.Table(r'" + path("ours.dbf") + "')\n"
       "t.open(dbf.READ_ONLY)\n"
       "out = open(r'" + path("out.txt") + "', 'w', encoding='utf-8', newline='')\n"
       "for r in t:\n"
       "    out.write(repr(r.notes) + '\\n')\n"
       "t.close()\n");
  ASSERT_EQ(run_python(script), 0);
  std::ifstream in(path("out.txt"));
  std::string got, line;
  while (std::getline(in, line)) got += line + "\n";
  // repr writes line breaks as \r\n escapes, so each memo takes one output line and the expected
  // text holds doubled backslashes.
  EXPECT_EQ(got, "'kratší'\n'" + std::string(1000, 'y') + "konec'\n''\n'třetí\\r\\nřádek'\n");
}

}  // namespace
