// Printing of a report: the procedure `tiskw` with its dialog FM_TISKW
// (a presenter over ui::Form; the views are the platform's), the text
// pipeline for line printers, and the export of a report to a file.
//
// Everything runs on the calling thread (the run's line); the Ui hands the
// dialog to its view as for every form.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/printers.h"
#include "report/render.h"
#include "report/textprint.h"

namespace ui {
class Ui;
}
namespace xb {
class Session;
}

namespace report {

// What the exported file hands to the e-mail dialog.
struct MailHandOff {
  std::string to, attachment, subject, body;
};

// The surroundings of a print: the host's hooks are optional.
struct TiskwEnv {
  ui::Ui* ui = nullptr;
  xb::Session* session = nullptr;  // where the report's tables are open
  std::string work_dir = ".";      // PRINTER.TXT, TISKW.CFG, UREPORTY.DBF
  bool printers_given = false;     // else asked of the system
  std::vector<ui::Printer> printers;
  std::string default_printer;
  RawCommands commands = RawCommands::from_environment();
  // Graphic jobs: argv template with "%p" printer, "%n" copies, "%f" the PDF.
  std::vector<std::string> graphic_command{"lp", "-d", "%p", "-n", "%n", "%f"};
  std::string office = "libreoffice";  // converts HTML to a Word document
  // The host's RIDICI_KODY(selector); unset: the host has none (empty codes).
  std::function<std::string(const std::string& selector)> control_codes;
  // FM_MAIL; unset: the mail dialog cannot be created.
  std::function<void(const MailHandOff&)> mail;
  // The report designer for cmbEDIT; unset: nothing opens.
  std::function<void(const std::string& layout)> designer;
  // A preview of a graphic report (the PDF's path); unset: the desktop's viewer.
  std::function<void(const std::string& pdf, const std::string& caption)> preview;
  // Lines for the error log (errors of a run, skipped objects).
  std::function<void(const std::string&)> log;
};

// The procedure. Returns false only when "!TISK" finds no PRINTER.TXT.
bool tiskw(TiskwEnv& env, const std::string& prikaz, bool if_label = false, bool lDOS = false, bool lKODY = false,
           const std::string& xx_SOUBOR = {}, const std::string& xx_MAIL = {});

// ctisk: nothing to do.
inline void ctisk() {}

// The exporter's answer for its parameters: 0 accepted, -1 the word
// processor cannot be started, -2 it is too old, -3 the target file is not
// accessible, other values unknown failures.
int export_graphic(TiskwEnv& env, const std::string& layout, bool label, const std::string& file,
                   const std::string& type, const RunOptions& range);
// The message for a refusal of the exporter.
std::string export_refusal_text(int reason);
// Target type of a file name: its extension upper-cased, HTM as HTML.
std::string export_type(const std::string& file);
// A text report's export file cleaned: blanks at line ends and form feeds
// removed, every line (empty ones kept) ending with CR LF.
std::string clean_text_export(const std::string& bytes);

// Renders the named layout (found with or without extension) over the
// session's current area; false with *error set when it cannot be read or run.
bool render_layout(TiskwEnv& env, const std::string& layout, bool label, const RunOptions& opt, Document* doc,
                   std::string* error);

// User variants of a report in UREPORTY.DBF of the working folder: rows of
// (description, layout) whose layout files exist; main_only keeps the main
// ones. *main is the index of the first main one among those returned (-1).
struct Variant {
  std::string description, layout;
  bool main = false;
};
std::vector<Variant> report_variants(TiskwEnv& env, const std::string& report, bool main_only);

}  // namespace report
