/*
 * Turns rows pulled one at a time from a producer callback into a CSV, tab-separated, HTML, XML or
 * XLS file. write_export picks the writer by format, and those writers share value_text, so a
 * value's rendering is decided in one place, with a flag for the ISO forms that XML needs.
 * write_raw_text is a second route that renders CSV and tab-separated text straight from table
 * record bytes, so a change to value_text's number, date or logical text has to be repeated there.
 * All output reaches the disk through Out, whose close() must be called for the last buffered
 * bytes to be written and for errors to surface.
 */
#include "qb_class/qb_export.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "engine/codepage.h"
#include "engine/error.h"

namespace qb_class {

namespace {

std::string lower_ascii(std::string s) {
  // The cast matters because std::tolower is undefined for negative values, which a plain char can
  // hold for bytes from 0x80 up.
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Buffered output to a file; throws on a failed write.
class Out {
 public:
  explicit Out(const std::string& path) : path_(path) {
    f_ = std::fopen(path.c_str(), "wb");
    if (!f_) throw xb::Error(xb::kErrAccessDenied, "Cannot create the export file", path);
    // Room for the flush threshold is taken up front, since maybe_flush runs between rows and the
    // buffer normally grows to about this size before it is emptied.
    buf_.reserve(1 << 20);
  }
  // Runs with an open file when an exception cuts the export short. The buffered text is dropped
  // and the partly written file stays on disk. After close() the handle is null, so nothing is
  // closed twice.
  ~Out() {
    if (f_) std::fclose(f_);
  }
  // Writers append straight to this string and keep the reference, so the object must outlive them
  // and flush() clears the string instead of replacing it.
  std::string& buf() { return buf_; }
  void maybe_flush() {
    if (buf_.size() >= (1 << 20)) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), f_) != buf_.size())
      throw xb::Error(xb::kErrDiskFull, "Cannot write the export file", path_);
    buf_.clear();
  }
  // Writes a caller's own block past the buffer. Buffered text goes out first, which keeps the
  // file in the order in which the parts were produced.
  void write(const char* p, size_t n) {
    flush();
    if (n && std::fwrite(p, 1, n, f_) != n) throw xb::Error(xb::kErrDiskFull, "Cannot write the export file", path_);
  }
  // Ends a successful export. fclose can report a failure of data that stdio still held, so its
  // result is checked. The handle is nulled before the throw to keep the destructor from closing
  // it again.
  void close() {
    flush();
    int r = std::fclose(f_);
    f_ = nullptr;
    if (r != 0) throw xb::Error(xb::kErrIoError, "Cannot write the export file", path_);
  }

 private:
  std::string path_;
  FILE* f_ = nullptr;
  std::string buf_;
};

// Appends d with dec fixed decimals, or in the shortest form that reads back to the same double
// when dec is negative. std::to_chars ignores the locale, so the decimal mark is a point and a
// number needs no quoting in CSV.
void append_number(std::string& out, double d, int dec) {
  char tmp[64];
  std::to_chars_result r;
  if (dec >= 0) r = std::to_chars(tmp, tmp + sizeof tmp, d, std::chars_format::fixed, dec);
  else r = std::to_chars(tmp, tmp + sizeof tmp, d);
  if (r.ec != std::errc()) {
    out += "0";
    return;
  }
  // "-0.00" reads as a negative zero nowhere else.
  std::string_view s(tmp, size_t(r.ptr - tmp));
  // With two decimals -0.004 gives "-0.00"; no character other than minus, zero and point is
  // found, so the sign goes and "0.00" remains. -0.05 gives "-0.05", where the 5 keeps the sign.
  if (!s.empty() && s[0] == '-' && s.find_first_not_of("-0.") == std::string_view::npos) s.remove_prefix(1);
  out.append(s);
}

// Writes the last two decimal digits, zero-padded: 7 gives "07". Expects a non-negative n.
void append_2(std::string& out, int n) {
  out += char('0' + n / 10 % 10);
  out += char('0' + n % 10);
}

void append_date(std::string& out, int32_t jd, bool iso) {
  // Day number 0 stands for an empty date and adds nothing, which the callers see as empty text.
  if (jd == 0) return;
  int y, m, d;
  xb::ymd_from_julian(jd, &y, &m, &d);
  if (iso) {
    out += std::to_string(y);
    out += '-';
    append_2(out, m);
    out += '-';
    append_2(out, d);
  } else {
    append_2(out, d);
    out += '.';
    append_2(out, m);
    out += '.';
    out += std::to_string(y);
  }
}

