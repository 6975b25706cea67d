#include "engine/index.h"

#include <algorithm>
#include <cctype>
#include <condition_variable>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include "engine/ascii.h"
#include "engine/cdx_runs.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/expr.h"
#include "engine/fileio.h"
#include "engine/indexkey.h"
#include "engine/memo_access.h"
#include "engine/memvars.h"
#include "engine/tableops.h"

namespace xb {

namespace {

std::function<void(const std::string&)>& notice_fn() {
  static std::function<void(const std::string&)> f;
  return f;
}
void notice(const std::string& text) {
  if (notice_fn()) notice_fn()(text);
}

std::string upper(std::string_view s) { return ascii_upper(s); }

// The index of a table whose header names none yet: by the table's stem,
// beside it (nothing else is its index).
std::string stem_index_path(const std::string& table_path) {
  return std::filesystem::path(table_path).replace_extension(".cdx").string();
}

// Fields of one record buffer of a table, for keys and FOR conditions.
class RecordCtx : public EvalContext {
 public:
  explicit RecordCtx(const Table& t) : t_(&t) {}
  void set(const char* rec, uint32_t recno) { rec_ = rec; recno_ = recno; }
  int find_field(std::string_view alias, std::string_view name) override {
    if (!alias.empty() && upper(alias) != t_->alias_hint() && upper(alias) != alias_) return kNoAlias;
    int i = t_->field_index(name);
    return i < 0 ? kNoField : i;
  }
  void read_field(int h, Value* out) override { *out = t_->get(rec_, h); }
  bool variable(std::string_view name, Value* out) override {
    const Value* v = app_vars().find(name);
    if (!v) return false;
    *out = *v;
    return true;
  }
  int64_t area_info(AreaInfo what, std::string_view) override {
    switch (what) {
      case AreaInfo::Recno: return recno_;
      case AreaInfo::Reccount: return t_->record_count();
      case AreaInfo::Deleted: return rec_ && Table::is_deleted(rec_);
      default: return 0;
    }
  }
  std::string alias_;

