// Writers of the grid's exports: an Excel 5 workbook (BIFF5 in a compound
// file), XML with its schema, comma-separated values, tab-separated text and
// an HTML table. Rows are streamed from a producer, so an export of any size
// keeps one row in memory.
//
// Renderings:
//   CSV   UTF-8, field names in the first line, text quoted when it holds a
//         comma, quote or line break; numbers with "." and the field's
//         decimals; dates dd.mm.yyyy; logicals T/F; lines end CR LF
//   TXT   UTF-8, values separated by tabs, one row per line, no names
//   HTML  UTF-8, a plain table with the title as caption and <title>
//   XML   element-centric in the given code page: <data><ROW><NAME>...;
//         the schema beside it (FILE.xsd) without "anyAttribute" lines, CR LF
//   XLS   one worksheet, names in the first row, text in code page 1250,
//         numbers as numbers, dates as text dd.mm.yyyy; at most
//         kXlsMaxRows rows (names included): the rest is counted as left out
//
// Threads: none of its own; a writer is used by one thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/dbf.h"
#include "engine/value.h"

namespace qb_class {

enum class ExportFormat { kUnknown, kXls, kXml, kCsv, kTxt, kHtml };

// The format by the end of the file name, compared without case: .xls,
// .xml, .csv, .txt, .htm / .html.
ExportFormat export_format(const std::string& file);

struct ExportField {
  std::string name;  // ASCII letters, digits and "_"
  char type = 'C';   // C N F Y D T L M I
  int len = 10;
  int dec = 0;
};

// Fills the row (one value per field) and returns true, or returns false at
// the end.
using ExportProducer = std::function<bool(std::vector<xb::Value>& row)>;

struct ExportOptions {
  std::string title;           // HTML title
  std::string row_name = "export";  // XML row element, XLS sheet name
  int codepage = 1250;         // XML text
};

struct ExportResult {
  int64_t rows = 0;       // rows written
  int64_t left_out = 0;   // rows that did not fit (XLS)
};

// Rows of a BIFF5 worksheet.
constexpr int kXlsMaxRows = 16384;

// Writes the file, replacing an existing one. Throws xb::Error on a write
// failure. REQUIRES: format is not kUnknown.
ExportResult write_export(ExportFormat format, const std::string& path,
                          const std::vector<ExportField>& fields, const ExportProducer& rows,
                          const ExportOptions& opt = {});

// The fast path of CSV and text exports whose columns are all fields of
// type C, N, F, D or L: the values are written from the records' bytes,
// rendered as write_export renders them. next() gives each record's bytes,
// null at the end.
bool raw_exportable(const xb::Table& t, const std::vector<int>& fields);
ExportResult write_raw_text(ExportFormat format, const std::string& path, const xb::Table& t,
                            const std::vector<int>& fields, const std::vector<std::string>& names,
                            const std::function<const char*()>& next);

// Text of a value as CSV and text exports write it (without quoting).
void export_text(const xb::Value& v, const ExportField& f, std::string& out);

// Field names that are plain ASCII ("_" for anything else, "x" for an
// empty name, a leading "_" before a digit) and unique within the list
// (a repeated name gets "_2", "_3" ...).
std::vector<std::string> unique_export_names(const std::vector<std::string>& names);

}  // namespace qb_class