// Fractions of a second are cut off, not rounded: 45296789 ms becomes 45296 s, which is written as
// 12:34:56.
void append_time(std::string& out, int64_t ms_of_day) {
  int64_t s = ms_of_day / 1000;
  append_2(out, int(s / 3600));
  out += ':';
  append_2(out, int(s / 60 % 60));
  out += ':';
  append_2(out, int(s % 60));
}

// Strips trailing blanks but never goes below from, so text of earlier columns already in the same
// string is left alone.
void rtrim(std::string& s, size_t from) {
  size_t e = s.size();
  while (e > from && s[e - 1] == ' ') --e;
  s.resize(e);
}

// Appends the plain text of a value without quoting or escaping, which is left to the caller.
// Null, an empty date and types not listed add nothing. With iso set, logicals become true/false
// and dates yyyy-mm-dd with a T before the time, the lexical forms of the XML Schema types that
// write_schema declares.
void value_text(const xb::Value& v, const ExportField& f, std::string& out, bool iso) {
  if (v.null) return;
  switch (v.type) {
    case xb::Type::Char: {
      size_t at = out.size();
      out += v.str;
      rtrim(out, at);
      break;
    }
    case xb::Type::Number: append_number(out, v.num, f.type == 'I' ? 0 : (v.dec >= 0 ? v.dec : f.dec)); break;
    case xb::Type::Currency: append_number(out, v.as_double(), 4); break;
    case xb::Type::Logical:
      if (iso) out += v.logical() ? "true" : "false";
      else out += v.logical() ? 'T' : 'F';
      break;
    case xb::Type::Date: append_date(out, int32_t(v.i64), iso); break;
    case xb::Type::DateTime:
      // Checked before the date part, because otherwise an empty value would still get the
      // separator and 00:00:00.
      if (v.i64 == 0) break;
      append_date(out, v.julian(), iso);
      out += iso ? 'T' : ' ';
      append_time(out, v.i64 % xb::kMsPerDay);
      break;
    default: break;
  }
}

// Quotes text when it holds a comma, quote or line break, and doubles each inner quote: a"b
// becomes "a""b". Other text is copied unchanged unless quote_always is set.
void csv_field(std::string& out, const std::string& text, bool quote_always) {
  if (!quote_always && text.find_first_of(",\"\r\n") == std::string::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void xml_escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default:
        // Control characters other than tab and line breaks are not XML.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\n' && c != '\r') out += ' ';
        else out += c;
    }
  }
}

// --- CSV, TXT, HTML ---

ExportResult write_text(ExportFormat fmt, const std::string& path, const std::vector<ExportField>& fields,
                        const ExportProducer& rows, const ExportOptions& opt) {
  Out out(path);
  std::string& b = out.buf();
  // Sized before the first call because the producer fills one slot per field. The same vector is
  // handed over for each row.
  std::vector<xb::Value> row(fields.size());
  std::string cell;
  ExportResult res;
  if (fmt == ExportFormat::kCsv) {
    for (size_t i = 0; i < fields.size(); ++i) {
      if (i) b += ',';
      csv_field(b, fields[i].name, false);
    }
    b += "\r\n";
  } else if (fmt == ExportFormat::kHtml) {
    b += "<!DOCTYPE html>\n<html>\n<head>\n<meta charset=\"utf-8\">\n<title>";
    xml_escape(b, opt.title);
    b += "</title>\n</head>\n<body>\n<table border=\"1\">\n<caption>";
    xml_escape(b, opt.title);
    b += "</caption>\n<thead><tr>";
    for (const ExportField& f : fields) {
      b += "<th>";
      xml_escape(b, f.name);
      b += "</th>";
    }
    b += "</tr></thead>\n<tbody>\n";
  }
  while (rows(row)) {
    ++res.rows;
    if (fmt == ExportFormat::kHtml) b += "<tr>";
    for (size_t i = 0; i < fields.size(); ++i) {
      const ExportField& f = fields[i];
      switch (fmt) {
        case ExportFormat::kCsv:
          if (i) b += ',';
          // Text goes through cell so that csv_field can inspect it as a whole before choosing
          // quotes. Other types are written directly into the buffer, as their renderings contain
          // no comma, quote or line break.
          if (row[i].type == xb::Type::Char) {
            cell.clear();
            value_text(row[i], f, cell, false);
            csv_field(b, cell, false);
          } else {
            value_text(row[i], f, b, false);
          }
          break;
        case ExportFormat::kTxt:
          if (i) b += '\t';
          cell.clear();
          value_text(row[i], f, cell, false);
          // This format has no quoting, so a tab or line break inside a value would shift the
          // columns or split the row; each becomes one space.
          for (char& c : cell)
            if (c == '\t' || c == '\r' || c == '\n') c = ' ';
          b += cell;
          break;
        default: {
          bool num = row[i].is_number();
          b += num ? "<td align=\"right\">" : "<td>";
          cell.clear();
          value_text(row[i], f, cell, false);
          xml_escape(b, cell);
          b += "</td>";
        }
      }
    }
    b += fmt == ExportFormat::kHtml ? "</tr>\n" : "\r\n";
    // Called between rows, so the buffer may pass the threshold by the length of one row.
    out.maybe_flush();
  }
  if (fmt == ExportFormat::kHtml) b += "</tbody>\n</table>\n</body>\n</html>\n";
  out.close();
  return res;
}