 private:
  const Table* t_;
  const char* rec_ = nullptr;
  uint32_t recno_ = 0;
};

struct Compiled {
  TagDef def;
  std::shared_ptr<const Expr> key, cond;
  bool usable = true;
  std::string problem;
  bool int_field = false;
  int key_len = 0;
  cdx::KeyKind kind = cdx::KeyKind::Char;
  // Keys of a bare field name or DELETED() are taken from the record
  // directly, without the expression machine.
  int fast_field = -1;
  bool fast_deleted = false;
  bool fast_char = false;  // fast_field is a character field
};

// Compiles a tag over a table and finds its key length and kind from a blank
// record.
Compiled compile(const Table& t, const TagDef& d, RecordCtx& ctx) {
  Compiled c;
  c.def = d;
  try {
    c.key = Expr::parse(d.expr);
    if (!d.for_expr.empty()) c.cond = Expr::parse(d.for_expr);
    std::string blank = t.blank_record();
    ctx.set(blank.data(), 0);
    Value v = c.key->eval(ctx);
    if (c.cond) c.cond->eval(ctx);
    const auto& names = c.key->names();
    if (names.size() == 1 && names[0].alias.empty()) {
      int f = t.field_index(names[0].name);
      if (f >= 0 && t.fields()[size_t(f)].type == 'I' && upper(d.expr) == upper(names[0].name)) c.int_field = true;
    }
    switch (v.type) {
      case Type::Char: c.key_len = int(from_utf8(v.str, t.codepage()).size()); c.kind = cdx::KeyKind::Char; break;
      case Type::Logical: c.key_len = 1; c.kind = cdx::KeyKind::Binary; break;
      case Type::Number: case Type::Currency: case Type::Date: case Type::DateTime:
        c.key_len = c.int_field ? 4 : 8;
        c.kind = cdx::KeyKind::Binary;
        break;
      default: throw Error(kErrDataType, "Index key expression has no indexable type: " + d.expr);
    }
    std::string bare = upper(d.expr);
    bare.erase(0, bare.find_first_not_of(' '));
    bare.erase(bare.find_last_not_of(' ') + 1);
    if (bare == "DELETED()") c.fast_deleted = true;
    else if (int f = t.field_index(bare); f >= 0 && !t.fields()[size_t(f)].is_memo() && t.fields()[size_t(f)].null_bit < 0) {
      c.fast_field = f;
      c.fast_char = t.fields()[size_t(f)].type == 'C';
    }
    if (c.key_len < 1 || c.key_len > cdx::kMaxKeyLen)
      throw Error(kErrIndexMismatch, "Invalid key length of tag " + d.name + ": " + std::to_string(c.key_len));
  } catch (const Error& e) {
    c.usable = false;
    c.problem = "Tag " + d.name + " (" + d.expr + "): " + e.what();
  }
  return c;
}

std::string key_of(const Table& t, Compiled& c, RecordCtx& ctx, const char* rec, uint32_t recno, bool* in_tag) {
  ctx.set(rec, recno);
  if (c.cond) {
    Value ok = c.cond->eval(ctx);
    *in_tag = ok.type == Type::Logical && ok.logical();
    if (!*in_tag) return {};
  } else {
    *in_tag = true;
  }
  if (c.fast_deleted) return key::logical_key(Table::is_deleted(rec));
  if (c.fast_field >= 0) {
    const Field& f = t.fields()[size_t(c.fast_field)];
    if (f.type == 'C') return std::string(rec + f.offset, size_t(f.len));
    return key::value_key(t.get(rec, c.fast_field), c.key_len, t.codepage(), c.int_field);
  }
  return key::value_key(c.key->eval(ctx), c.key_len, t.codepage(), c.int_field);
}

// The lowest record other than `except` whose key in the tag is `key`.
uint32_t lowest_with_key(const Table& t, Compiled& c, RecordCtx& ctx, const std::string& key, uint32_t except) {
  std::string rec(size_t(t.record_length()), '\0');
  for (uint32_t r = 1; r <= t.record_count(); ++r) {
    if (r == except) continue;
    t.read_record(r, rec.data());
    bool in = false;
    std::string k = key_of(t, c, ctx, rec.data(), r, &in);
    if (in && k == key) return r;
  }
  return 0;
}

struct AreaIndex {
  std::string path;
  cdx::CdxFile file;
  std::vector<Compiled> tags;  // parallel to file.tags()
  RecordCtx ctx;
  bool found = false;
  bool rebuilding = false;
  // Kept for seeks: the last tag name looked up and its number, a cursor
  // per tag, and the buffer of the sought key.
  std::string seek_name;
  int seek_tag = -1;
  std::vector<std::unique_ptr<cdx::Cursor>> cursors;
  bool seeking = false;
  std::string seek_key;
  // The table's lock_epoch() of the last refresh made under its file lock
  // (0 = none): other writers are locked out until the epoch moves.
  uint64_t fresh_epoch = 0;
  explicit AreaIndex(const Table& t) : ctx(t) {}
  void forget_tags() {
    seek_name.clear();
    seek_tag = -1;
    cursors.clear();
  }
};

AreaIndex* index_of(WorkArea& w) { return static_cast<AreaIndex*>(w.ext.get()); }

void load_tags(AreaIndex& ix, const Table& t);

// Re-reads the index after taking a lock in shared mode. When another
// process added or removed tags, the tags are compiled again, so that they
// stay parallel to the file's.
void refresh_index(AreaIndex& ix, const Table& t) {
  if (!ix.file.refresh()) return;
  ix.forget_tags();
  bool same = ix.tags.size() == ix.file.tags().size();
  for (size_t i = 0; same && i < ix.tags.size(); ++i) {
    const cdx::TagInfo& ti = ix.file.tags()[i];
    const TagDef& d = ix.tags[i].def;
    same = ti.name == d.name && ti.expr == d.expr && ti.for_expr == d.for_expr;
  }
  if (!same) load_tags(ix, t);
}

// refresh_index on a shared open, once per file lock while the table holds
// one: nobody else writes the index then.
void refresh_shared(AreaIndex& ix, const Table& t) {
  if (t.exclusive() || (t.file_locked() && ix.fresh_epoch == t.lock_epoch())) return;
  ix.fresh_epoch = 0;
  refresh_index(ix, t);
  if (t.file_locked()) ix.fresh_epoch = t.lock_epoch();
}

void load_tags(AreaIndex& ix, const Table& t) {
  ix.forget_tags();
  ix.tags.clear();
  for (size_t i = 0; i < ix.file.tags().size(); ++i) {
    Compiled c = compile(t, ix.file.tags()[i], ix.ctx);
    if (c.usable) ix.file.set_key_kind(int(i), c.kind);
    ix.tags.push_back(std::move(c));
  }
}

// Whether a tag's key is a copy of record bytes (a bare character field or
// DELETED(), no FOR condition): such keys are made by the tag's joiner.
bool plain_key(const Compiled& c) { return !c.cond && (c.fast_deleted || c.fast_char); }

// Adds the key of a plain_key tag for one record.
void add_plain_key(const Table& t, const Compiled& c, const char* rec, uint32_t recno, cdx::KeySet& out) {
  if (c.fast_deleted) {
    char k = key::logical_key(Table::is_deleted(rec))[0];
    out.add(std::string_view(&k, 1), recno);
    return;
  }
  const Field& f = t.fields()[size_t(c.fast_field)];
  if (f.type == 'C')
    out.add(std::string_view(rec + f.offset, size_t(f.len)), recno);
  else
    out.add(key::value_key(t.get(rec, c.fast_field), c.key_len, t.codepage(), c.int_field), recno);
}

// Keys of the other tags (numbers, expressions, FOR conditions) for a run of
// records, made by one thread with its own expression context and evaluators.
class ExprKeyer {
 public:
  ExprKeyer(const Table& t, std::vector<Compiled>& tags) : t_(t), tags_(tags), ctx_(t) {
    for (auto& c : tags) {
      bool expr = !plain_key(c) && c.fast_field < 0 && !c.fast_deleted;
      key_.push_back(expr ? std::make_unique<Evaluator>(c.key, ctx_) : nullptr);
      cond_.push_back(c.cond ? std::make_unique<Evaluator>(c.cond, ctx_) : nullptr);
      any_ |= !plain_key(c);
    }
  }
  bool any() const { return any_; }
  // Adds the record's key of every such tag whose FOR condition it meets.
  void add(const char* rec, uint32_t recno, std::vector<cdx::KeySet>& out) {
    ctx_.set(rec, recno);
    for (size_t k = 0; k < tags_.size(); ++k) {
      const Compiled& c = tags_[k];
      if (plain_key(c)) continue;
      if (cond_[k]) {
        const Value& ok = cond_[k]->eval();
        if (!(ok.type == Type::Logical && ok.logical())) continue;
      }
      if (!key_[k]) {
        add_plain_key(t_, c, rec, recno, out[k]);
        continue;
      }
      const Value& v = key_[k]->eval();
      if (v.type == Type::Char) {
        // Padded with blanks or cut, as key::char_key does, in a reused buffer.
        scratch_.clear();
        append_codepage(scratch_, v.str, t_.codepage());
        scratch_.resize(size_t(c.key_len), ' ');
        out[k].add(scratch_, recno);
      } else {
        out[k].add(key::value_key(v, c.key_len, t_.codepage(), c.int_field), recno);
      }
    }
  }

