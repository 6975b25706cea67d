// Entry functions of the fuzz targets: each takes outside bytes, runs them
// through one reader of the engine and returns 0. Engine errors (xb::Error)
// are the expected answer to bad bytes and are swallowed; anything else
// (another exception, a crash, a sanitizer report, a hang) is a finding.
//
// The libFuzzer targets in fuzz/*_fuzz.cc and the regression test
// tests/engine/fuzz_regress_test.cc both call these, so an input saved under
// fuzz/regress/<target>/ replays exactly what the fuzzer ran.
//
// Files are written to a scratch folder of this process (in /dev/shm when
// there is one), made on first use and removed at exit. Not thread-safe.
#pragma once

#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>

#include "engine/cdx.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/fpt.h"
#include "engine/idx.h"
#include "engine/index.h"
#include "engine/memvars.h"
#include "engine/session.h"

namespace ym_fuzz {

// Most records, memo blocks, keys or steps one input may make us read.
constexpr uint32_t kMaxRecords = 10000;
constexpr int kMaxSteps = 10000;
constexpr size_t kMaxExprText = 4096;

// The scratch folder, with the companion memo files every table opened in
// it finds: a valid FPT with two memos and a valid DBT with one. Removed
// when the process ends.
struct Scratch {
  std::string dir;
  Scratch() {
    std::string base = std::filesystem::is_directory("/dev/shm") ? "/dev/shm" : "/tmp";
    remove_stale(base);
    dir = base + "/ym-fuzz-" + std::to_string(getpid());
    std::filesystem::create_directories(dir);
  }
  // Folders of processes that ended without cleaning up (a crash, or
  // libFuzzer leaving by _Exit).
  static void remove_stale(const std::string& base) {
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(base, ec)) {
      std::string name = e.path().filename().string();
      if (name.rfind("ym-fuzz-", 0) != 0) continue;
      char* end = nullptr;
      long pid = std::strtol(name.c_str() + 8, &end, 10);
      if (pid <= 0 || *end != 0) continue;
      if (kill(pid_t(pid), 0) != 0 && errno == ESRCH) std::filesystem::remove_all(e.path(), ec);
    }
  }
  ~Scratch() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
};

inline const std::string& scratch_dir() {
  static const Scratch s;
  return s.dir;
}

inline void write_file(const std::string& path, const uint8_t* data, size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
}

inline void make_companions(const std::string& dir) {
  static bool done = false;
  if (done) return;
  done = true;
  xb::FptFile f = xb::FptFile::create(dir + "/t.fpt", 64);
  f.write("first memo text");
  f.write(std::string(200, 'x'));
  f.write(std::string("\x00\x01\x02", 3), xb::kMemoPicture);
  f.close();
  // DBT: next free block in the first 4 bytes (little-endian), memos end
  // with two 0x1A bytes.
  std::string dbt(512, '\0');
  dbt[0] = 3;
  std::string memo = "old memo\x1A\x1A";
  memo.resize(1024, '\0');
  dbt += memo;
  write_file(dir + "/t.dbt", reinterpret_cast<const uint8_t*>(dbt.data()), dbt.size());
}

// Reads a big-endian 32-bit number from the input at off (0 when short).
inline uint32_t be32(const uint8_t* data, size_t size, size_t off) {
  if (off + 4 > size) return 0;
  return uint32_t(data[off]) << 24 | uint32_t(data[off + 1]) << 16 | uint32_t(data[off + 2]) << 8 | data[off + 3];
}

// Touches every part of a value, so that a bad one shows under the sanitizers.
inline size_t consume(const xb::Value& v) {
  size_t h = v.str.size() + size_t(v.i64) + size_t(v.dec) + size_t(v.width);
  h += v.null ? 1 : 0;
  if (v.type == xb::Type::Number) h += v.num == v.num ? 1 : 0;
  return h;
}