// --- XML and its schema ---

std::string encoding_name(int cp) {
  switch (cp) {
    case 0:
    case 65001: return "UTF-8";
    case 437: return "IBM437";
    case 852: return "IBM852";
    case 895: return "IBM852";
    default: return "windows-" + std::to_string(cp);
  }
}

// Replaces the last four characters, whatever they are, so out.xml gives out.xsd. A shorter path
// just gets the extension appended.
std::string schema_path(const std::string& path) {
  if (path.size() >= 4) return path.substr(0, path.size() - 4) + ".xsd";
  return path + ".xsd";
}

// Describes the layout that write_xml produces: the row element holds a sequence, so both
// functions must go through the fields in the same order. Each field has minOccurs 0 because
// write_xml leaves out nulls. Names are inserted unescaped and must already be valid XML names.
void write_schema(const std::string& path, const std::vector<ExportField>& fields, const ExportOptions& opt) {
  std::ostringstream s;
  s << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
       "<xs:schema xmlns:xs=\"http://www.w3.org/2001/XMLSchema\">\n"
       "<xs:element name=\"data\">\n<xs:complexType>\n<xs:choice maxOccurs=\"unbounded\" minOccurs=\"0\">\n"
       "<xs:element name=\"" << opt.row_name << "\" minOccurs=\"0\" maxOccurs=\"unbounded\">\n"
       "<xs:complexType>\n<xs:sequence>\n";
  for (const ExportField& f : fields) {
    s << "<xs:element name=\"" << f.name << "\" minOccurs=\"0\">\n<xs:simpleType>\n";
    switch (f.type) {
      case 'N':
      case 'F':
      case 'Y':
      case 'I':
        s << "<xs:restriction base=\"xs:decimal\">\n";
        if (f.type != 'Y' && f.len > 0) s << "<xs:totalDigits value=\"" << std::max(f.len, 1) << "\"/>\n";
        s << "<xs:fractionDigits value=\"" << (f.type == 'Y' ? 4 : f.type == 'I' ? 0 : f.dec) << "\"/>\n";
        s << "</xs:restriction>\n";
        break;
      case 'D': s << "<xs:restriction base=\"xs:date\"/>\n"; break;
      case 'T': s << "<xs:restriction base=\"xs:dateTime\"/>\n"; break;
      case 'L': s << "<xs:restriction base=\"xs:boolean\"/>\n"; break;
      case 'C':
        s << "<xs:restriction base=\"xs:string\">\n<xs:maxLength value=\"" << std::max(f.len, 1)
          << "\"/>\n</xs:restriction>\n";
        break;
      default: s << "<xs:restriction base=\"xs:string\"/>\n";
    }
    s << "</xs:simpleType>\n</xs:element>\n";
  }
  s << "</xs:sequence>\n</xs:complexType>\n</xs:element>\n</xs:choice>\n"
       "<xs:anyAttribute namespace=\"http://www.w3.org/XML/1998/namespace\" processContents=\"lax\"/>\n"
       "</xs:complexType>\n</xs:element>\n</xs:schema>\n";
  Out out(path);
  // The anyAttribute element stands on a line of its own, which lets strip_schema remove it by
  // dropping the whole line.
  out.buf() = s.str();
  out.close();
}

// The schema read back without the lines that hold "anyAttribute", each
// remaining line ended by CR LF.
void strip_schema(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::string line, kept;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.find("anyAttribute") != std::string::npos) continue;
    kept += line;
    kept += "\r\n";
  }
  // The whole text is held in kept by now. The input is closed first because Out opens the same
  // path and truncates it.
  in.close();
  Out out(path);
  out.buf() = kept;
  out.close();
}