 private:
  const Table& t_;
  std::vector<Compiled>& tags_;
  RecordCtx ctx_;
  std::vector<std::unique_ptr<Evaluator>> key_, cond_;
  std::string scratch_;
  bool any_ = false;
};

// Writes a structural index with these tags for every record of the table.
// The records are split into runs that worker threads read in turn, each
// run once for all tags and makes the keys of all but the plain_key tags. A
// joiner thread a tag goes through the runs in record order and appends the
// tag's keys (those of plain_key tags straight from the run's records),
// while later runs are still being read. A run's records are let
// go when every joiner is past them, and the workers stay a bounded number
// of runs ahead. One tag of a mapped table is read in parts at once
// (see below).
void write_cdx(const Table& t, const std::vector<TagDef>& defs, const std::string& path) {
  RecordCtx ctx(t);
  std::vector<Compiled> tags;
  for (auto& d : defs) {
    Compiled c = compile(t, d, ctx);
    if (!c.usable) throw Error(kErrIndexMismatch, c.problem, t.path());
    tags.push_back(std::move(c));
  }
  std::vector<cdx::TagSpec> specs;
  for (auto& c : tags) {
    specs.push_back({c.def, c.key_len, c.kind});
  }
  const size_t rl = size_t(t.record_length());
  const uint32_t count = t.record_count();
  // Read once: each call reads the system's list of online processors.
  static const size_t hw = std::max(1u, std::thread::hardware_concurrency());
  // Runs small enough that joining overlaps reading, of at most 4 MB.
  const uint32_t run_len = uint32_t(std::min<size_t>(std::clamp<size_t>(count / (hw * 4), 4096, 65536),
                                                     std::max<size_t>(1, (4u << 20) / std::max<size_t>(rl, 1))));
  const size_t nruns = tags.empty() ? 0 : (size_t(count) + run_len - 1) / run_len;
  // Memo reads go through the table's one memo file, which belongs to one
  // thread: keys that read memos are made by one worker.
  bool memo_keys = false;
  for (const auto& c : tags)
    for (const auto* e : {c.key.get(), c.cond.get()})
      if (e)
        for (const auto& n : e->names()) {
          int f = n.alias.empty() ? t.field_index(n.name) : -1;
          if (f >= 0 && t.fields()[size_t(f)].is_memo()) memo_keys = true;
        }
  // The joiners have cores of their own, so that they keep up.
  const size_t workers = memo_keys ? std::min<size_t>(nruns, 1)
                                   : std::min(nruns, std::max<size_t>(1, hw > tags.size() + 1 ? hw - tags.size() : 1));
  // One tag of record bytes takes its keys straight from the file's pages
  // where an exclusive open lets the file be mapped (nothing writes it
  // meanwhile), on this thread alone, letting go of the pages behind it.
  // Otherwise the runs are read into buffers, at most about 16 MB of them
  // ahead of the joiners: a run is given out only when the run as many
  // before it is released, so run p reads into buffer p % ahead (made here
  // once, not by the workers, whose freed memory would stay with them).
  io::Mapping map;
  const bool solo = tags.size() == 1 && plain_key(tags[0]);
  // A table of one run is read: that costs less than a mapping.
  if (solo && t.exclusive() && count > run_len) map = t.file().map(size_t(t.header_length()) + size_t(count) * rl);
  const size_t ahead = std::clamp<size_t>((16u << 20) / std::max<size_t>(size_t(run_len) * rl, 1), 2, 2 * workers + 2);
  struct Run {
    uint32_t first = 1, n = 0;
    const char* data = nullptr;  // the run's records
    std::vector<cdx::KeySet> keys;  // of the tags that are not plain_key
    std::exception_ptr err;
    bool done = false;
    size_t joined = 0;
  };
  std::vector<Run> runs(nruns);
  std::vector<std::string> pool(map ? 0 : std::min(ahead, nruns));
  for (auto& b : pool) b.resize(size_t(std::min(run_len, count)) * rl);
  for (size_t p = 0; p < nruns; ++p) {
    runs[p].first = uint32_t(p * run_len + 1);
    runs[p].n = std::min<uint32_t>(run_len, count - uint32_t(p * run_len));
  }
  std::mutex mu;
  std::condition_variable cv;
  bool stop = false;
  size_t next = 0, released = 0;  // runs given out; leading runs every joiner is past
  auto halt = [&] {
    std::lock_guard<std::mutex> g(mu);
    stop = true;
    cv.notify_all();
  };
  auto work = [&] {
    std::unique_ptr<ExprKeyer> keyer;
    for (;;) {
      size_t p;
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return stop || next >= nruns || next < released + ahead; });
        if (stop || next >= nruns) return;
        p = next++;
      }
      Run& run = runs[p];
      try {
        if (!keyer) keyer = std::make_unique<ExprKeyer>(t, tags);
        char* buf = pool[p % ahead].data();
        t.read_records(run.first, run.n, buf);
        run.data = buf;
        if (keyer->any()) {
          for (auto& c : tags) {
            run.keys.emplace_back(c.key_len, c.kind);
            if (!plain_key(c) && !c.cond) run.keys.back().reserve(run.n);
          }
          for (uint32_t j = 0; j < run.n; ++j) keyer->add(run.data + size_t(j) * rl, run.first + j, run.keys);
        }
      } catch (...) {
        run.err = std::current_exception();
      }
      std::lock_guard<std::mutex> g(mu);
      run.done = true;
      if (run.err) stop = true;
      cv.notify_all();
    }
  };
  // Each tag's keys within its share of the build's budget, spilled past it.
  // One tag of a mapped table whose keys fit the budget is read in parts
  // at once (see below), each into a key set of its own.
  const bool in_parts = map && hw > 1 && count >= 65536 &&
                      size_t(count) * size_t(tags[0].key_len + 4) <= cdx::build_budget();
  std::vector<cdx::KeyRuns> keys;
  keys.reserve(tags.size());
  for (auto& c : tags) {
    keys.emplace_back(c.key_len, c.kind, cdx::build_budget() / std::max<size_t>(1, tags.size()), path);
    if (!c.cond && !in_parts) keys.back().reserve(count);
  }
  std::vector<std::exception_ptr> join_err(tags.size());
  auto join = [&](size_t k) {
    const Compiled& c = tags[k];
    for (size_t p = 0; p < nruns; ++p) {
      Run& run = runs[p];
      {
        std::unique_lock<std::mutex> lk(mu);
        cv.wait(lk, [&] { return run.done || stop; });
        if (!run.done || run.err) return;
      }
      try {
        if (plain_key(c)) {
          for (uint32_t j = 0; j < run.n; ++j)
            add_plain_key(t, c, run.data + size_t(j) * rl, run.first + j, keys[k].tail());
        } else {
          keys[k].tail().append(run.keys[k]);
        }
        keys[k].settle();
      } catch (...) {
        join_err[k] = std::current_exception();
        halt();
        return;
      }
      std::lock_guard<std::mutex> g(mu);
      if (++run.joined == tags.size()) {
        run.keys.clear();
        released = p + 1;  // joiners go in order: every earlier run is released
        cv.notify_all();
      }
    }
  };
  if (map) {
    // One tag of record bytes: its keys straight from the pages. Keys that
    // fit the budget are read and sorted in parts at once: each later part
    // by a thread of its own, through a mapping of its own, into a key set
    // and an order of its own (the thread owns those three and its error
    // until it is joined); the build merges the parts.
    const size_t hl = size_t(t.header_length());
    auto read_keys = [&](io::Mapping& m, uint32_t from, uint32_t to, cdx::KeySet& out, cdx::KeyRuns* settle) {
      for (uint32_t r = from; r <= to; r += run_len) {
        const uint32_t n = std::min(run_len, to - r + 1);
        const char* d = m.data() + hl + size_t(r - 1) * rl;
        for (uint32_t j = 0; j < n; ++j) add_plain_key(t, tags[0], d + size_t(j) * rl, r + j, out);
        if (settle) settle->settle();
        m.release_before(hl + size_t(r - 1 + n) * rl);
      }
    };
    // Mappings of the parts after the first: as many parts as cores, up to kParts.
    constexpr size_t kParts = 4;
    std::vector<io::Mapping> more;
    for (size_t i = 1; in_parts && i < std::min(hw, kParts); ++i) {
      io::Mapping m = t.file().map(map.size());
      if (!m) break;
      more.push_back(std::move(m));
    }
    if (more.empty()) {
      read_keys(map, 1, count, keys[0].tail(), &keys[0]);
    } else {
      struct Part {
        cdx::KeySet keys;
        std::vector<uint32_t> order;
      };
      auto read_part = [&](io::Mapping& m, uint32_t from, uint32_t to, Part& h) {
        h.keys.reserve(to - from + 1);
        read_keys(m, from, to, h.keys, nullptr);
        h.order = cdx::sorted_order(h.keys);
      };
      const size_t np = more.size() + 1;
      // Part i: records after end(i) up to end(i + 1).
      auto end = [&](size_t i) { return uint32_t(uint64_t(count) * i / np); };
      std::vector<Part> parts(np, Part{cdx::KeySet(tags[0].key_len, tags[0].kind), {}});
      std::vector<std::exception_ptr> errs(np);
      std::vector<std::thread> th;
      try {
        for (size_t i = 1; i < np; ++i)
          th.emplace_back([&, i] {
            try {
              read_part(more[i - 1], end(i) + 1, end(i + 1), parts[i]);
            } catch (...) {
              errs[i] = std::current_exception();
            }
          });
        read_part(map, 1, end(1), parts[0]);
      } catch (...) {
        for (auto& x : th) x.join();
        throw;
      }
      for (auto& x : th) x.join();
      for (auto& e : errs)
        if (e) std::rethrow_exception(e);
      for (auto& part : parts) keys[0].add_sorted(std::move(part.keys), std::move(part.order));
    }
  } else if (nruns == 1) {
    work();
    for (size_t k = 0; k < tags.size(); ++k) join(k);
  } else if (nruns > 1) {
    std::vector<std::thread> th;
    try {
      for (size_t k = 0; k < tags.size(); ++k) th.emplace_back(join, k);
      for (size_t i = 1; i < workers; ++i) th.emplace_back(work);
    } catch (...) {
      halt();
      for (auto& x : th) x.join();
      throw;
    }
    work();
    for (auto& x : th) x.join();
  }
  // The failure of the earliest records is the one reported.
  for (auto& run : runs)
    if (run.err) std::rethrow_exception(run.err);
  for (auto& e : join_err)
    if (e) std::rethrow_exception(e);
  runs.clear();
  cdx::build_from_runs(path, specs, keys);
}

}  // namespace