// --- 1. DBF header and records, through Table and through a session.
inline int fuzz_dbf(const uint8_t* data, size_t size) {
  const std::string& dir = scratch_dir();
  make_companions(dir);
  const std::string path = dir + "/t.dbf";
  write_file(path, data, size);
  xb::OpenOptions opt;
  opt.read_only = true;
  size_t sink = 0;
  try {
    std::unique_ptr<xb::Table> t = xb::Table::open(path, opt);
    sink += size_t(t->record_length()) + size_t(t->header_length());
    for (const xb::Field& f : t->fields()) sink += f.name.size();
    sink += t->structure().size();
    std::string buf(size_t(std::max(t->record_length(), 1)), '\0');
    uint32_t n = std::min(t->record_count(), kMaxRecords);
    for (uint32_t r = 1; r <= n; ++r) {
      try {
        t->read_record(r, buf.data());
      } catch (const xb::Error&) {
        break;
      }
      for (int i = 0; i < t->field_count(); ++i) {
        try {
          sink += consume(t->get(buf.data(), i));
          sink += t->is_null(buf.data(), i) ? 1 : 0;
          if (t->fields()[size_t(i)].is_memo()) sink += t->memo_text(buf.data(), i).size();
        } catch (const xb::Error&) {
        }
      }
    }
  } catch (const xb::Error&) {
  }
  // An exclusive open scans from the mapped file; its memos come through a window.
  try {
    xb::OpenOptions ex;
    ex.read_only = true;
    ex.exclusive = true;
    std::unique_ptr<xb::Table> t = xb::Table::open(path, ex);
    uint32_t seen = 0;
    xb::scan_records(*t, false, [&](const char* rec, uint32_t) {
      if (++seen > kMaxRecords) return;
      for (int i = 0; i < t->field_count(); ++i) {
        try {
          sink += consume(t->get(rec, i));
          if (t->fields()[size_t(i)].is_memo()) sink += t->memo_raw(rec, i).size();
        } catch (const xb::Error&) {
        }
      }
    });
  } catch (const xb::Error&) {
  }

  xb::Session& s = xb::session(1);
  xb::UseOptions uo;
  uo.read_only = true;
  try {
    xb::WorkArea& w = s.use(path, "FZ", uo);
    try {
      sink += w.reccount();
      w.go_top();
      for (int step = 0; step < int(kMaxRecords) && !w.eof(); ++step) {
        for (int i = 0; i < w.table().field_count(); ++i) {
          try {
            sink += consume(w.get(i));
          } catch (const xb::Error&) {
          }
        }
        w.skip(1);
      }
      w.go_bottom();
      for (int step = 0; step < 100 && !w.bof(); ++step) w.skip(-1);
      w.go(std::min<uint32_t>(w.reccount(), kMaxRecords / 2) + 1);
    } catch (const xb::Error&) {
    }
    s.close("FZ");
  } catch (const xb::Error&) {
    s.close_all();
  }
  return sink == size_t(-1) ? 1 : 0;
}

// --- 2. FPT memo reader.
inline int fuzz_fpt(const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/m.fpt";
  write_file(path, data, size);
  size_t sink = 0;
  // As a shared open reads, and through the window of an exclusive one.
  for (bool unshared : {false, true}) try {
    xb::FptFile f = xb::FptFile::open(path, xb::io::File::kReadOnly);
    f.set_unshared(unshared);
    uint32_t blocks[] = {0,
                         1,
                         f.first_block(),
                         f.first_block() + 1,
                         f.next_free(),
                         f.next_free() > 0 ? f.next_free() - 1 : 0,
                         be32(data, size, 0),
                         be32(data, size, 8),
                         uint32_t(size / std::max<uint32_t>(f.block_size(), 1)),
                         0xFFFFFFFFu,
                         0x80000000u};
    for (uint32_t b : blocks) {
      try {
        xb::Memo m = f.read(b);
        sink += m.data.size() + m.type;
      } catch (const xb::Error&) {
      }
    }
    // Walk the memos one after the other from the first block.
    uint64_t b = f.first_block();
    for (int step = 0; step < 64 && b <= 0xFFFFFFFFu; ++step) {
      try {
        xb::Memo m = f.read(uint32_t(b));
        b += std::max<uint64_t>(f.blocks_for(m.data.size()), 1);
        sink += m.data.size();
      } catch (const xb::Error&) {
        break;
      }
    }
  } catch (const xb::Error&) {
  }
  return sink == size_t(-1) ? 1 : 0;
}

// --- 3. Saved-variables reader. What it restores must save and restore again.
inline int fuzz_mem(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  xb::VarRegistry vars;
  int n = -1;
  try {
    n = xb::restore_mem(vars, bytes, false, "fuzz");
  } catch (const xb::Error&) {
    if (vars.size() != 0) std::abort();  // a damaged block changes nothing
    return 0;
  }
  size_t sink = size_t(n);
  for (const std::string& name : vars.names()) {
    sink += size_t(vars.type(name));
    if (const xb::VarArray* a = vars.array(name)) sink += a->size();
    if (const xb::Value* v = vars.find(name)) sink += consume(*v);
  }
  std::string again = xb::save_mem(vars);
  xb::VarRegistry back;
  try {
    xb::restore_mem(back, again, false, "fuzz-resave");
  } catch (const xb::Error&) {
    std::abort();  // our own bytes must read back
  }
  if (back.size() != vars.size()) std::abort();
  return sink == size_t(-1) ? 1 : 0;
}

