/*
 * Keeps named variables and arrays in a map keyed by upper-cased name, and saves them to or
 * restores them from one byte block. save_mem writes a 32-byte header and then the data for a
 * plain value; an array gets a header, four bytes of dimensions and a record per element. Reader
 * walks the same layout with one moving position. restore_mem parses the whole block before it
 * changes the registry, so a block that fails to parse leaves the variables as they were.
 */
#include "engine/memvars.h"

#include <cmath>
#include <cstring>

#include "engine/ascii.h"
#include "engine/codepage.h"
#include "engine/error.h"
#include "engine/fileio.h"

namespace xb {

namespace {

constexpr int kCp = 1250;
constexpr size_t kRec = 32;                      // bytes of a variable's header
constexpr int64_t kMaxFile = int64_t(256) << 20;  // larger files are not ours

std::string upper(std::string_view s) { return ascii_upper(s); }

[[noreturn]] void bad_subscript(const std::string& what) {
  throw Error(kErrBadSubscript, "Invalid subscript reference: " + what);
}

void put_le16(std::string& b, size_t at, uint32_t v) {
  b[at] = char(v & 0xFF);
  b[at + 1] = char((v >> 8) & 0xFF);
}
void put_le32(std::string& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + size_t(i)] = char((v >> (8 * i)) & 0xFF);
}
void put_double(std::string& out, double d) {
  uint64_t u;
  // The bits are copied to an integer and written lowest byte first, so the saved form doesn't
  // depend on the machine's byte order.
  std::memcpy(&u, &d, 8);
  for (int i = 0; i < 8; ++i) out.push_back(char((u >> (8 * i)) & 0xFF));
}
void put_i64(std::string& out, int64_t v) {
  uint64_t u = uint64_t(v);
  for (int i = 0; i < 8; ++i) out.push_back(char((u >> (8 * i)) & 0xFF));
}

// Header of one variable or element: name, type letter (high bit set).
std::string header(const std::string& name_cp, char type) {
  // The name takes at most bytes 0 to 9, so byte 10 stays zero and closes even a ten-byte name.
  // The length, width and decimal bytes stay zero until put_value fills in those its type needs.
  std::string h(kRec, '\0');
  std::memcpy(h.data(), name_cp.data(), std::min<size_t>(name_cp.size(), 10));
  h[11] = char(uint8_t(type) | 0x80);
  return h;
}

// Appends one value (a plain variable or an array element).
void put_value(std::string& out, const std::string& name_cp, const Value& v) {
  // A null is a header alone with no data after it. Byte 17 keeps the type letter, from which the
  // reader makes a null of the same type.
  if (v.null) {
    std::string h = header(name_cp, 'X');
    h[17] = char(v.type);
    out += h;
    return;
  }
  switch (v.type) {
    case Type::Char: {
      std::string data = from_utf8(v.str, kCp);
      uint64_t len = uint64_t(data.size()) + 1;  // with its closing NUL
      if (len > 0xFFFFFFFFull) throw Error(kErrFunctionArg, "Text too long to save");
      // The 16-bit length at byte 16 serves up to 65534 bytes of text, as the NUL is counted too.
      // One byte more makes len 65536 and switches to type H, with a 32-bit length at byte 12.
      std::string h = header(name_cp, len <= 0xFFFF ? 'C' : 'H');
      if (len <= 0xFFFF)
        put_le16(h, 16, uint32_t(len));
      else
        put_le32(h, 12, uint32_t(len));
      out += h;
      out += data;
      out.push_back('\0');
      return;
    }
    case Type::Number: {
      std::string h = header(name_cp, 'N');
      // Width 0 marks decimals not known (a computed number).
      int width = v.width > 0 ? v.width : (v.dec >= 0 ? 20 : 0);
      // A number with known decimals but no width is written with width 20, because the reader
      // takes width 0 as unknown decimals (-1) and ignores byte 17. Both values are capped at 255
      // to fit their byte.
      h[16] = char(std::min(width, 255));
      h[17] = char(v.dec >= 0 ? std::min(v.dec, 255) : 0);
      out += h;
      put_double(out, v.num);
      return;
    }
    case Type::Currency: {
      std::string h = header(name_cp, 'Y');
      h[16] = 8;
      h[17] = 4;
      out += h;
      put_i64(out, v.i64);
      return;
    }
    case Type::Logical: {
      std::string h = header(name_cp, 'L');
      h[16] = 1;
      out += h;
      out.push_back(v.i64 ? 1 : 0);
      return;
    }
    case Type::Date: {
      std::string h = header(name_cp, 'D');
      h[16] = 8;
      out += h;
      put_double(out, double(v.i64));
      return;
    }
    case Type::DateTime: {
      std::string h = header(name_cp, 'T');
      h[16] = 8;
      out += h;
      // The integer holds whole days times kMsPerDay plus the milliseconds of the day; the file
      // holds days with a fraction, so noon of day 2460000 is saved as 2460000.5.
      double d = v.i64 == 0 ? 0.0 : double(v.i64 / kMsPerDay) + double(v.i64 % kMsPerDay) / double(kMsPerDay);
      put_double(out, d);
      return;
    }
    // The call below recurses once at most, since a logical value has its own case.
    default:
      // Undefined and object values have no saved form: stored as .F. inside
      // arrays (where a slot must be filled), skipped by the caller otherwise.
      put_value(out, name_cp, Value::Logical(false));
      return;
  }
}

bool savable(const Value& v) {
  return v.null || (v.type != Type::Undefined && v.type != Type::Object);
}

// Reads a saved-variables block; each problem names the source and offset.
class Reader {
 public:
  // Keeps a view of the bytes and a reference to the source name, so both must outlive the reader.
  Reader(std::string_view b, const std::string& src) : b_(b), src_(src) {}

