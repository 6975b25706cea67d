// Texts in three languages.
//
// The framework's screens are written in Czech. `tx` shows a Czech text in
// German or English through the built-in table of terms (tx_table.cc), `jaz`
// picks one of three given texts, and the translation walk (`preklad`,
// `qb_prekl1::preloz`, `qb_preklad`) translates every caption of a form
// before it is shown. Texts the table does not know go to a collector so the
// table can be extended.
//
// The language comes from the application-wide variables `txjazyk` (0 Czech,
// 1 German, 2 English) and `sest_en` (true: English whatever `txjazyk` says,
// unless German was asked for). The caller keeps them in a TxContext; the
// helpers tx_language() and tx_sest_en() read them from registry values.
//
// Nothing here fails: wrong arguments give question-mark texts, an unknown
// text is shown in Czech.
//
// Threads: the built-in table and its index are immutable once built (the
// index is built on first use, thread-safe). A TxContext is not shared
// between threads while a call uses it.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "engine/value.h"

namespace qb_class {

// One row of the text table: the Czech key and its German and English text.
// A German text of a single blank means the term has no German wording.
struct TxRow {
  std::string_view cz;
  std::string_view de;
  std::string_view en;
};

// The built-in table in table order.
std::span<const TxRow> tx_rows();

// Upper case of a UTF-8 text for comparing keys: ASCII, Latin-1 and Latin
// Extended-A letters (all of Czech, German, Slovak). Other bytes pass as they
// are.
std::string tx_upper(std::string_view utf8);

// Number of characters (code points) of a UTF-8 text.
size_t tx_length(std::string_view utf8);

// Lookup over a list of rows. Keys are compared without regard to case and
// as whole texts; of two equal keys the first row wins. The rows must
// outlive the table.
class TxTable {
 public:
  explicit TxTable(std::span<const TxRow> rows);
  // The built-in table over tx_rows().
  static const TxTable& builtin();

  // The row whose key equals `text`, or nullptr.
  const TxRow* find(std::string_view text) const;
  std::span<const TxRow> rows() const { return rows_; }

