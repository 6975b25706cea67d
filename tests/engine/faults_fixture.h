// A small table with memos and tags for the fault and contention tests, and
// what a reopen shows of it.
#pragma once

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "engine/index.h"
#include "engine/session.h"
#include "tests/engine/tmpdir.h"

namespace faults {

using namespace xb;
namespace fs = std::filesystem;

// What a reopen shows of the table.
struct State {
  std::vector<std::string> rows;       // deletion mark and every value, memos included
  std::vector<std::string> tags;       // name, key and FOR of each tag, sorted
  std::map<std::string, std::vector<uint32_t>> orders;  // traversal of each tag
  std::vector<TagDef> defs;
};

// NAMEF leaves out records whose K is 10 or less, so a traversal of it is shorter than the table.
// The other tags have no FOR expression.
inline const std::vector<TagDef> kOldTags = {
    {"K", "K", "", false, false, false},
    {"NAME", "UPPER(NAME)", "", false, false, false},
    {"NAMEF", "NAME", "K > 10", false, false, false},
    {"DEL", "DELETED()", "", false, false, false},
};
// Differs from kOldTags in its tag list, so a tag build that leaves the rows alone can still be
// told apart as old or new.
inline const std::vector<TagDef> kNewTags = {
    {"KN", "STR(K,6)+NAME", "", false, false, false},
    {"DEL", "DELETED()", "", false, false, false},
};

// Depends on i alone, so two fixtures hold equal memos. Multiples of 3 give an empty memo; i = 22
// gives "memo 22" and 22 * 7 % 150 = 4 times 'w'.
inline std::string memo_for(int i) {
  if (i % 3 == 0) return "";
  return "memo " + std::to_string(i) + std::string(size_t(i * 7 % 150), char('a' + i % 26));
}

inline void make_fixture(const std::string& dir) {
  std::string p = dir + "/t.dbf";
  create_table(p, {{"K", 'N', 6, 0}, {"NAME", 'C', 12, 0}, {"D", 'D', 8, 0}, {"M", 'M', 4, 0}});
  Session s(90);
  WorkArea& w = s.use(p, "T", {true, false, false, false});
  build_tags(w, kOldTags);
  for (int i = 1; i <= 40; ++i) {
    w.append_blank();
    // 41 is prime, so K takes 1 to 40 once each in scrambled order (i = 3 gives 51 % 41 = 10),
    // while NAME has just nine values and so gives duplicate keys.
    w.replace_many({{0, Value::Number((i * 17) % 41, 0)},
                    {1, Value::Char("jméno " + std::to_string(i % 9))},
                    {2, Value::Date(2457000 + i)}});
    w.replace("M", Value::Char(memo_for(i)));
    // Marks 10 of the 40 records, so a pack has records to drop and the DEL tag sees both key
    // values.
    if (i % 4 == 0) w.delete_record();
  }
  s.close_all();

  std::string src = dir + "/src.dbf";
  // Field order and widths differ from t.dbf, X is missing there and D is missing here, so fields
  // matched by position would land wrongly.
  create_table(src, {{"NAME", 'C', 20, 0}, {"K", 'N', 8, 0}, {"M", 'M', 4, 0}, {"X", 'C', 3, 0}});
  auto t = Table::open(src, {true, false, {}});
  for (int i = 1; i <= 25; ++i) {
    std::string rec = t->blank_record();
    t->set(rec.data(), 0, Value::Char("zdroj " + std::to_string(i)));
    t->set(rec.data(), 1, Value::Number(i * 3, 0));
    t->set_memo(rec.data(), 2, memo_for(i + 5));
    t->set(rec.data(), 3, Value::Char("x"));
    // Byte 0 of the record buffer is the deletion mark, so it has to be set before the append.
    if (i % 5 == 0) rec[0] = '*';
    t->append_record(rec.data());
  }
  t->flush();
}

inline std::vector<uint32_t> traverse(WorkArea& w, const std::string& tag) {
  set_order(w, tag);
  std::vector<uint32_t> r;
  for (w.go_top(); !w.eof(); w.skip()) r.push_back(w.recno());
  set_order(w, "");
  return r;
}

// With no_index the tags, orders and defs stay empty and only rows can be compared. An Error from
// the open passes to the caller.
inline State read_state(const std::string& path, bool no_index = false) {
  State st;
  Session s(91);
  UseOptions uo;
  uo.exclusive = true;
  uo.no_index = no_index;
  WorkArea& w = s.use(path, "T", uo);
  Table& t = w.table();
  std::string rec(size_t(t.record_length()), ' ');
  // Reads by record number from 1, not through the work area's order, so rows come in physical
  // order with deleted records among them.
  for (uint32_t n = 1; n <= t.record_count(); ++n) {
    t.read_record(n, rec.data());
    std::string row(1, rec[0]);
    for (int i = 0; i < t.field_count(); ++i)
      row += "|" + (t.fields()[size_t(i)].is_memo() ? t.memo_text(rec.data(), i) : t.get(rec.data(), i).to_display());
    st.rows.push_back(row);
  }
  if (!no_index) {
    st.defs = tag_defs(w);
    for (const TagDef& d : st.defs) {
      st.tags.push_back(d.name + "=" + d.expr + ";" + d.for_expr);
      st.orders[d.name] = traverse(w, d.name);
    }
    // Sorted so that comparing two states does not depend on the order tag_defs gives; defs keeps
    // that order.
    std::sort(st.tags.begin(), st.tags.end());
  }
  s.close_all();
  return st;
}

// Must build the same text as read_state, for instance "NAMEF=NAME;K > 10", since tests compare
// the two lists directly.
inline std::vector<std::string> tag_list(const std::vector<TagDef>& defs) {
  std::vector<std::string> r;
  for (const TagDef& d : defs) r.push_back(d.name + "=" + d.expr + ";" + d.for_expr);
  std::sort(r.begin(), r.end());
  return r;
}

// The tag orders a fresh build of the same tags gives on a copy of the table.
inline std::map<std::string, std::vector<uint32_t>> fresh_orders(const std::string& table,
                                                                 const std::vector<TagDef>& defs) {
  // Works on a copy, so the table under test and its index stay untouched.
  TmpDir ref;
  fs::copy_file(table, ref / "t.dbf");
  std::string memo = companion_path(table, "fpt");
  if (fs::exists(memo)) fs::copy_file(memo, ref / "t.fpt");
  std::map<std::string, std::vector<uint32_t>> r;
  Session s(92);
  UseOptions uo;
  uo.exclusive = true;
  uo.no_index = true;
  WorkArea& w = s.use(ref / "t.dbf", "T", uo);
  build_tags(w, defs);
  for (const TagDef& d : defs) r[d.name] = traverse(w, d.name);
  s.close_all();
  return r;
}

inline std::set<std::string> files_in(const std::string& dir) {
  std::set<std::string> r;
  for (auto& e : fs::directory_iterator(dir)) r.insert(e.path().filename().string());
  return r;
}

}  // namespace faults