  struct Item {
    std::string name;
    bool is_array = false;
    Value value;
    VarArray arr;
  };

  std::vector<Item> read_all() {
    std::vector<Item> items;
    // A 1A where a header would start ends the list, and so does the end of the bytes, so a block
    // without the closing 1A is accepted.
    while (pos_ < b_.size() && uint8_t(b_[pos_]) != 0x1A) {
      size_t start = pos_;
      Item it;
      char type = 0;
      const unsigned char* h = rec(&it.name, &type);
      if (it.name.empty()) fail("a variable without a name", start);
      if (type == 'A') {
        const unsigned char* d = take(4);
        int rows = d[0] | d[1] << 8, cols = d[2] | d[3] << 8;
        // A column count of 0 marks a one-dimensional array and counts as one column. Two 16-bit
        // counts can multiply to over four billion, hence the 64-bit product.
        int64_t n = int64_t(rows) * std::max(cols, 1);
        if (rows < 1 || n > kMaxArrayElements) fail("array of " + std::to_string(n) + " elements", start);
        // Each element takes at least a header and one byte.
        if (uint64_t(n) * (kRec + 1) > b_.size() - pos_) fail("array runs past the end", start);
        it.is_array = true;
        it.arr.rows = rows;
        it.arr.cols = cols;
        // The checks above have tied n to the bytes that remain, so a wrong count in the header
        // cannot ask for a huge reservation.
        it.arr.items.reserve(size_t(n));
        for (int64_t i = 0; i < n; ++i) {
          size_t at = pos_;
          std::string ename;
          char etype = 0;
          const unsigned char* eh = rec(&ename, &etype);
          if (etype == 'A') fail("an array inside an array", at);
          // The element's header is read for its type and sizes; the name in it is dropped, as the
          // array's own name is the one kept.
          it.arr.items.push_back(value(eh, etype, at));
        }
      } else {
        it.value = value(h, type, start);
      }
      items.push_back(std::move(it));
    }
    return items;
  }

 private:
  [[noreturn]] void fail(const std::string& what, size_t at) const {
    throw Error(kErrMemFileInvalid, "Memory variable file is invalid: " + what, src_, int64_t(at));
  }

  const unsigned char* take(size_t n) {
    // Comparing with the bytes left avoids a sum that could overflow; pos_ doesn't pass the end,
    // so the subtraction cannot wrap. The position moves only when the bytes are there.
    if (n > b_.size() - pos_) fail("the file ends inside a variable", pos_);
    const unsigned char* p = reinterpret_cast<const unsigned char*>(b_.data() + pos_);
    pos_ += n;
    return p;
  }

