// Writers of a laid-out Document: PDF (ours: the standard Courier faces in
// the code page 1250 glyphs, JPEG pictures embedded as they are), HTML
// (positioned text in pages) and plain text (one character cell per column
// of the layout's grid, pages parted by form feeds, lines by CR LF).
//
// Pure functions of their input; any thread.
#pragma once

#include <string>

#include "report/render.h"

namespace report {

std::string to_text(const Document& doc);
std::string to_html(const Document& doc, const std::string& title);
std::string to_pdf(const Document& doc, const std::string& title);

}  // namespace report
