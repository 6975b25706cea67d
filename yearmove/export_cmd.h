// `yearmove export TABLE FILE [--order TAG] [--fields A,B,...] [--for EXPR]`:
// the grid's export for scripts. TABLE is a table file (a folder text or a
// native path, ".dbf" optional) or a table of the dictionary looked up in
// the working folder's DATA\ and then DATA_NAST\. The format comes from
// FILE's extension (xls, xml, csv, txt, htm, html). Records marked deleted
// are left out; --order walks an index tag, --for keeps the records for
// which the expression is true; --fields names the columns (fields of the
// table only), all fields by default.
//
// Exit status: 0 written; 1 written, but rows were left out (a worksheet's
// row limit); 2 bad arguments, an unknown table, field, tag or file type,
// or an error of the table or the file.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace ym {

int run_export(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace ym