ExportResult write_xml(const std::string& path, const std::vector<ExportField>& fields, const ExportProducer& rows,
                       const ExportOptions& opt) {
  std::error_code ec;
  std::string xsd = schema_path(path);
  // Old output is removed up front, so an export that fails midway does not leave an earlier
  // schema beside the new data. The error_code overloads keep a failed removal from throwing here.
  std::filesystem::remove(path, ec);
  std::filesystem::remove(xsd, ec);
  // Both ways of asking for UTF-8 are folded into 0, which below means that the text is written
  // without conversion.
  const int cp = opt.codepage == 65001 ? 0 : opt.codepage;
  ExportResult res;
  {
    Out out(path);
    std::string& b = out.buf();
    b += "<?xml version=\"1.0\" encoding=\"" + encoding_name(cp) + "\" standalone=\"yes\"?>\r\n";
    b += "<data xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" xsi:noNamespaceSchemaLocation=\"";
    // Just the file name is stored, so the reference resolves beside the XML file and survives
    // moving the two together.
    b += std::filesystem::path(xsd).filename().string();
    b += "\">\r\n";
    std::vector<xb::Value> row(fields.size());
    std::string cell, esc;
    while (rows(row)) {
      ++res.rows;
      b += "\t<" + opt.row_name + ">\r\n";
      for (size_t i = 0; i < fields.size(); ++i) {
        if (row[i].null) continue;
        cell.clear();
        value_text(row[i], fields[i], cell, true);
        // An empty date or similar is left out like a null, since an empty element would not be a
        // valid xs:date or xs:decimal. Empty text of types C and M is valid and gives an empty
        // element.
        if (cell.empty() && fields[i].type != 'C' && fields[i].type != 'M') continue;
        esc.clear();
        // Markup characters are replaced before the code page conversion, so the conversion
        // receives the finished element text.
        xml_escape(esc, cell);
        b += "\t\t<";
        b += fields[i].name;
        b += '>';
        if (cp == 0) b += esc;
        else xb::append_codepage(b, esc, cp);
        b += "</";
        b += fields[i].name;
        b += ">\r\n";
      }
      b += "\t</" + opt.row_name + ">\r\n";
      out.maybe_flush();
    }
    b += "</data>\r\n";
    out.close();
  }
  write_schema(xsd, fields, opt);
  if (std::filesystem::exists(xsd, ec)) strip_schema(xsd);
  return res;
}

// --- XLS: BIFF5 records in a compound file ---

void put16(std::string& b, unsigned v) {
  b += char(v & 0xFF);
  b += char((v >> 8) & 0xFF);
}
void put32(std::string& b, uint32_t v) {
  put16(b, v & 0xFFFF);
  put16(b, v >> 16);
}
// A BIFF record is a 4-byte head, type and body length, followed by the body. The length field has
// 16 bits, so the body must stay under 64 KB.
void record(std::string& b, unsigned type, const std::string& body) {
  put16(b, type);
  put16(b, unsigned(body.size()));
  b += body;
}

constexpr size_t kSector = 512;
// FAT markers for an unused sector, the end of a chain and a sector of the FAT itself. kFree also
// serves in directory entries as "no sibling or child".
constexpr uint32_t kFree = 0xFFFFFFFF, kEnd = 0xFFFFFFFE, kFatSect = 0xFFFFFFFD;
// FAT sectors the header can list without DIFAT sectors.
constexpr size_t kHeaderFat = 109;
// The largest Book stream those FAT sectors can chain.
constexpr size_t kMaxStream = (kHeaderFat * 128 - kHeaderFat - 2) * kSector;

