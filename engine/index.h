// The structural index of a work area: the table's compound index file
// opened and closed with it, its tags compiled, kept current under every
// write, and used for ordered traversal and seeks.
//
// Opening a table in a work area opens its index: each USE opens the
// table's CDX (found beside it without regard to case) when the table's
// header says it has one or the file is there. Tags whose expressions cannot
// be evaluated on this table (fields it lacks) are listed but refuse to be
// used; a tag built under a national collation is read in its stored order
// and rebuilt in plain byte order at the first write to its table.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/cdx.h"
#include "engine/session.h"

namespace xb {

// The work area's side of the index, called by WorkArea::attach and close:
// opens the table's CDX (unless the area is told to skip it) and keeps it
// current under every write of the table; close_index lets it go.
void open_index(WorkArea& w);
void close_index(WorkArea& w);
// For a pack or zap that wrote `fresh` beside the area's table: the index
// built for it aside, as (file written, file it replaces) pairs to put in
// place together with the table; none when the area has no index.
std::vector<std::pair<std::string, std::string>> write_index_aside(WorkArea& area, Table& fresh);
// Where notices about index repairs go (the application's error log).
void set_index_notice(std::function<void(const std::string&)> notice);

// A tag: name, key expression, FOR condition and options (engine/cdx.h).
using TagDef = cdx::TagDef;

// A tag of an open work area's index.
struct IndexTag : TagDef {
  bool usable = true;     // its expressions evaluate on this table
  std::string problem;    // why not, when not usable
};

// Tags of the work area's structural index (empty when it has none).
std::vector<IndexTag> index_tags(WorkArea& w);
// SET ORDER TO TAG name ("" = physical order). Throws 1683 for an unknown
// tag and the tag's problem for an unusable one.
void set_order(WorkArea& w, const std::string& tag);

// INDEX ON ... TAG ...: builds every given tag in one scan of the table
// (replacing the structural index file with one holding exactly these tags)
// and marks the table as having it. An empty list deletes every tag.
// REQUIRES: the table opened exclusively.
void build_tags(WorkArea& w, const std::vector<TagDef>& tags);
// A new empty table made with its structural index in one go: the files
// create_table and then build_tags would leave, without opening them.
struct NewTable {
  std::string path;          // of the table file
  std::string table;         // the bytes of the table file
  std::string index;         // of its index file; "" when it has no tags
  std::string index_path;    // the index file's name, when it has one
  std::vector<TagDef> tags;  // the tags it holds
};
// The new empty table of create_table at path with a structural index of
// those tags that fits() accepts for it (none: no index file, as build_tags
// of no tags leaves it), made in memory. Throws Error 10 for the structure
// and the error of a tag that cannot be compiled; nothing is written.
NewTable plan_new_table(const std::string& path, const std::vector<FieldSpec>& specs, int codepage,
                        const std::vector<TagDef>& tags,
                        const std::function<bool(const Table&, const TagDef&)>& fits);
// Writes it: the index file and the memo file (when there are memo fields)
// each written aside, synced and renamed over its name (or made in place
// where an InPlaceCreates scope lets it), then the table file, its header
// naming the index, last, so that a stop before leaves no table. Throws the
// file errors.
void write_new_table(const NewTable& t);

// The tags the structural index holds now, as TagDefs (to rebuild them).
std::vector<TagDef> tag_defs(WorkArea& w);

// The structural index of an exclusively open table set aside while the
// table is refilled in bulk and built once afterwards, instead of being kept
// current row by row. A table whose index has a tag that cannot be evaluated
// on it, or a candidate tag (which refuses a repeated key at the append),
// keeps its index as it is, with the row-by-row upkeep.
class IndexAside {
 public:
  // Sets the index aside; nothing on a shared open or without an index.
  void drop(WorkArea& w);
  // Builds the tags as they were when they were set aside. Stays set aside
  // until a build went through, so that a failed one can be tried again.
  void rebuild(WorkArea& w);
  bool dropped() const { return dropped_; }

 private:
  std::vector<TagDef> defs_;
  bool dropped_ = false;
  std::string kept_;  // the index file left in place for the build to write over
};

// Checks that the work area's structural index agrees with its table: every
// tag usable, as many entries as records (but for tags with a FOR condition
// or unique keys), and up to `sample` entries spread over each tag in key
// order, each the key of the record it points to. Returns "" when it does,
// else what is wrong; an index that cannot be read is wrong too.
std::string check_index(WorkArea& w, uint32_t sample = 512);

// SEEK value in the controlling order (or in `tag`). Character keys follow
// the inexact rule (the sought text may be shorter) unless exact; with near
// the pointer stops at the nearest following key when there is no match,
// else at EOF. Records invisible in the work area are passed over.
bool seek(WorkArea& w, const Value& v, const std::string& tag = {}, bool near = false, bool exact = false);
// FOUND() of the last seek in the work area.
bool found(WorkArea& w);

// An expression context over one record buffer of a table (for keys and
// FOR conditions), also usable by other layers.
class Expr;
Value eval_on_record(const Table& t, const char* rec, uint32_t recno, const Expr& e);

}  // namespace xb
