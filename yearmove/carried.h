// What a transfer run that went to its end leaves for the next one: the
// record prevod.inf in the working folder (when, where, from which previous
// year) with the rows the run carried, so that a run over a new year already
// carried knows those rows again and replaces them instead of adding them a
// second time.
//
// A carried document (POKLADNA, PLATBY, FAKTURY) and invoice copy (OPISY)
// is known by its ID as the run wrote it. A document that came without an
// ID got a new one; its natural key (as KODYP keys it) is kept with it, so
// that the next run gives the same document the same ID again and rows of
// the new year that point to it stay linked. A carried journal line is
// known by the bytes it was written with (a hash), so that lines the new
// year books to a carried document stay its own.
//
// Text format (UTF-8, one item a line, fields separated by tabs):
//   yearmove transfer 1
//   when / station / folder / old_data / old_settings / new_data /
//   new_settings / backup <TAB> text
//   ids <TAB> TABLE, then a line for each row: ID [<TAB> natural key of an
//     ID the run gave]
//   lines <TAB> HLAKNIF/P or HLAKNIF/F (per journal step), then a hash in
//     hex for each line
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace ym {

// A hash of a text whose every bit depends on every byte (for tables that
// take its low bits as the slot).
uint64_t text_hash(std::string_view s);

// The open-addressed slots of a table of texts packed in a buffer of its
// own: a slot holds the text's hash (its high half) and the offset + 1 of
// its entry in the buffer (0: empty); text_of(slot) gives a slot's text.
class TextSlots {
 public:
  // The slot holding s (hash h), or the empty one where it goes.
  template <class TextOf>
  size_t find(std::string_view s, uint64_t h, TextOf text_of) const {
    const size_t mask = slots_.size() - 1;
    const uint64_t tag = h >> 32;
    for (size_t i = size_t(h) & mask;; i = (i + 1) & mask) {
      const uint64_t v = slots_[i];
      if (v == 0 || ((v >> 32) == tag && text_of(v) == s)) return i;
    }
  }
  // Room for the n + 1st text, the table at most 70 % full.
  template <class TextOf>
  void room_for(size_t n, TextOf text_of) {
    if ((n + 1) * 10 <= slots_.size() * 7) return;
    std::vector<uint64_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    for (uint64_t v : old)
      if (v != 0) slots_[find(text_of(v), text_hash(text_of(v)), text_of)] = v;
  }
  uint64_t operator[](size_t i) const { return slots_[i]; }
  void put(size_t i, uint64_t h, size_t offset) { slots_[i] = (h >> 32 << 32) | uint64_t(offset + 1); }
  bool empty() const { return slots_.empty(); }
  void clear() { slots_ = {}; }

 private:
  std::vector<uint64_t> slots_;
};

// Texts (IDs, keys) each once, in the order they came, kept packed: a
// length byte and the text's bytes in one buffer, and an open-addressed
// table of their offsets, since a large installation has millions. Texts
// past 255 bytes are known by their first 255.
class PackedIds {
 public:
  // False when the text was there already.
  bool insert(std::string_view id);
  bool contains(std::string_view id) const;
  size_t size() const { return n_; }
  void clear();
  template <class F>
  void each(F f) const {
    for (size_t at = 0; at < bytes_.size(); at += 1 + size_t(uint8_t(bytes_[at])))
      f(std::string_view(bytes_.data() + at + 1, uint8_t(bytes_[at])));
  }

 private:
  std::string_view text_at(uint64_t slot) const;
  size_t find(std::string_view id, uint64_t h) const {
    return slots_.find(id, h, [this](uint64_t v) { return text_at(v); });
  }
  std::string bytes_;
  TextSlots slots_;
  size_t n_ = 0;
};

class CarriedRows {
 public:
  // A row of table carried with the ID; key: its natural key when the run
  // gave it the ID.
  void add(const std::string& table, std::string_view id, const std::string& key = {});
  bool has(const std::string& table, std::string_view id) const;
  // The ID the run gave the document of this natural key, or nullptr.
  const std::string* id_for_key(const std::string& table, const std::string& key) const;
  size_t count(const std::string& table) const;
  // A journal line of table carried without its document, by its bytes.
  void add_line(const std::string& table, uint64_t hash);
  // True (and counted off) when such a line is still there.
  // (Sorts the table's lines at its first call.)
  bool take_line(const std::string& table, uint64_t hash);
  bool empty() const { return ids_.empty() && lines_.empty(); }
  // The run carried the table (or the lines of one journal step) anew.
  void mark(const std::string& table) { marked_.insert(table); }
  // Takes over what an earlier run carried into the tables this run did not
  // carry anew (a step switched off), so that a later run knows those rows.
  void keep_unmarked(const CarriedRows& earlier);

 private:
  friend struct TransferRecord;
  using IdSet = PackedIds;
  struct Ids {
    IdSet ids;
    std::unordered_map<std::string, std::string> key_of;  // ID -> key, for IDs the run gave
    std::unordered_map<std::string, std::string> by_key;  // key -> ID given
  };
  // Journal lines by their hashes: appended while a run carries them,
  // sorted once when a later run first takes one.
  struct Lines {
    std::vector<uint64_t> hashes;
    std::vector<bool> taken;
    bool sorted = false;
  };
  std::map<std::string, Ids> ids_;
  std::map<std::string, Lines> lines_;
  std::set<std::string> marked_;
};

struct TransferRecord {
  std::string when;     // dd.mm.yyyy hh:mm:ss
  std::string station;  // the workstation
  std::string folder;   // the working folder
  std::string old_data, old_settings, new_data, new_settings;
  std::string backup;   // the snapshot kept as the backup before the run
  CarriedRows rows;

  // nullopt when there is no record at path. Throws xb::Error for a record
  // that cannot be read.
  static std::optional<TransferRecord> read(const std::string& path);
  // Writes the record crash-safe.
  void write(const std::string& path) const;
  // The same in two halves: the record written beside path, its sync handed
  // to the thread's SyncBatch (made now when there is none); returns the
  // file written. Once that batch is waited for, io::rename_over puts it in
  // place.
  std::string write_aside(const std::string& path) const;
  std::string text() const;
};

// The bytes of a record as a hash (for journal lines known by their bytes).
uint64_t row_hash(const char* rec, size_t len);

// The name of the record in the working folder.
extern const char* const kTransferRecordName;

}  // namespace ym