// --- 4. Expression parser and evaluator over a small fake record.
class FakeContext : public xb::EvalContext {
 public:
  int find_field(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && !iequal(alias, "A") && !iequal(alias, "FZ")) return kNoAlias;
    static const char* const names[] = {"NAZEV", "CASTKA", "DATUM", "PLATNY", "CAS", "KURZ", "PRAZDNY"};
    for (int i = 0; i < 7; ++i)
      if (iequal(name, names[i])) return i;
    return kNoField;
  }
  void read_field(int handle, xb::Value* out) override {
    switch (handle) {
      case 0: *out = xb::Value::Char("Žluťoučký kůň  "); out->width = 15; break;
      case 1: *out = xb::Value::Number(-1234.56, 2); out->width = 12; break;
      case 2: *out = xb::Value::DateYmd(2026, 12, 22); break;
      case 3: *out = xb::Value::Logical(true); break;
      case 4: *out = xb::Value::DateTime(xb::julian_from_ymd(2026, 1, 1), 3600000); break;
      case 5: *out = xb::Value::Currency(254321); break;
      default: *out = xb::Value::Null(xb::Type::Char); break;
    }
  }
  bool variable(std::string_view name, xb::Value* out) override {
    if (iequal(name, "GCROK")) { *out = xb::Value::Char("2026"); return true; }
    if (iequal(name, "GNX")) { *out = xb::Value::Number(7); return true; }
    if (iequal(name, "GDOD")) { *out = xb::Value::Date(0); return true; }
    return false;
  }
  int64_t area_info(xb::AreaInfo what, std::string_view alias) override {
    if (!alias.empty() && !iequal(alias, "A") && !iequal(alias, "FZ") && alias != "1")
      throw xb::Error(xb::kErrAliasNotFound, "Alias not found.");
    switch (what) {
      case xb::AreaInfo::Recno: return 3;
      case xb::AreaInfo::Reccount: return 10;
      default: return 0;
    }
  }
  int64_t now() const override { return int64_t(xb::julian_from_ymd(2026, 12, 22)) * xb::kMsPerDay + 1000; }

 private:
  static bool iequal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  }
};

inline int fuzz_expr(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), std::min(size, kMaxExprText));
  std::shared_ptr<const xb::Expr> e;
  try {
    e = xb::Expr::parse(text);
  } catch (const xb::Error&) {
    return 0;
  }
  size_t sink = e->names().size() + e->text().size();
  FakeContext ctx;
  try {
    sink += consume(e->eval(ctx));
  } catch (const xb::Error&) {
  }
  try {
    sink += e->shape(ctx).width;
  } catch (const xb::Error&) {
  }
  try {
    xb::Evaluator ev(e, ctx);
    sink += consume(ev.eval());
    sink += consume(ev.eval());
  } catch (const xb::Error&) {
  }
  return sink == size_t(-1) ? 1 : 0;
}

// Walks a tag both ways (bounded) and seeks a few keys: the first key, "",
// "A" and the last bytes of the input. Returns the number of entries when
// the forward walk reached the end within bounds, else -1.
inline int64_t walk_cursor(xb::cdx::Cursor& c, const uint8_t* data, size_t size, size_t& sink) {
  std::string some_key;
  int64_t walked = -1;
  if (c.first()) {
    some_key = std::string(c.key());
    for (int step = 0; step < kMaxSteps && !c.eof(); ++step) {
      sink += c.recno() + c.key().size();
      if (!c.next()) {
        walked = step + 1;
        break;
      }
    }
  }
  if (c.last()) {
    for (int step = 0; step < 1000 && !c.bof(); ++step) {
      sink += c.recno() + c.key().size();
      if (!c.prev()) break;
    }
  }
  std::string_view tail(reinterpret_cast<const char*>(data) + size - std::min<size_t>(size, 8),
                        std::min<size_t>(size, 8));
  // An empty key is a seek for "" (not a null view: Cursor::seek copies
  // from key.data() even when it is empty).
  for (std::string_view k : {std::string_view(""), std::string_view("A"), std::string_view(some_key), tail}) {
    for (bool exact : {false, true}) {
      try {
        sink += c.seek(k, exact) ? 1 : 0;
        if (!c.eof()) sink += c.recno() + (c.next() ? 1 : 0);
      } catch (const xb::Error&) {
      }
    }
  }
  try {
    sink += c.go_to(some_key, 1) ? 1 : 0;
  } catch (const xb::Error&) {
  }
  return walked;
}

