// The demo installation: a previous-year installation of a small Czech
// company (the year 2014 of "Novák stavby s.r.o.") and an empty new-year
// installation, for trying the year transfer and for the benchmark.
//
// write_demo() writes, under DIR/qb_soft:
//   jx2014v9/data_nast  users (passwords as MD5 digests, one user of the
//                       older form with a plain password), program settings,
//                       companies;
//   jx2014v9/data       every data table of the dictionary, with the
//                       company settings, the chart of accounts, cash desks,
//                       bank accounts (several in the old written form with
//                       the dash before the last three digits), invoice
//                       series, currencies and rates, a year of cash
//                       documents, bank payments and invoices (paid, unpaid,
//                       credit notes, VAT returns of the new year) with their
//                       journal lines, documents of January 2015, invoice
//                       copies with their items and references, and records
//                       marked deleted in the document tables;
//   jx2015              the new year's installation folder, empty.
// Every table has exactly the dictionary's fields, and the tags of its
// catalogue entry. The content is the same for the same DemoSize (no clock,
// no randomness from outside).
//
// Large sizes are written in bulk (prepared record buffers, tags built once
// at the end), so the benchmark's installation of a million journal lines
// takes seconds. Threads: one call at a time (it uses a data session of its
// own, number kDemoSession).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace ym {

// Row counts of the documents. The counts include the January 2015
// documents and the records marked deleted.
struct DemoSize {
  uint32_t partners = 40;
  uint32_t invoices = 360;
  uint32_t cash = 300;
  uint32_t bank = 300;
  // Journal lines of all documents together; 0: three lines an invoice and
  // two a cash document or bank payment. At least two lines a document are
  // always written.
  uint32_t journal_lines = 0;
  uint32_t copies = 90;       // invoice copies (OPISY)
  uint32_t copy_items = 360;  // their item lines (OPISY_ZB)

  // The benchmark's installation: 1,000,000 journal lines, 200,000
  // invoices, 100,000 cash documents, 100,000 bank payments, 50,000 invoice
  // copies with 200,000 item lines.
  static DemoSize large();
};

// What write_demo wrote: native folders and the rows of each table.
struct DemoResult {
  std::string old_root;      // DIR/qb_soft/jx2014v9
  std::string old_data;      // .../data
  std::string old_settings;  // .../data_nast
  std::string new_root;      // DIR/qb_soft/jx2015
  std::vector<std::pair<std::string, uint32_t>> tables;  // request name, records
};

inline constexpr int kDemoSession = 97;

// Writes the demo under dir (created when missing). An existing demo there
// is overwritten table by table. Throws xb::Error when a file cannot be
// written.
DemoResult write_demo(const std::string& dir, const DemoSize& size = {});

// `yearmove demo DIR [--large]`: args are the words after "demo". Prints
// what was written and how to run the transfer on it. Returns 0 when the
// demo was written, 1 when writing failed, 2 for wrong arguments.
int run_demo(const std::vector<std::string>& args);

// MD5 digest of a text as 32 lower-case hexadecimal digits (the users'
// password digests).
std::string md5_hex(const std::string& text);

}  // namespace ym