// Wraps the workbook stream in a compound file laid out as header, Book sectors from 0, one
// directory sector, then the FAT. The sector after the header counts as number 0. The stream may
// be at most kMaxStream bytes, a limit write_xls enforces while it collects rows, because the
// header lists no more than kHeaderFat FAT sectors.
void write_compound(const std::string& path, std::string book) {
  // A stream of 4096 bytes or more lives in normal sectors.
  if (book.size() < 4096) book.resize(4096, '\0');
  // Taken after padding to 4096 but before rounding up to sectors, as the directory records the
  // stream's length, not its allocation: 5000 bytes are stored as 5000 and occupy 10 sectors.
  const size_t stream_size = book.size();
  book.resize((book.size() + kSector - 1) / kSector * kSector, '\0');
  const size_t data = book.size() / kSector;
  // The FAT must also describe its own sectors, so its size is found by trial. With 200 data
  // sectors one FAT sector is too few (202 > 128), while two suffice (203 <= 256).
  size_t fat = 1;
  while ((data + 1 + fat) > fat * 128) ++fat;
  const size_t dir_sector = data;
  std::string out;
  out.reserve((1 + data + 1 + fat) * kSector);
  // Header.
  static const unsigned char sig[8] = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  out.append(reinterpret_cast<const char*>(sig), 8);
  out.append(16, '\0');         // class id
  put16(out, 0x003E);           // minor version
  put16(out, 0x0003);           // major version
  put16(out, 0xFFFE);           // byte order
  put16(out, 9);                // sector shift
  put16(out, 6);                // mini sector shift
  out.append(6, '\0');
  put32(out, 0);                // directory sectors (version 3: 0)
  put32(out, uint32_t(fat));
  put32(out, uint32_t(dir_sector));
  put32(out, 0);                // transaction
  put32(out, 4096);             // mini stream cut-off
  put32(out, kEnd);             // first mini FAT sector
  put32(out, 0);
  put32(out, kEnd);             // first DIFAT sector
  put32(out, 0);
  // These 109 entries follow 76 bytes of fixed fields and complete the 512-byte header, so a field
  // added or resized above would shift every sector.
  for (size_t i = 0; i < kHeaderFat; ++i) put32(out, i < fat ? uint32_t(data + 1 + i) : kFree);
  out += book;
  // Directory: the root and the Book stream.
  auto entry = [&](const std::u16string& name, int type, uint32_t child, uint32_t start, uint32_t size) {
    std::string e;
    for (char16_t c : name) put16(e, c);
    put16(e, 0);
    e.resize(64, '\0');
    // The length is in bytes and includes the terminating zero: Book gives (4 + 1) * 2 = 10. An
    // unused entry has length 0.
    put16(e, unsigned(name.empty() ? 0 : (name.size() + 1) * 2));
    e += char(type);
    e += char(1);  // black
    put32(e, kFree);
    put32(e, kFree);
    put32(e, child);
    e.append(16, '\0');  // class id
    put32(e, 0);         // state bits
    e.append(16, '\0');  // times
    put32(e, start);
    put32(e, size);
    put32(e, 0);
    out += e;
  };
  // The root points to entry 1 as its child, so Book must stay second. It has no mini stream of
  // its own, hence no start sector and size 0. Four entries of 128 bytes fill the directory sector
  // exactly.
  entry(u"Root Entry", 5, 1, kEnd, 0);
  entry(u"Book", 2, kFree, 0, uint32_t(stream_size));
  entry(u"", 0, kFree, 0, 0);
  entry(u"", 0, kFree, 0, 0);
  // FAT.
  std::string f;
  // Book lies in consecutive sectors, so each entry names the next one and the last ends the
  // chain. With 8 sectors the entries are 1 to 7 and then kEnd.
  for (size_t i = 0; i < data; ++i) put32(f, i + 1 < data ? uint32_t(i + 1) : kEnd);
  put32(f, kEnd);  // the directory
  for (size_t i = 0; i < fat; ++i) put32(f, kFatSect);
  while (f.size() < fat * kSector) put32(f, kFree);
  out += f;
  Out o(path);
  o.buf() = std::move(out);
  o.close();
}