  // The 32-byte header: name (up to the first NUL, at most 10 bytes) and
  // type letter without its high bit.
  const unsigned char* rec(std::string* name, char* type) {
    const unsigned char* h = take(kRec);
    size_t n = 0;
    while (n < 10 && h[n] != 0) ++n;
    *name = to_utf8(std::string_view(reinterpret_cast<const char*>(h), n), kCp);
    *type = char(h[11] & 0x7F);
    // Lower-case type letters are folded so that value() and the array test need to know just the
    // capitals.
    if (*type >= 'a' && *type <= 'z') *type = char(*type - 'a' + 'A');
    return h;
  }

  double get_double() {
    const unsigned char* d = take(8);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = u << 8 | d[i];
    double v;
    std::memcpy(&v, &u, 8);
    return v;
  }

  // Takes the data that follows header h and builds the value from both. h points into the block
  // itself, so it stays valid while take() moves on; at is the offset named in errors.
  Value value(const unsigned char* h, char type, size_t at) {
    switch (type) {
      case 'C':
      case 'H': {
        uint32_t len = type == 'C' ? uint32_t(h[16] | h[17] << 8)
                                   : uint32_t(h[12] | h[13] << 8 | h[14] << 16 | uint32_t(h[15]) << 24);
        const unsigned char* d = take(len);
        // The closing NUL is dropped if it is there, and text without one is kept whole. A length
        // of 0 gives empty text and d[len - 1] is not read.
        size_t n = len > 0 && d[len - 1] == 0 ? len - 1 : len;
        return Value::Char(to_utf8(std::string_view(reinterpret_cast<const char*>(d), n), kCp));
      }
      case 'N': {
        int width = h[16], dec = h[17];
        double d = get_double();
        if (!std::isfinite(d)) fail("a number that is not finite", at);
        return Value::Number(d, width == 0 ? -1 : dec);
      }
      case 'Y': {
        const unsigned char* d = take(8);
        uint64_t u = 0;
        for (int i = 7; i >= 0; --i) u = u << 8 | d[i];
        return Value::Currency(int64_t(u));
      }
      case 'L': return Value::Logical(*take(1) != 0);
      case 'D': {
        double d = get_double();
        // Written as !(d > 0) so that a NaN is caught along with zero and negatives; these and
        // absurdly large numbers become the empty date. The upper limit also keeps the cast within
        // int32_t.
        if (!(d > 0) || d > 1e8) return Value::Date(0);
        return Value::Date(int32_t(d));
      }
      case 'T': {
        double d = get_double();
        if (!(d > 0) || d > 1e8) return Value::DateTime(0, 0);
        double day = std::floor(d);
        // The fraction of a day is seldom exact in a double, so it is rounded to the nearest
        // millisecond. Rounding can reach a full day, which the next line holds back to the last
        // millisecond of the same day.
        int64_t ms = std::llround((d - day) * double(kMsPerDay));
        if (ms >= kMsPerDay) ms = kMsPerDay - 1;
        return Value::DateTime(int32_t(day), ms);
      }
      case 'X': {
        char t = char(h[17]);
        switch (t) {
          case 'C': case 'N': case 'Y': case 'L': case 'D': case 'T': return Value::Null(Type(t));
          default: fail("a null of unknown type", at);
        }
      }
      default: fail(std::string("unknown variable type '") + (type >= 32 ? std::string(1, type) : "?") + "'", at);
    }
  }

  std::string_view b_;
  const std::string& src_;
  size_t pos_ = 0;
};

}  // namespace

// ---- VarArray ----

Value& VarArray::at(int row, int col) {
  // Borrows the const version so the subscript rules exist once; casting const away is allowed
  // because this object is not const.
  return const_cast<Value&>(static_cast<const VarArray*>(this)->at(row, col));
}

const Value& VarArray::at(int row, int col) const {
  int64_t i;
  if (col == 0) {
    // One subscript: the element number, also in a two-dimensional array.
    if (row < 1 || size_t(row) > items.size()) bad_subscript(std::to_string(row));
    i = row - 1;
  } else if (cols == 0) {
    // A one-dimensional array also accepts a second subscript, provided it is 1.
    if (col != 1 || row < 1 || row > rows) bad_subscript(std::to_string(row) + "," + std::to_string(col));
    i = row - 1;
  } else {
    if (row < 1 || row > rows || col < 1 || col > cols)
      bad_subscript(std::to_string(row) + "," + std::to_string(col));
    // Elements lie row by row. With 2 rows and 3 columns, (2,1) is index 1 * 3 + 0 = 3, the same
    // element as the single subscript 4.
    i = int64_t(row - 1) * cols + (col - 1);
  }
  return items[size_t(i)];
}