namespace {
// The structural index of the work area's table opened when there is one;
// unflagged: also when the table's header does not (yet) name it.
void open_structural(WorkArea& w, bool unflagged) {
  w.ext.reset();
  if (w.skip_index) return;
  Table& t = w.table();
  // The 0x30 family's header says whether a structural index goes with the
  // table (byte 28, bit 0): without it there is none to look for.
  if (!unflagged && t.header_names_no_index()) return;
  const std::string path = existing_companion(t.path(), "cdx");
  if (path.empty()) return;
  auto ix = std::make_shared<AreaIndex>(t);
  ix->ctx.alias_ = w.alias();
  ix->path = path;
  ix->file = cdx::CdxFile::open(path, !t.read_only());
  load_tags(*ix, t);
  w.ext = ix;
  WorkArea* wp = &w;
  t.set_write_hook([wp](uint32_t recno, const char* old_rec, const char* new_rec) {
    AreaIndex* ix = index_of(*wp);
    if (!ix || ix->rebuilding) return;
    Table& t = wp->table();
    refresh_shared(*ix, t);
    // Tags in another collation are rebuilt in plain byte order first.
    bool foreign = false;
    for (auto& ti : ix->file.tags()) foreign |= !ti.plain();
    if (foreign) {
      if (!t.exclusive())
        throw Error(kErrIndexMismatch, "Index " + ix->path + " uses a national collation; it must be rebuilt with the table opened exclusively", ix->path);
      std::vector<TagDef> defs;
      for (auto& ti : ix->file.tags()) defs.push_back(ti);
      ix->file.close();
      write_cdx(t, defs, ix->path);
      ix->file = cdx::CdxFile::open(ix->path, true);
      load_tags(*ix, t);
      notice("Index " + ix->path + " was built under a national collation and has been rebuilt in machine order");
    }
    // The entries changed so far; when a tag cannot be updated (a failed
    // write, a candidate key refused) they are put back, so that the tags
    // still match the table, which stays as it was.
    struct Change {
      int tag;
      bool inserted;
      std::string key;
      uint32_t recno;
    };
    // A change is noted before it is made: one that fails part way (its
    // page written, the tag's counter not) may have happened, and putting
    // it back is harmless when it did not.
    std::vector<Change> done;
    auto erase = [&](size_t k, const std::string& key, uint32_t r) {
      done.push_back({int(k), false, key, r});
      bool hit = ix->file.erase(int(k), key, r);
      if (!hit) done.pop_back();
      return hit;
    };
    auto insert = [&](size_t k, const std::string& key, uint32_t r) {
      done.push_back({int(k), true, key, r});
      if (!ix->file.insert(int(k), key, r)) done.pop_back();
    };
    try {
      for (size_t k = 0; k < ix->tags.size(); ++k) {
        Compiled& c = ix->tags[k];
        if (!c.usable) throw Error(kErrIndexMismatch, "Index tag cannot be kept current: " + c.problem, ix->path);
        bool old_in = false, new_in = false;
        std::string ok = old_rec ? key_of(t, c, ix->ctx, old_rec, recno, &old_in) : std::string();
        std::string nk = new_rec ? key_of(t, c, ix->ctx, new_rec, recno, &new_in) : std::string();
        if (old_in && new_in && ok == nk) continue;
        if (!c.def.unique) {
          if (old_in) erase(k, ok, recno);
          if (new_in) insert(k, nk, recno);
          continue;
        }
        // A unique tag holds the lowest record of each key: when that one
        // leaves, the next lowest with the key takes its place.
        if (old_in && erase(k, ok, recno)) {
          uint32_t heir = lowest_with_key(t, c, ix->ctx, ok, recno);
          if (heir) insert(k, ok, heir);
        }
        if (new_in) {
          cdx::Cursor cur = ix->file.cursor(int(k));
          bool have = cur.seek(nk, true) && cur.key() == std::string_view(nk);
          if (have && cur.recno() > recno) {
            uint32_t other = cur.recno();
            erase(k, nk, other);
            have = false;
          }
          if (!have) insert(k, nk, recno);
        }
      }
    } catch (...) {
      for (auto it = done.rbegin(); it != done.rend(); ++it) {
        try {
          if (it->inserted)
            ix->file.erase(it->tag, it->key, it->recno);
          else
            ix->file.insert(it->tag, it->key, it->recno);
        } catch (...) {
          // The first failure is the one reported.
        }
      }
      throw;
    }
  });
}
}  // namespace