// Builds the whole workbook in memory and opens the file at the very end, in write_compound,
// because the FAT and the sheet's dimensions depend on the final size. If the producer throws, an
// existing file at path is still untouched.
ExportResult write_xls(const std::string& path, const std::vector<ExportField>& fields, const ExportProducer& rows,
                       const ExportOptions& opt) {
  // A BIFF5 worksheet has 256 columns; fields beyond that are not written. The row vector is still
  // sized for all fields, as the producer fills them all.
  const size_t cols = std::min<size_t>(fields.size(), 256);
  std::string sheet_name = opt.row_name.substr(0, 31);
  // Globals: BOF, CODEPAGE, BOUNDSHEET, EOF; its size fixes the sheet's offset.
  auto bof = [](unsigned type) {
    std::string b;
    put16(b, 0x0500);
    put16(b, type);
    put16(b, 0x0DBB);
    put16(b, 0x07CC);
    return b;
  };
  std::string globals;
  record(globals, 0x0809, bof(0x0005));
  {
    std::string cpb;
    // Has to agree with the code page that label converts text to, since the cell strings carry
    // bytes without naming their encoding.
    put16(cpb, 1250);
    record(globals, 0x0042, cpb);
  }
  {
    // WINDOW1: the workbook window, the first sheet active.
    std::string w;
    for (unsigned v : {0u, 0u, 0x3000u, 0x2000u, 0x0038u, 0u, 0u, 1u, 0x0258u}) put16(w, v);
    record(globals, 0x003D, w);
  }
  // Four fonts (index 4 is never used by the format), Arial 10 pt,
  // Central European character set.
  for (int i = 0; i < 4; ++i) {
    std::string f;
    put16(f, 200);     // height in twips
    put16(f, 0);       // options
    put16(f, 0x7FFF);  // colour: automatic
    put16(f, 400);     // weight
    put16(f, 0);       // escapement
    f += char(0);      // underline
    f += char(0);      // family
    f += char(0xEE);   // character set 238
    f += char(0);
    f += char(5);
    f += "Arial";
    record(globals, 0x0031, f);
  }
  // Fifteen style formats and the cell format 15 that every cell uses.
  for (int i = 0; i < 16; ++i) {
    std::string x;
    put16(x, 0);                            // font
    put16(x, 0);                            // number format: General
    put16(x, i < 15 ? 0xFFF5 : 0x0001);     // style (parent none) / cell of style 0, locked
    x += char(0x20);                        // aligned at the bottom
    x += char(i < 15 ? 0 : 0);              // orientation, attributes used
    put32(x, 0x40 | (0x41u << 7));          // pattern colours, no fill
    put32(x, 0);                            // borders
    record(globals, 0x00E0, x);
  }
  {
    std::string st;
    put16(st, 0x8000);  // built-in style of format 0
    st += char(0);      // Normal
    st += char(char(0xFF));
    record(globals, 0x0293, st);
  }
  // BOUNDSHEET stores the sheet's absolute offset in the stream, so its own length must be known
  // beforehand: record head 4, offset 4, flags 2, name length 1, then the name. The further 4
  // bytes below are the EOF record. For the name "export" the record takes 17 bytes. Any record
  // added after this point must be counted here too.
  size_t bound_len = 4 + 4 + 2 + 1 + sheet_name.size();
  uint32_t sheet_at = uint32_t(globals.size() + bound_len + 4);
  {
    std::string bs;
    put32(bs, sheet_at);
    bs += char(0);
    bs += char(0);
    bs += char(sheet_name.size());
    bs += sheet_name;
    record(globals, 0x0085, bs);
  }
  record(globals, 0x000A, {});

  std::string cells;
  auto label = [&](unsigned r, unsigned c, const std::string& utf8) {
    std::string t = xb::from_utf8(utf8, 1250);
    // Cut after conversion, when one character is one byte in code page 1250, so no character is
    // split. The limit of 255 also keeps a label record at 267 bytes, below the 300 that the size
    // check allows per cell.
    if (t.size() > 255) t.resize(255);
    std::string b;
    put16(b, r);
    put16(b, c);
    put16(b, 15);
    put16(b, unsigned(t.size()));
    b += t;
    record(cells, 0x0204, b);
  };
  auto number = [&](unsigned r, unsigned c, double d) {
    std::string b;
    put16(b, r);
    put16(b, c);
    put16(b, 15);
    char raw[8];
    std::memcpy(raw, &d, 8);
    b.append(raw, 8);
    record(cells, 0x0203, b);
  };
  for (size_t c = 0; c < cols; ++c) label(0, unsigned(c), fields[c].name);
  ExportResult res;
  std::vector<xb::Value> row(fields.size());
  std::string text;
  unsigned r = 1;
  while (rows(row)) {
    // Row 0 holds the names, so 16383 data rows fit. The size test reserves 300 bytes per column
    // for the coming row and 64 for the sheet records added later, which take 44. Once the limit
    // is met, the producer is still drained so that left_out counts all remaining rows.
    if (r >= unsigned(kXlsMaxRows) || globals.size() + cells.size() + 64 + 300 * cols > kMaxStream) {
      ++res.left_out;
      continue;
    }
    for (size_t c = 0; c < cols; ++c) {
      const xb::Value& v = row[c];
      // A null writes no record, which leaves the cell blank; empty text is treated the same way
      // below.
      if (v.null) continue;
      if (v.is_number()) {
        number(r, unsigned(c), v.as_double());
      } else {
        text.clear();
        value_text(v, fields[c], text, false);
        if (!text.empty()) label(r, unsigned(c), text);
      }
    }
    ++r;
    ++res.rows;
  }
  std::string sheet;
  record(sheet, 0x0809, bof(0x0010));
  {
    std::string d;
    put16(d, 0);
    // The format wants the last used row plus one. r is already the next free row, so it fits as
    // it stands, and with no data rows it is 1 for the names.
    put16(d, r);
    put16(d, 0);
    put16(d, unsigned(cols));
    put16(d, 0);
    record(sheet, 0x0200, d);
  }
  {
    // WINDOW2: grid lines, headers, zero values, the sheet selected.
    std::string w;
    put16(w, 0x06B6);
    put16(w, 0);
    put16(w, 0);
    put32(w, 0);
    record(sheet, 0x023E, w);
  }
  sheet += cells;
  record(sheet, 0x000A, {});
  write_compound(path, globals + sheet);
  return res;
}

}  // namespace