// ---- VarRegistry ----

const VarRegistry::Var* VarRegistry::lookup(std::string_view name) const {
  auto it = vars_.find(upper(name));
  return it == vars_.end() ? nullptr : &it->second;
}
VarRegistry::Var* VarRegistry::lookup(std::string_view name) {
  auto it = vars_.find(upper(name));
  return it == vars_.end() ? nullptr : &it->second;
}
VarRegistry::Var& VarRegistry::slot(std::string_view name) {
  // An entry that exists is left alone, so a variable keeps the spelling it was first given:
  // setting Total and then TOTAL changes one variable, still listed as Total.
  auto [it, fresh] = vars_.try_emplace(upper(name));
  if (fresh) it->second.name = std::string(name);
  return it->second;
}

bool VarRegistry::exists(std::string_view name) const { return lookup(name) != nullptr; }

bool VarRegistry::is_array(std::string_view name) const {
  const Var* v = lookup(name);
  return v && v->is_array;
}

char VarRegistry::type(std::string_view name) const {
  const Var* v = lookup(name);
  if (!v) return 'U';
  // An array answers with the type of its first element. dimension and set_array refuse arrays
  // without elements, so front() has one to read.
  const Value& x = v->is_array ? v->arr.items.front() : v->value;
  return char(x.type);
}

const Value* VarRegistry::find(std::string_view name) const {
  const Var* v = lookup(name);
  // An array gives null just as an unknown name does. get therefore throws for it, and the typed
  // getters return their fallback.
  return v && !v->is_array ? &v->value : nullptr;
}

const Value& VarRegistry::get(std::string_view name) const {
  const Value* v = find(name);
  if (!v) throw Error(kErrVarNotFound, "Variable '" + std::string(name) + "' is not found.");
  return *v;
}

void VarRegistry::set(std::string_view name, Value v) {
  Var& s = slot(name);
  // Setting a plain value over an array discards the elements.
  s.is_array = false;
  s.arr = {};
  s.value = std::move(v);
}

void VarRegistry::release(std::string_view name) { vars_.erase(upper(name)); }

void VarRegistry::release_like(std::string_view skeleton, bool except) {
  for (auto it = vars_.begin(); it != vars_.end();) {
    // With except false the matching variables go; with except true the matching ones stay and the
    // others go.
    if (name_like(skeleton, it->second.name) != except)
      it = vars_.erase(it);
    else
      ++it;
  }
}

VarArray& VarRegistry::dimension(std::string_view name, int rows, int cols) {
  int64_t n = int64_t(rows) * std::max(cols, 1);
  if (rows < 1 || cols < 0 || n > kMaxArrayElements)
    bad_subscript("DIMENSION " + std::string(name) + "(" + std::to_string(rows) + "," + std::to_string(cols) + ")");
  Var& s = slot(name);
  if (!s.is_array) {
    s.is_array = true;
    s.value = {};
    s.arr = {};
  }
  s.arr.rows = rows;
  s.arr.cols = cols;
  // Elements survive by position, not by subscript: going from (2,3) to (3,2), the element at
  // (2,1), index 3, is found at (2,2) afterwards. Added elements start as .F., and a shrink cuts
  // from the end.
  s.arr.items.resize(size_t(n), Value::Logical(false));
  return s.arr;
}

VarArray* VarRegistry::array(std::string_view name) {
  Var* v = lookup(name);
  return v && v->is_array ? &v->arr : nullptr;
}
const VarArray* VarRegistry::array(std::string_view name) const {
  const Var* v = lookup(name);
  return v && v->is_array ? &v->arr : nullptr;
}

void VarRegistry::set_array(std::string_view name, VarArray a) {
  int64_t n = int64_t(a.rows) * std::max(a.cols, 1);
  // The element count must equal rows times columns, because at() checks two subscripts against
  // rows and cols alone and then indexes items directly.
  if (a.rows < 1 || a.cols < 0 || n > kMaxArrayElements || size_t(n) != a.items.size())
    bad_subscript("array " + std::string(name));
  Var& s = slot(name);
  s.is_array = true;
  s.value = {};
  s.arr = std::move(a);
}