// --- 5. CDX reader: tags, bounded traversal both ways, seeks.
inline int fuzz_cdx(const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/x.cdx";
  write_file(path, data, size);
  size_t sink = 0;
  try {
    xb::cdx::CdxFile f = xb::cdx::CdxFile::open(path, false);
    int ntags = std::min<int>(int(f.tags().size()), 16);
    for (int t = 0; t < ntags; ++t) {
      const xb::cdx::TagInfo& info = f.tags()[size_t(t)];
      sink += info.name.size() + info.expr.size() + size_t(info.key_len);
      sink += f.find_tag(info.name) >= 0 ? 1 : 0;
      try {
        xb::cdx::Cursor c = f.cursor(t);
        // A chain the cursor walked to its end in bounds, count walks too.
        if (walk_cursor(c, data, size, sink) >= 0) sink += f.count(t);
        sink += f.change_counter(t);
      } catch (const xb::Error&) {
      }
    }
    try {
      sink += f.refresh() ? 1 : 0;
    } catch (const xb::Error&) {
    }
  } catch (const xb::Error&) {
  }
  return sink == size_t(-1) ? 1 : 0;
}

// --- 6. Standalone IDX reader (compact and old forms).
inline int fuzz_idx(const uint8_t* data, size_t size) {
  const std::string path = scratch_dir() + "/x.idx";
  write_file(path, data, size);
  size_t sink = 0;
  try {
    xb::cdx::IdxFile f = xb::cdx::IdxFile::open(path, false);
    sink += f.info().expr.size() + size_t(f.info().key_len) + (f.compact() ? 1 : 0);
    try {
      xb::cdx::Cursor c = f.cursor();
      if (walk_cursor(c, data, size, sink) >= 0) sink += f.count();
    } catch (const xb::Error&) {
    }
    try {
      sink += f.refresh() ? 1 : 0;
    } catch (const xb::Error&) {
    }
  } catch (const xb::Error&) {
  }
  return sink == size_t(-1) ? 1 : 0;
}

// --- 7. A table's structural index given as outside bytes: opened by USE
// through the index layer (tag expressions come from the file), every tag
// set as the order, walked and sought. The table is fixed: see
// make_index_table.
inline void make_index_table(const std::string& path) {
  static bool done = false;
  if (done) return;
  done = true;
  xb::create_table(path, {{"NAZEV", 'C', 8, 0, false, false},
                          {"POCET", 'N', 5, 0, false, false},
                          {"DATUM", 'D', 8, 0, false, false}});
  std::unique_ptr<xb::Table> t = xb::Table::open(path, {true, false, {}});
  const char* names[] = {"BETA", "alfa", "GAMA", "BETA", "", "ŽÁBA"};
  for (int i = 0; i < 6; ++i) {
    std::string rec = t->blank_record();
    t->set(rec.data(), 0, xb::Value::Char(names[i]));
    t->set(rec.data(), 1, xb::Value::Number(double(7 - 3 * i)));
    t->set(rec.data(), 2, xb::Value::DateYmd(2026, 1 + i, 10));
    if (i == 3) rec[0] = '*';
    t->append_record(rec.data());
  }
  t->flush();
  t->close();
}

inline int fuzz_table_index(const uint8_t* data, size_t size) {
  const std::string dir = scratch_dir();
  make_index_table(dir + "/ix.dbf");
  write_file(dir + "/ix.cdx", data, size);
  size_t sink = 0;
  xb::Session& s = xb::session(1);
  s.set_deleted(size % 2 == 1);
  xb::UseOptions uo;
  uo.read_only = true;
  try {
    xb::WorkArea& w = s.use(dir + "/ix.dbf", "IX", uo);
    std::vector<xb::IndexTag> tags = xb::index_tags(w);
    for (size_t i = 0; i < std::min<size_t>(tags.size(), 16); ++i) {
      try {
        xb::set_order(w, tags[i].name);
        w.go_top();
        for (int step = 0; step < 100 && !w.eof(); ++step) {
          sink += w.recno();
          w.skip(1);
        }
        w.go_bottom();
        for (int step = 0; step < 100 && !w.bof(); ++step) w.skip(-1);
        for (const xb::Value& v : {xb::Value::Char("BETA"), xb::Value::Char(""), xb::Value::Number(4),
                                   xb::Value::DateYmd(2026, 3, 10)}) {
          try {
            sink += xb::seek(w, v, {}, true) ? 1 : 0;
            sink += w.recno();
          } catch (const xb::Error&) {
          }
        }
      } catch (const xb::Error&) {
      }
    }
    s.close("IX");
  } catch (const xb::Error&) {
    s.close_all();
  }
  s.set_deleted(false);
  return sink == size_t(-1) ? 1 : 0;
}

}  // namespace ym_fuzz
