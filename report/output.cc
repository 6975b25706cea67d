/*
 * Renders a finished Document of positioned items as plain text, HTML or PDF, returned as a
 * string. The text form rounds positions to character cells, while HTML and PDF scale them to
 * inches and points. PDF is the strictest of the three: objects are numbered in the order they are
 * begun, their byte offsets are recorded on the way, and the page tree is put in afterwards,
 * before the offset table is written.
 */
#include "report/output.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "engine/codepage.h"
#include "engine/expr.h"

#include "report/utf8.h"

namespace report {

namespace {

std::vector<std::string> chars_of(const std::string& s) { return utf8_chars(s); }

// Two decimals without trailing zeros: 1.50 gives 1.5 and 10.00 gives 10. The format always leaves
// a decimal point, which stops the loop before the zeros of the whole part.
std::string num(double d) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f", d);
  std::string s = b;
  while (s.back() == '0') s.pop_back();
  if (s.back() == '.') s.pop_back();
  return s;
}

}  // namespace

std::string to_text(const Document& doc) {
  std::string out;
  for (size_t p = 0; p < doc.pages.size(); ++p) {
    // A cell holds a whole UTF-8 character as a string, so that accented letters count as one
    // column.
    std::vector<std::vector<std::string>> grid;
    for (const Item& it : doc.pages[p].items) {
      if (it.kind != Item::kText || it.text.empty()) continue;
      int row = int(std::lround(it.y / doc.cell_height));
      int col = int(std::lround(it.x / doc.cell_width));
      // Text gets at least one cell and is cut to its width, so a long value cannot run into the
      // next column.
      int cells = std::max(1, int(std::lround(it.w / doc.cell_width)));
      std::vector<std::string> cs = chars_of(it.text);
      if (int(cs.size()) > cells) cs.resize(size_t(cells));
      int start = col;
      // Three characters in 8 cells from column 10 start at column 15 when aligned right and at 12
      // when centred.
      if (it.align == kRight) start = col + cells - int(cs.size());
      else if (it.align == kCenter) start = col + (cells - int(cs.size())) / 2;
      if (row < 0 || start < 0) continue;
      if (grid.size() <= size_t(row)) grid.resize(size_t(row) + 1);
      auto& line = grid[size_t(row)];
      // Fills the gap up to the text with blanks. Where items overlap, the later one overwrites
      // the cells of the earlier.
      if (line.size() < size_t(start) + cs.size()) line.resize(size_t(start) + cs.size(), " ");
      for (size_t k = 0; k < cs.size(); ++k) line[size_t(start) + k] = cs[k];
    }
    // The form feed stands between pages, so none follows the last one.
    if (p > 0) out += '\f';
    // Rows without text still give an empty line, which keeps the rows below at their height.
    // Nothing is added after the last row used.
    for (size_t r = 0; r < grid.size(); ++r) {
      std::string line;
      for (const std::string& c : grid[r]) line += c;
      while (!line.empty() && line.back() == ' ') line.pop_back();
      out += line;
      out += "\r\n";
    }
  }
  return out;
}

namespace {

// Works character by character, so the & of an entity just added is not escaped again. Apostrophes
// pass unchanged, which suits the double-quoted attributes of to_html.
std::string html_escape(const std::string& s) {
  std::string r;
  for (char c : s) {
    switch (c) {
      case '&': r += "&amp;"; break;
      case '<': r += "&lt;"; break;
      case '>': r += "&gt;"; break;
      case '"': r += "&quot;"; break;
      default: r += c;
    }
  }
  return r;
}

// A CSS length in inches: 82700 units give 8.27in.
std::string in(double units) { return num(units / kUnitsPerInch) + "in"; }

}  // namespace