 private:
  std::span<const TxRow> rows_;
  std::unordered_map<std::string, size_t> index_;  // upper-cased key -> first row
};

// Receives each Czech text that the table did not know (trimmed, without a
// trailing colon), on every such lookup. The collector itself keeps a text
// only once: the collector table preklad.dbf adds a row with TEXT equal to
// the text only when no row has it yet.
using TxCollector = std::function<void(const std::string& czech)>;

// What the lookups need: the language and where unknown texts go.
struct TxContext {
  int txjazyk = 0;        // 0 Czech, 1 German, 2 English; others are reset to 0 by tx
  bool sest_en = false;   // English for reports
  TxCollector collect;    // empty: unknown texts are not collected
  const TxTable* table = nullptr;  // nullptr: the built-in table
};

// A text that may be given or left out.
using TxArg = std::optional<std::string_view>;

// `txjazyk` as the lookups take it. A value that is not the number 0, 1 or 2
// is reset to the number 0 in place (the application-wide variable itself).
int tx_language(xb::Value& txjazyk);
// `sest_en` as the lookups take it: true only for a logical true.
// `sest_en` may be nullptr when the variable is not defined.
bool tx_sest_en(const xb::Value* sest_en);

// One of three texts: German when txjazyk is 1 and a German text is given;
// else English when sest_en or txjazyk is 2 and an English text is given;
// else the Czech text when given; else "??????". A given text is returned as
// it stands, also when blank.
std::string jaz(const TxContext& ctx, TxArg cz, TxArg de = std::nullopt,
                TxArg en = std::nullopt);

// The text to show for a Czech text. Czech (txjazyk 0, sest_en false): the
// text untouched, surrounding blanks included. Otherwise a given German or
// English text when that language is asked for, else the trimmed text is
// looked up without a trailing colon (kept and put back when the text is
// longer than one character): found, `jaz` of the row; not found, the trimmed
// text, handed to ctx.collect. An empty trimmed text is returned as it is.
// A txjazyk other than 0, 1 or 2 is first reset to 0 in ctx.
std::string tx(TxContext& ctx, std::string_view cz, TxArg de = std::nullopt,
               TxArg en = std::nullopt);
// The same over xBase values: a Czech text that is not text (or is .NULL.)
// gives "?????"; a German or English value that is not text counts as not
// given. de and en may be nullptr.
std::string tx(TxContext& ctx, const xb::Value& cz, const xb::Value* de = nullptr,
               const xb::Value* en = nullptr);

// A text of the table with variable parts: the row whose key is `key` (its
// Czech wording, with %1 ... %9 standing for the parts) in the language of
// ctx through `jaz`, the parts put in. A key the table lacks is its own
// text; *found, when given, says whether the table had it. Nothing is
// collected.
std::string tx_format(const TxContext& ctx, std::string_view key, std::span<const std::string> parts = {},
                      bool* found = nullptr);

// One object of a form as the translation walk sees it. The form description
// (or a Qt view) adapts its controls to this.
class TxObject {
 public:
  virtual ~TxObject() = default;
  // The object's name (Name property); WHELP, in any case, is the help button.
  virtual std::string_view tx_name() const = 0;
  // The caption when the object has one that is text, else nullptr. The walk
  // writes the translated caption through the pointer.
  virtual std::string* tx_caption() = 0;
  // Disables the object (used for the help button only).
  virtual void tx_disable() {}
  // Calls `visit` for each object the walk goes into, in order, chosen by the
  // object's base class: an option group or command group its buttons, a
  // page frame its pages, a grid the header of each column, any other
  // container its controls. Objects without controls call nothing.
  virtual void tx_children(const std::function<void(TxObject&)>& visit) { (void)visit; }
  // Switches the tooltips off (forms only).
  virtual void tx_tooltips_off() {}
};

// A plain tree of captions: for tests, and for callers that build their
// captions without a form object.
struct TxNode final : TxObject {
  std::string name;
  std::optional<std::string> caption;  // nullopt: no caption that is text
  bool enabled = true;
  bool tooltips = true;
  std::vector<TxNode> children;

  TxNode() = default;
  TxNode(std::string n, std::optional<std::string> c, std::vector<TxNode> kids = {})
      : name(std::move(n)), caption(std::move(c)), children(std::move(kids)) {}

  std::string_view tx_name() const override { return name; }
  std::string* tx_caption() override { return caption ? &*caption : nullptr; }
  void tx_disable() override { enabled = false; }
  void tx_children(const std::function<void(TxObject&)>& visit) override {
    for (TxNode& c : children) visit(c);
  }
  void tx_tooltips_off() override { tooltips = false; }
};

// A caption as the walk translates it: trimmed; longer than one character,
// a trailing colon is taken off, the rest trimmed again, passed through `tx`
// (Czech text alone) and the colon put back. One character or none: only
// trimmed.
std::string tx_caption(TxContext& ctx, std::string_view caption);
// tx_caption over a list of captions, in place. Null pointers are skipped.
void tx_captions(TxContext& ctx, std::span<std::string* const> captions);

// The translation walk: a class without a window whose `preloz` translates
// an object and everything inside it. Each level of the walk uses a fresh
// instance.
class qb_prekl1 {
 public:
  explicit qb_prekl1(TxContext& ctx) : ctx_(ctx) {}
  // nullptr: nothing happens. WHELP is disabled and not walked into.
  void preloz(TxObject* obj);

 private:
  TxContext& ctx_;
};

// `preklad` of the application object: runs `preloz` over obj.
void preklad(TxContext& ctx, TxObject* obj);

// What the control `qb_preklad` does when its form is created: with a
// txjazyk other than 0 the form's tooltips are switched off (they are not
// translated); then the walk translates every caption of the form, its own
// included, each once.
void qb_preklad(TxContext& ctx, TxObject& form);

}  // namespace qb_class