// The gate for write_raw_text, which must not be called when this returns false. Nullable fields
// are refused because that function looks at the field's bytes alone and could not tell a null.
// Indexes outside the table also give false.
bool raw_exportable(const xb::Table& t, const std::vector<int>& fields) {
  for (int f : fields) {
    if (f < 0 || f >= t.field_count()) return false;
    const xb::Field& d = t.fields()[size_t(f)];
    if (d.nullable() || (d.type != 'C' && d.type != 'N' && d.type != 'F' && d.type != 'D' && d.type != 'L'))
      return false;
    if (d.type == 'C' && (d.flags & 0x04)) return false;  // binary text
  }
  return true;
}

// Renders records without building values. Output goes through a bare pointer into one block, and
// room is checked once per row instead of per byte, which relies on row_max being a true upper
// bound. names are used for the CSV header alone and should match fields in number and order.
ExportResult write_raw_text(ExportFormat fmt, const std::string& path, const xb::Table& t,
                            const std::vector<int>& fields, const std::vector<std::string>& names,
                            const std::function<const char*()>& next) {
  const bool csv = fmt == ExportFormat::kCsv;
  Out out(path);
  std::string& b = out.buf();
  if (csv) {
    for (size_t i = 0; i < names.size(); ++i) {
      if (i) b += ',';
      csv_field(b, names[i], false);
    }
    b += "\r\n";
  }
  struct Col {
    int offset, len;
    char type;
  };
  std::vector<Col> cols;
  for (int f : fields) {
    const xb::Field& d = t.fields()[size_t(f)];
    cols.push_back({d.offset, d.len, d.type});
  }
  const int cp = t.codepage();
  // UTF-8 of every byte of the code page, made once (at most 3 bytes).
  char utf8_of[256][4] = {};
  for (int ch = 0x80; ch < 256; ++ch) {
    std::string u;
    const char byte = char(ch);
    xb::append_utf8(u, std::string_view(&byte, 1), cp);
    if (u.size() > 3) u = "?";
    utf8_of[ch][0] = char(u.size());
    std::memcpy(&utf8_of[ch][1], u.data(), u.size());
  }
  // The most a row can take: every text byte doubled and made 3 bytes.
  size_t row_max = 2;
  // The 3 extra bytes cover the separator and two quotes, and the initial 2 the CR LF. A text
  // column of length 10 reserves 63 bytes. A new rendering that could exceed this would write past
  // the block.
  for (const Col& c : cols) row_max += size_t(c.len) * 6 + 3;
  ExportResult res;
  // Sends the header line out before rows start to bypass the buffer.
  out.flush();
  const size_t kBuf = std::max<size_t>(1 << 20, row_max * 4);
  std::unique_ptr<char[]> block(new char[kBuf]);
  char* const base = block.get();
  char* o = base;
  while (const char* rec = next()) {
    ++res.rows;
    if (size_t(o - base) + row_max > kBuf) {
      out.write(base, size_t(o - base));
      o = base;
    }
    for (size_t i = 0; i < cols.size(); ++i) {
      if (i) *o++ = csv ? ',' : '\t';
      const Col& c = cols[i];
      const char* p = rec + c.offset;
      switch (c.type) {
        case 'C': {
          int n = c.len;
          while (n > 0 && (p[n - 1] == ' ' || p[n - 1] == '\0')) --n;
          bool quote = false;
          if (csv)
            for (int k = 0; k < n && !quote; ++k) quote = p[k] == ',' || p[k] == '"' || p[k] == '\r' || p[k] == '\n';
          if (quote) *o++ = '"';
          for (int k = 0; k < n; ++k) {
            unsigned char u = static_cast<unsigned char>(p[k]);
            if (u < 0x80) {
              char ch = char(u);
              if (!csv && (ch == '\t' || ch == '\r' || ch == '\n')) ch = ' ';
              if (quote && ch == '"') *o++ = '"';
              *o++ = ch;
            } else {
              const char* e = utf8_of[u];
              for (int m = 1; m <= e[0]; ++m) *o++ = e[m];
            }
          }
          if (quote) *o++ = '"';
          break;
        }
        case 'N':
        case 'F': {
          int st = 0, e = c.len;
          while (st < e && p[st] == ' ') ++st;
          while (e > st && p[e - 1] == ' ') --e;
          // A field is copied as stored when it consists of digits, points and minus signs. Blank
          // fields, or ones filled with asterisks, leave the column empty.
          bool number = st < e;
          for (int k = st; k < e && number; ++k)
            number = (p[k] >= '0' && p[k] <= '9') || p[k] == '.' || p[k] == '-';
          if (number) {
            std::memcpy(o, p + st, size_t(e - st));
            o += e - st;
          }
          break;
        }
        case 'D':
          // The stored form is YYYYMMDD, so 20240315 becomes 15.03.2024. A blank or zero first
          // byte means an empty date, as day number 0 does in append_date.
          if (p[0] != ' ' && p[0] != '\0') {
            o[0] = p[6];
            o[1] = p[7];
            o[2] = '.';
            o[3] = p[4];
            o[4] = p[5];
            o[5] = '.';
            std::memcpy(o + 6, p, 4);
            o += 10;
          }
          break;
        case 'L':
          // Any other byte, such as a blank or a question mark, leaves the column empty.
          if (*p == 'T' || *p == 't' || *p == 'Y' || *p == 'y') *o++ = 'T';
          else if (*p == 'F' || *p == 'f' || *p == 'N' || *p == 'n') *o++ = 'F';
          break;
      }
    }
    *o++ = '\r';
    *o++ = '\n';
  }
  // Writes the rows gathered since the block was last emptied; with no rows the length is 0 and
  // nothing is written.
  out.write(base, size_t(o - base));
  out.close();
  return res;
}