std::string to_html(const Document& doc, const std::string& title) {
  std::string o =
      "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + html_escape(title) +
      "</title>\n<style>.page{position:relative;overflow:hidden;border:1px solid #999;margin:0.2in auto;"
      "page-break-after:always;font-family:'Courier New',monospace}.page div{position:absolute;white-space:pre}"
      "</style></head><body>\n";
  for (const Page& p : doc.pages) {
    o += "<div class=\"page\" style=\"width:" + in(doc.page_width) + ";height:" + in(doc.page_height) + "\">\n";
    for (const Item& it : p.items) {
      // Shared by text, boxes and pictures. Height is left out because text takes its own from the
      // font, and the other two add it.
      std::string pos = "left:" + in(it.x) + ";top:" + in(it.y) + ";width:" + in(it.w);
      switch (it.kind) {
        case Item::kText:
          o += "<div style=\"" + pos + ";font-size:" + std::to_string(it.font_size) + "pt";
          if (it.font_style & 1) o += ";font-weight:bold";
          if (it.font_style & 2) o += ";font-style:italic";
          if (it.align == kRight) o += ";text-align:right";
          if (it.align == kCenter) o += ";text-align:center";
          o += "\">" + html_escape(it.text) + "</div>\n";
          break;
        case Item::kLine: {
          // The longer side decides the direction. The line is drawn as one border of an element
          // that has no extent across it, so the pen size alone gives its thickness.
          bool across = it.w >= it.h;
          o += "<div style=\"left:" + in(it.x) + ";top:" + in(it.y) + ";width:" + (across ? in(it.w) : "0") +
               ";height:" + (across ? "0" : in(it.h)) + ";border-" + (across ? "top" : "left") + ":" +
               std::to_string(it.pen_size) + "px solid #000\"></div>\n";
          break;
        }
        case Item::kBox:
          o += "<div style=\"" + pos + ";height:" + in(it.h) + ";border:" + std::to_string(it.pen_size) +
               "px solid #000" + (it.fill ? ";background:#000" : "") + "\"></div>\n";
          break;
        case Item::kPicture:
          o += "<img style=\"position:absolute;" + pos + ";height:" + in(it.h) + "\" src=\"" + html_escape(it.text) +
               "\" alt=\"\">\n";
          break;
      }
    }
    o += "</div>\n";
  }
  return o + "</body></html>\n";
}

namespace {

// Glyph names of code page 1250 from 0x80 (empty: no character).
const char* const kCp1250Glyphs[128] = {
    "Euro", "", "quotesinglbase", "", "quotedblbase", "ellipsis", "dagger", "daggerdbl", "", "perthousand",
    "Scaron", "guilsinglleft", "Sacute", "Tcaron", "Zcaron", "Zacute", "", "quoteleft", "quoteright",
    "quotedblleft", "quotedblright", "bullet", "endash", "emdash", "", "trademark", "scaron", "guilsinglright",
    "sacute", "tcaron", "zcaron", "zacute", "space", "caron", "breve", "Lslash", "currency", "Aogonek",
    "brokenbar", "section", "dieresis", "copyright", "Scedilla", "guillemotleft", "logicalnot", "hyphen",
    "registered", "Zdotaccent", "degree", "plusminus", "ogonek", "lslash", "acute", "mu", "paragraph",
    "periodcentered", "cedilla", "aogonek", "scedilla", "guillemotright", "Lcaron", "hungarumlaut", "lcaron",
    "zdotaccent", "Racute", "Aacute", "Acircumflex", "Abreve", "Adieresis", "Lacute", "Cacute", "Ccedilla",
    "Ccaron", "Eacute", "Eogonek", "Edieresis", "Ecaron", "Iacute", "Icircumflex", "Dcaron", "Dcroat",
    "Nacute", "Ncaron", "Oacute", "Ocircumflex", "Ohungarumlaut", "Odieresis", "multiply", "Rcaron", "Uring",
    "Uacute", "Uhungarumlaut", "Udieresis", "Yacute", "Tcommaaccent", "germandbls", "racute", "aacute",
    "acircumflex", "abreve", "adieresis", "lacute", "cacute", "ccedilla", "ccaron", "eacute", "eogonek",
    "edieresis", "ecaron", "iacute", "icircumflex", "dcaron", "dcroat", "nacute", "ncaron", "oacute",
    "ocircumflex", "ohungarumlaut", "odieresis", "divide", "rcaron", "uring", "uacute", "uhungarumlaut",
    "udieresis", "yacute", "tcommaaccent", "dotaccent"};

// A PDF literal string in code page 1250, the encoding the page fonts are set up for. Parentheses
// and backslashes would end or alter the string, so they get a backslash: a(b) becomes (a\(b\)).
std::string pdf_string(const std::string& utf8) {
  std::string bytes = xb::from_utf8(utf8, 1250);
  std::string r = "(";
  for (char c : bytes) {
    if (c == '(' || c == ')' || c == '\\') r += '\\';
    r += c;
  }
  return r + ")";
}

// Width and height of a baseline JPEG from its frame header; false when the
// bytes are not one.
bool jpeg_size(const std::string& b, int* w, int* h, int* comps) {
  // A JPEG starts with the bytes FF D8; the segments follow at offset 2.
  if (b.size() < 4 || uint8_t(b[0]) != 0xFF || uint8_t(b[1]) != 0xD8) return false;
  size_t i = 2;
  // The frame header is read up to its tenth byte, so that many must be left.
  while (i + 9 < b.size()) {
    if (uint8_t(b[i]) != 0xFF) return false;
    uint8_t m = uint8_t(b[i + 1]);
    // Segment lengths are big-endian and count their own two bytes but not the marker, hence the
    // step of 2 + len below.
    size_t len = size_t(uint8_t(b[i + 2])) << 8 | uint8_t(b[i + 3]);
    // Frame headers C0 to C2 also cover extended and progressive images. After marker and length
    // come one byte of precision, then height, width and the number of components.
    if (m >= 0xC0 && m <= 0xC2) {
      *h = uint8_t(b[i + 5]) << 8 | uint8_t(b[i + 6]);
      *w = uint8_t(b[i + 7]) << 8 | uint8_t(b[i + 8]);
      *comps = uint8_t(b[i + 9]);
      return *w > 0 && *h > 0;
    }
    i += 2 + len;
  }
  return false;
}

}  // namespace