void open_index(WorkArea& w) { open_structural(w, false); }

namespace {
// Where the work area's structural index is, or is to be written: the file
// open for it; without one, beside a table of the 0x30 family whose header
// names none, the table's stem with ".cdx" (nothing else is its index), else
// the companion found on disk.
std::string structural_path(WorkArea& w) {
  if (AreaIndex* ix = index_of(w)) return ix->path;
  const Table& t = w.table();
  if (t.header_names_no_index() && !w.skip_index)
    return stem_index_path(t.path());
  return companion_path(t.path(), "cdx");
}
}  // namespace

void close_index(WorkArea& w) {
  if (w.used()) w.table().set_write_hook(nullptr);
  w.ext.reset();
}

namespace {

// Traversal of one tag by record number.
class TagOrder : public Order {
 public:
  TagOrder(WorkArea& w, int tag) : w_(w), tag_(tag) {}
  // The ends are where a pass through the tag starts: a shared open reads
  // what other opens wrote since, as going to the top reads the table's count.
  uint32_t first() override { return fresh().first() ? cur_.recno() : 0; }
  uint32_t last() override { return fresh().last() ? cur_.recno() : 0; }
  uint32_t next(uint32_t recno) override {
    if (!sync(recno)) return cur_.eof() ? 0 : cur_.recno();
    return cur_.next() ? cur_.recno() : 0;
  }
  uint32_t prev(uint32_t recno) override {
    sync(recno);
    return cur_.prev() ? cur_.recno() : 0;
  }
  cdx::Cursor& cursor() { return ensure(); }