ExportFormat export_format(const std::string& file) {
  std::string l = lower_ascii(file);
  auto ends = [&](const char* e) {
    size_t n = std::strlen(e);
    // The length test comes first so that the subtraction cannot wrap for names shorter than the
    // ending. A name such as data.xlsx matches none of them and yields kUnknown, which
    // write_export rejects.
    return l.size() >= n && l.compare(l.size() - n, n, e) == 0;
  };
  if (ends(".xls")) return ExportFormat::kXls;
  if (ends(".xml")) return ExportFormat::kXml;
  if (ends(".csv")) return ExportFormat::kCsv;
  if (ends(".txt")) return ExportFormat::kTxt;
  if (ends(".htm") || ends(".html")) return ExportFormat::kHtml;
  return ExportFormat::kUnknown;
}

void export_text(const xb::Value& v, const ExportField& f, std::string& out) { value_text(v, f, out, false); }

// The result can be used as XML element names, which write_xml and write_schema insert without
// escaping. Uniqueness ignores case, though the returned names keep theirs: Name, NAME gives Name,
// NAME_2.
std::vector<std::string> unique_export_names(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  std::set<std::string> seen;
  for (const std::string& n : names) {
    std::string s;
    for (size_t i = 0; i < n.size();) {
      unsigned char b = static_cast<unsigned char>(n[i]);
      // The lead byte tells the length of a UTF-8 character, so an accented letter of two bytes
      // yields one underscore, not two.
      size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
      s += len == 1 && std::isalnum(b) ? char(b) : '_';
      i += len;
    }
    if (s.empty()) s = "x";
    if (std::isdigit(static_cast<unsigned char>(s[0]))) s = "_" + s;
    std::string base = s;
    // Candidates are tested against all names given out so far, including ones that merely look
    // numbered: a_2, a, a ends as a_2, a, a_3.
    for (int k = 2; seen.count(lower_ascii(s)); ++k) s = base + "_" + std::to_string(k);
    seen.insert(lower_ascii(s));
    out.push_back(s);
  }
  return out;
}

ExportResult write_export(ExportFormat format, const std::string& path, const std::vector<ExportField>& fields,
                          const ExportProducer& rows, const ExportOptions& opt) {
  switch (format) {
    case ExportFormat::kXls: return write_xls(path, fields, rows, opt);
    case ExportFormat::kXml: return write_xml(path, fields, rows, opt);
    case ExportFormat::kCsv:
    case ExportFormat::kTxt:
    case ExportFormat::kHtml: return write_text(format, path, fields, rows, opt);
    case ExportFormat::kUnknown: break;
  }
  // Reached for kUnknown before any file is opened, so an existing file at path is not changed.
  throw xb::Error(xb::kErrFunctionArg, "Unknown export file type", path);
}

}  // namespace qb_class