// The fallback stands in for a missing name, an array, a value of another type and a null alike;
// the other typed getters work the same way.
std::string VarRegistry::get_str(std::string_view name, std::string fallback) const {
  const Value* v = find(name);
  return v && v->type == Type::Char && !v->null ? v->str : fallback;
}
double VarRegistry::get_num(std::string_view name, double fallback) const {
  const Value* v = find(name);
  return v && v->is_number() && !v->null ? v->as_double() : fallback;
}
bool VarRegistry::get_bool(std::string_view name, bool fallback) const {
  const Value* v = find(name);
  return v && v->type == Type::Logical && !v->null ? v->logical() : fallback;
}
int32_t VarRegistry::get_date(std::string_view name, int32_t fallback) const {
  const Value* v = find(name);
  return v && (v->type == Type::Date || v->type == Type::DateTime) && !v->null ? v->julian() : fallback;
}

std::vector<std::string> VarRegistry::names() const {
  std::vector<std::string> out;
  out.reserve(vars_.size());
  for (const auto& [key, v] : vars_) out.push_back(v.name);
  return out;
}

VarRegistry& app_vars() {
  // Built at the first call and shared by all callers for the rest of the run.
  static VarRegistry registry;
  return registry;
}

// Matches * to any run of characters and ? to exactly one, ignoring the case of ASCII letters.
// After a mismatch it returns to the latest star and lets it swallow one more character: A*C
// against ABCC first tries the star as empty, then as B, then as BC, which fits.
bool name_like(std::string_view pat, std::string_view name) {
  auto up = [](char c) { return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c; };
  size_t p = 0, n = 0, star = std::string_view::npos, mark = 0;
  while (n < name.size()) {
    if (p < pat.size() && pat[p] == '*') {
      star = p++;
      mark = n;
    } else if (p < pat.size() && (pat[p] == '?' || up(pat[p]) == up(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pat.size() && pat[p] == '*') ++p;
  // Whatever is left of the pattern after its trailing stars had no character to match, so the
  // names differ.
  return p == pat.size();
}

// ---- SAVE TO / RESTORE FROM ----

std::string save_mem(const VarRegistry& vars, std::string_view skeleton, bool except) {
  std::string out;
  for (const std::string& name : vars.names()) {
    if (name_like(skeleton, name) == except) continue;
    // The cut comes after the conversion so that the limit of ten counts code-page bytes, as in
    // the header, and not UTF-8 bytes.
    std::string name_cp = upper(from_utf8(name, kCp)).substr(0, 10);
    if (const VarArray* a = vars.array(name)) {
      std::string h = header(name_cp, 'A');
      out += h;
      std::string dims(4, '\0');
      put_le16(dims, 0, uint32_t(a->rows));
      put_le16(dims, 2, uint32_t(a->cols));
      out += dims;
      for (const Value& e : a->items) put_value(out, name_cp, e);
    } else if (const Value* v = vars.find(name); v && savable(*v)) {
      put_value(out, name_cp, *v);
    }
  }
  out.push_back('\x1A');
  return out;
}

void save_mem_file(const VarRegistry& vars, const std::string& path, std::string_view skeleton, bool except) {
  io::replace_file(path, save_mem(vars, skeleton, except));
}

int restore_mem(VarRegistry& vars, std::string_view bytes, bool additive, const std::string& source) {
  std::vector<Reader::Item> items = Reader(bytes, source).read_all();
  if (!additive) vars.clear();
  // Values go in by file order, so a name that occurs twice ends with the later one, and with
  // additive a variable of the same name is overwritten.
  for (auto& it : items) {
    if (it.is_array)
      vars.set_array(it.name, std::move(it.arr));
    else
      vars.set(it.name, std::move(it.value));
  }
  // Counts the items read, repeated names included; moving their contents out did not change the
  // vector's size.
  return int(items.size());
}

int restore_mem_file(VarRegistry& vars, const std::string& path, bool additive) {
  io::File f = io::File::open(path, io::File::kReadOnly);
  int64_t size = f.size();
  // Checked before the buffer is allocated, as the whole file is read into memory at once.
  if (size > kMaxFile)
    throw Error(kErrMemFileInvalid, "Memory variable file is invalid: too large", path, 0);
  std::string bytes(size_t(size), '\0');
  f.read_exact(0, bytes.data(), bytes.size());
  return restore_mem(vars, bytes, additive, path);
}

}  // namespace xb