 private:
  cdx::Cursor& fresh() {
    if (AreaIndex* ix = index_of(w_)) refresh_shared(*ix, w_.table());
    return ensure();
  }
  cdx::Cursor& ensure() {
    AreaIndex* ix = index_of(w_);
    if (!ix) throw Error(kErrTagNotFound, "Index tag is not found");
    if (!made_) {
      cur_ = ix->file.cursor(tag_);
      made_ = true;
    }
    return cur_;
  }
  // Puts the cursor on the record's entry; false when it is not in the tag
  // (the cursor then stands on the following entry).
  bool sync(uint32_t recno) {
    ensure();
    if (!cur_.eof() && !cur_.bof() && cur_.recno() == recno) return true;
    AreaIndex* ix = index_of(w_);
    Table& t = w_.table();
    if (recno < 1 || recno > t.record_count()) {
      cur_.last();
      return true;
    }
    std::string rec(size_t(t.record_length()), '\0');
    t.read_record(recno, rec.data());
    bool in = false;
    std::string k = key_of(t, ix->tags[size_t(tag_)], ix->ctx, rec.data(), recno, &in);
    if (!in) {
      cur_.first();
      while (!cur_.eof() && cur_.recno() != recno) cur_.next();
      return !cur_.eof();
    }
    return cur_.go_to(k, recno);
  }
  WorkArea& w_;
  int tag_;
  cdx::Cursor cur_;
  bool made_ = false;
};

int tag_number(WorkArea& w, const std::string& tag) {
  AreaIndex* ix = index_of(w);
  int i = ix ? ix->file.find_tag(tag) : -1;
  if (i < 0) throw Error(kErrTagNotFound, "Index tag is not found: " + upper(tag));
  if (!ix->tags[size_t(i)].usable) throw Error(kErrIndexMismatch, ix->tags[size_t(i)].problem, ix->path);
  return i;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> write_index_aside(WorkArea& area, Table& fresh) {
  AreaIndex* ix = index_of(area);
  if (!ix) return {};
  std::vector<TagDef> defs = tag_defs(area);
  std::string tmp = io::temp_beside(ix->path);
  write_cdx(fresh, defs, tmp);
  return {{tmp, ix->path}};
}

void set_index_notice(std::function<void(const std::string&)> n) { notice_fn() = std::move(n); }

std::vector<IndexTag> index_tags(WorkArea& w) {
  std::vector<IndexTag> r;
  AreaIndex* ix = index_of(w);
  if (!ix) return r;
  for (size_t i = 0; i < ix->file.tags().size(); ++i) {
    const auto& ti = ix->file.tags()[i];
    r.push_back({ti, ix->tags[i].usable, ix->tags[i].problem});
  }
  return r;
}

std::string check_index(WorkArea& w, uint32_t sample) {
  AreaIndex* ix = index_of(w);
  if (!ix) return "";
  Table& t = w.table();
  try {
    refresh_shared(*ix, t);
    std::string rec(size_t(t.record_length()), '\0');
    for (size_t i = 0; i < ix->tags.size(); ++i) {
      Compiled& c = ix->tags[i];
      const std::string name = ix->file.tags()[i].name;
      if (!c.usable) return "tag " + name + ": " + c.problem;
      const size_t n = ix->file.count(int(i));
      if (!c.cond && !c.def.unique && n != t.record_count())
        return "tag " + name + " has " + std::to_string(n) + " keys for " + std::to_string(t.record_count()) + " records";
      if (n == 0) continue;
      cdx::Cursor cur = ix->file.cursor(int(i));
      const size_t step = std::max<size_t>(1, n / std::max<uint32_t>(1, sample));
      std::string prev;
      size_t at = 0;
      for (bool ok = cur.first(); ok; ok = cur.next(), ++at) {
        const std::string key(cur.key());
        if (!c.def.descending && !prev.empty() && key < prev) return "tag " + name + " is out of order";
        prev = key;
        if (at % step) continue;
        const uint32_t r = cur.recno();
        if (r < 1 || r > t.record_count()) return "tag " + name + " points past the last record";
        t.read_record(r, rec.data());
        bool in = false;
        if (key_of(t, c, ix->ctx, rec.data(), r, &in) != key || !in)
          return "tag " + name + " does not hold the key of record " + std::to_string(r);
      }
    }
  } catch (const Error& e) {
    return e.what();
  }
  return "";
}

std::vector<TagDef> tag_defs(WorkArea& w) {
  std::vector<TagDef> r;
  if (AreaIndex* ix = index_of(w))
    for (auto& ti : ix->file.tags()) r.push_back(ti);
  return r;
}

void set_order(WorkArea& w, const std::string& tag) {
  if (tag.empty()) {
    w.set_order(nullptr);
    return;
  }
  int i = tag_number(w, tag);
  w.set_order(std::make_unique<TagOrder>(w, i), index_of(w)->file.tags()[size_t(i)].name);
}

namespace {
// Lets go of the work area's structural index (its file stays): the order,
// the open index and the upkeep of its tags. Returns the order it had.
std::string detach_index(WorkArea& w) {
  std::string order = w.order_tag();
  w.set_order(nullptr);
  if (AreaIndex* ix = index_of(w)) ix->file.close();
  w.ext.reset();
  w.table().set_write_hook(nullptr);
  return order;
}
}  // namespace

void build_tags(WorkArea& w, const std::vector<TagDef>& tags) {
  Table& t = w.table();
  if (!t.exclusive()) throw Error(kErrExclusiveRequired, "File must be opened exclusively: " + t.path(), t.path());
  std::string path = structural_path(w);
  const std::string order = detach_index(w);
  if (tags.empty()) {
    io::remove_file(path);
    t.set_structural_index(false);
    return;
  }
  write_cdx(t, tags, path);
  // The new index is kept current from here on, even when the header flag
  // that names it cannot be written.
  bool skip = w.skip_index;
  w.skip_index = false;
  open_structural(w, true);
  w.skip_index = skip;
  t.set_structural_index(true);
  if (!order.empty() && index_of(w) && index_of(w)->file.find_tag(order) >= 0) set_order(w, order);
}

NewTable plan_new_table(const std::string& path, const std::vector<FieldSpec>& specs, int codepage,
                        const std::vector<TagDef>& tags,
                        const std::function<bool(const Table&, const TagDef&)>& fits) {
  NewTable r;
  r.path = path;
  r.table = table_image(specs, codepage);
  const std::unique_ptr<Table> t = Table::describe(path, r.table);
  for (const TagDef& d : tags)
    if (fits(*t, d)) r.tags.push_back(d);
  if (r.tags.empty()) return r;
  // As write_cdx over a table of no records.
  RecordCtx ctx(*t);
  std::vector<cdx::TagSpec> specs_of;
  std::vector<cdx::KeySet> none;
  none.reserve(r.tags.size());
  for (const TagDef& d : r.tags) {
    Compiled c = compile(*t, d, ctx);
    if (!c.usable) throw Error(kErrIndexMismatch, c.problem, path);
    specs_of.push_back({c.def, c.key_len, c.kind});
    none.emplace_back(c.key_len, c.kind);
  }
  std::vector<const cdx::KeySet*> keys;
  for (const cdx::KeySet& k : none) keys.push_back(&k);
  // Where build_tags writes the index of a table just created: by its stem.
  r.index_path = stem_index_path(path);
  r.index = cdx::CdxFile::image(specs_of, keys, r.index_path);
  r.table[28] = char(uint8_t(r.table[28]) | 0x01);
  return r;
}

void write_new_table(const NewTable& t) {
  if (!t.index_path.empty()) io::replace_file(t.index_path, t.index);
  if (uint8_t(t.table[28]) & 0x02) memo_create_aside(companion_path(t.path, memo_extension(t.path)));
  io::replace_file(t.path, t.table);
}

void IndexAside::drop(WorkArea& w) {
  if (!w.table().exclusive()) return;
  std::vector<IndexTag> tags = index_tags(w);
  if (tags.empty()) return;
  for (const auto& tag : tags)
    if (!tag.usable || tag.candidate) return;
  defs_.assign(tags.begin(), tags.end());
  // Set aside before the drop: one that fails part way is built again too.
  dropped_ = true;
  const std::string path = structural_path(w);
  if (path == stem_index_path(w.table().path()) && io::InPlaceCreates::covers(path)) {
    // Where the work puts its folder back after a crash, the file stays for
    // the build to write over (under the name the build gives it): the
    // table, open exclusively, names no index meanwhile.
    kept_ = path;
    detach_index(w);
    w.table().set_structural_index(false);
    return;
  }
  build_tags(w, {});
}

void IndexAside::rebuild(WorkArea& w) {
  if (!dropped_) return;
  if (kept_.empty()) {
    build_tags(w, defs_);
  } else {
    io::OverwriteInPlace over(kept_);
    build_tags(w, defs_);
  }
  dropped_ = false;
  kept_.clear();
}

bool seek(WorkArea& w, const Value& v, const std::string& tag, bool near, bool exact) {
  AreaIndex* ix = index_of(w);
  const std::string& name = tag.empty() ? w.order_tag() : tag;
  if (name.empty()) throw Error(kErrTagNotFound, "No index order is set");
  Table& t = w.table();
  if (ix) refresh_shared(*ix, t);
  int i;
  if (ix && ix->seek_tag >= 0 && name == ix->seek_name) {
    i = ix->seek_tag;
  } else {
    i = tag_number(w, name);
    ix->seek_name = name;
    ix->seek_tag = i;
  }
  Compiled& c = ix->tags[size_t(i)];
  if (!ix->file.tags()[size_t(i)].plain())
    throw Error(kErrIndexMismatch, "Tag " + c.def.name + " uses a national collation and cannot be sought in", ix->path);
  // A seek from inside a filter of this area gets a cursor of its own.
  std::string local_key;
  cdx::Cursor local;
  const bool nested = ix->seeking;
  std::string& k = nested ? local_key : ix->seek_key;
  k.clear();
  bool partial = false;
  if (c.kind == cdx::KeyKind::Char) {
    if (!v.is_char()) throw Error(kErrDataType, "Data type mismatch");
    append_codepage(k, v.str, t.codepage());
    if (int(k.size()) > c.key_len) k.resize(size_t(c.key_len));
    partial = !exact;
    if (exact) k.resize(size_t(c.key_len), ' ');
  } else {
    k = key::value_key(v, c.key_len, t.codepage(), c.int_field);
  }
  if (!nested && ix->cursors.size() != ix->tags.size()) ix->cursors.resize(ix->tags.size());
  if (!nested && !ix->cursors[size_t(i)]) ix->cursors[size_t(i)] = std::make_unique<cdx::Cursor>(ix->file.cursor(i));
  if (nested) local = ix->file.cursor(i);
  cdx::Cursor& cur = nested ? local : *ix->cursors[size_t(i)];
  struct Busy {
    bool& b;
    bool old;
    ~Busy() { b = old; }
  } busy{ix->seeking, ix->seeking};
  ix->seeking = true;
  // Whether the entry the seek stands on matches: the key compared once.
  bool match_here = cur.seek(k, !partial) && (partial || k.size() == size_t(c.key_len));
  // The first visible entry from there; the work area stands on it (its
  // record read once) when it matches or with near.
  uint32_t hit = 0;
  bool match = false;
  const bool read = w.visibility_reads_record();
  bool recounted = t.exclusive();
  while (!cur.eof()) {
    uint32_t r = cur.recno();
    // Another open appended records since this one last read the count.
    if (r > t.record_count() && !recounted) {
      t.refresh();
      recounted = true;
    }
    if (r >= 1 && r <= t.record_count()) {
      // The record is read here only when visibility needs it.
      if (read) w.position(r);
      else w.place(r);
      if (!read || w.visible(w.record(), r)) {
        match = match_here;
        hit = r;
        break;
      }
    }
    cur.next();
    std::string_view ck = cur.key();
    match_here = partial ? ck.substr(0, k.size()) == k : ck == k;
  }
  ix->found = match;
  if (!(match || (near && hit))) w.set_eof();
  return match;
}

bool found(WorkArea& w) {
  AreaIndex* ix = index_of(w);
  return ix && ix->found;
}

Value eval_on_record(const Table& t, const char* rec, uint32_t recno, const Expr& e) {
  RecordCtx ctx(t);
  ctx.set(rec, recno);
  return e.eval(ctx);
}

}  // namespace xb