std::string to_pdf(const Document& doc, const std::string& title) {
  // The comment line of bytes above 127 tells programs that the file is binary.
  std::string out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
  // Entry 0 stands for the reserved object 0, so that an object's number equals its index.
  std::vector<size_t> offsets(1, 0);
  // Records where the object starts and returns its number. The order of the first calls is fixed,
  // because references such as 2 0 R and 3 0 R are written as constants.
  auto begin_obj = [&]() {
    offsets.push_back(out.size());
    out += std::to_string(offsets.size() - 1) + " 0 obj\n";
    return int(offsets.size() - 1);
  };
  const double pt = 72.0 / kUnitsPerInch;
  double pw = doc.page_width * pt, ph = doc.page_height * pt;
  // 1 catalog, 2 pages, 3 encoding, 4..7 fonts, 8 info; then pictures and pages.
  int cat = begin_obj();
  out += "<< /Type /Catalog /Pages 2 0 R >>\nendobj\n";
  begin_obj();
  // Remembered so that the page tree can replace the placeholder once the page objects have their
  // numbers.
  size_t pages_at = out.size();
  out += "PAGES_PLACEHOLDER\nendobj\n";
  begin_obj();
  // Gives codes from 128 upwards the glyph names of the table, so the 1250 bytes from pdf_string
  // show the right letters.
  out += "<< /Type /Encoding /BaseEncoding /WinAnsiEncoding /Differences [128";
  for (const char* g : kCp1250Glyphs) out += std::string(" /") + (*g ? g : ".notdef");
  out += "] >>\nendobj\n";
  // The order must match the font number computed for text: plain, bold, italic, then both.
  const char* faces[4] = {"Courier", "Courier-Bold", "Courier-Oblique", "Courier-BoldOblique"};
  for (const char* f : faces) {
    begin_obj();
    out += std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + f + " /Encoding 3 0 R >>\nendobj\n";
  }
  int info = begin_obj();
  out += "<< /Title " + pdf_string(title) + " /Producer (yearmove) >>\nendobj\n";
  // Pictures, once per file.
  std::vector<std::pair<std::string, int>> images;
  struct Img { int obj, w, h; };
  std::vector<Img> image_info;
  // Returns an index into image_info, not an object number, or -1 when the file is missing or no
  // usable JPEG. Failures are remembered too, so a path is read once. The picture's object goes
  // straight into out, which works because the page's drawing commands are gathered in a separate
  // string.
  auto image = [&](const std::string& path) -> int {
    for (size_t i = 0; i < images.size(); ++i)
      if (images[i].first == path) return images[i].second;
    std::string bytes;
    int w = 0, h = 0, comps = 3;
    {
      std::ifstream f(path, std::ios::binary);
      std::ostringstream ss;
      ss << f.rdbuf();
      bytes = ss.str();
    }
    // An unreadable file gives no bytes and fails here as well; the picture is then left out of
    // the page.
    if (!jpeg_size(bytes, &w, &h, &comps)) {
      images.push_back({path, -1});
      return -1;
    }
    int o = begin_obj();
    out += "<< /Type /XObject /Subtype /Image /Width " + std::to_string(w) + " /Height " + std::to_string(h) +
           " /ColorSpace /" + (comps == 1 ? "DeviceGray" : comps == 4 ? "DeviceCMYK" : "DeviceRGB") +
           " /BitsPerComponent 8 /Filter /DCTDecode /Length " + std::to_string(bytes.size()) + " >>\nstream\n";
    // The file's bytes are embedded unchanged, since DCTDecode is JPEG itself.
    out += bytes;
    out += "\nendstream\nendobj\n";
    images.push_back({path, int(image_info.size())});
    image_info.push_back({o, w, h});
    return int(image_info.size() - 1);
  };
  std::vector<int> page_objs;
  for (const Page& p : doc.pages) {
    std::string c;
    std::vector<int> used;
    for (const Item& it : p.items) {
      // PDF measures y upwards from the bottom edge, so positions are turned over: an item 1 inch
      // down a page 842 points high has y = 770.
      double x = it.x * pt, y = ph - it.y * pt, w = it.w * pt, h = it.h * pt;
      switch (it.kind) {
        case Item::kText: {
          if (it.text.empty()) break;
          double size = it.font_size;
          // Courier characters are 0.6 of the font size wide: 10 characters at 12 points take 72
          // points, which places right-aligned and centred text.
          double tw = double(xb::char_count(it.text)) * size * 0.6;
          double tx = x;
          if (it.align == kRight) tx = x + w - tw;
          else if (it.align == kCenter) tx = x + (w - tw) / 2;
          // Bold adds 1 and italic 2, so text with both uses F4.
          int f = 1 + ((it.font_style & 1) ? 1 : 0) + ((it.font_style & 2) ? 2 : 0);
          // Text is placed by its baseline, so it is set one font size below the item's top.
          c += "BT /F" + std::to_string(f) + " " + num(size) + " Tf " + num(tx) + " " + num(y - size) + " Td " +
               pdf_string(it.text) + " Tj ET\n";
          break;
        }
        case Item::kLine:
          c += num(it.pen_size * 0.5) + " w ";
          if (it.w >= it.h) c += num(x) + " " + num(y) + " m " + num(x + w) + " " + num(y) + " l S\n";
          else c += num(x) + " " + num(y) + " m " + num(x) + " " + num(y - h) + " l S\n";
          break;
        case Item::kBox:
          c += num(it.pen_size * 0.5) + " w " + num(x) + " " + num(y - h) + " " + num(w) + " " + num(h) + " re " +
               (it.fill ? "B\n" : "S\n");
          break;
        case Item::kPicture: {
          int k = image(it.text);
          if (k < 0) break;
          // An image fills a square of one by one; the matrix scales it to w by h and moves its
          // lower left corner into place. The q and Q keep this from affecting later items.
          c += "q " + num(w) + " 0 0 " + num(h) + " " + num(x) + " " + num(y - h) + " cm /Im" + std::to_string(k) +
               " Do Q\n";
          // A picture used twice on a page is listed once, as a resource name must not be
          // repeated.
          if (std::find(used.begin(), used.end(), k) == used.end()) used.push_back(k);
          break;
        }
      }
    }
    // Begun after the items are done, because pictures met among them write objects of their own,
    // and objects must not nest.
    int content = begin_obj();
    out += "<< /Length " + std::to_string(c.size()) + " >>\nstream\n" + c + "endstream\nendobj\n";
    int po = begin_obj();
    out += "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + num(pw) + " " + num(ph) +
           "] /Resources << /Font << /F1 4 0 R /F2 5 0 R /F3 6 0 R /F4 7 0 R >>";
    if (!used.empty()) {
      out += " /XObject <<";
      for (int k : used) out += " /Im" + std::to_string(k) + " " + std::to_string(image_info[size_t(k)].obj) + " 0 R";
      out += " >>";
    }
    out += " >> /Contents " + std::to_string(content) + " 0 R >>\nendobj\n";
    page_objs.push_back(po);
  }
  std::string kids;
  for (int k : page_objs) kids += std::to_string(k) + " 0 R ";
  std::string pages = "<< /Type /Pages /Count " + std::to_string(page_objs.size()) + " /Kids [" + kids + "] >>";
  // The page tree is known only now: put it in and move what follows.
  std::string placeholder = "PAGES_PLACEHOLDER";
  // A page tree of 60 bytes in place of the 17-byte placeholder moves what follows by 43.
  ptrdiff_t shift = ptrdiff_t(pages.size()) - ptrdiff_t(placeholder.size());
  out.replace(pages_at, placeholder.size(), pages);
  // Objects 1 and 2 start before the replaced text and keep their offsets; the others move by the
  // difference.
  for (size_t i = 3; i < offsets.size(); ++i) offsets[i] = size_t(ptrdiff_t(offsets[i]) + shift);
  // Taken after the replacement, since startxref must give the table's final position.
  size_t xref = out.size();
  out += "xref\n0 " + std::to_string(offsets.size()) + "\n0000000000 65535 f \n";
  for (size_t i = 1; i < offsets.size(); ++i) {
    char b[24];
    // An entry must be exactly 20 bytes, including the blank before the line end, as readers
    // compute positions in the table from that size.
    std::snprintf(b, sizeof b, "%010zu 00000 n \n", offsets[i]);
    out += b;
  }
  out += "trailer\n<< /Size " + std::to_string(offsets.size()) + " /Root " + std::to_string(cat) + " 0 R /Info " +
         std::to_string(info) + " 0 R >>\nstartxref\n" + std::to_string(xref) + "\n%%EOF\n";
  return out;
}

}  // namespace report
