// Text reports for line printers: the text that goes to PRINTER.TXT and to
// the printer, and the raw print job.
//
// Pure functions except send_raw and the writes of text_pipeline's file;
// any thread, one job at a time per working folder.
#pragma once

#include <string>
#include <vector>

namespace report {

// The host's text-printer set-up (its application-wide variables).
struct TextPrinterSetup {
  bool ctf98 = false;     // print through the installation's "PRN" command
  bool ctfCESKY = false;  // replace the 25 Czech letters instead of converting
  int ctfcp = 1250;       // the printer's code page
  bool ctfSTR = false;    // keep form feeds inside lines
  bool ctfdl = false;     // one more form feed after DL2 and DD2
  std::string codes_before, codes_after;  // the host's control codes (bytes)
};

// How the job was asked for: at once with "!" or "\", or from the dialog.
enum class TextForm { kBang, kBackslash, kDialog };

// The 25 letters replaced when printing without diacritics.
std::string strip_czech(const std::string& utf8);

// Steps 1 to 5 over rendered text (UTF-8): control codes (direct form with
// lkody), conversion, line clean-up and endings, the DL2/DD2 extras. The
// result is the bytes of the job.
std::string text_job(const std::string& utf8, TextForm form, bool lkody, const std::string& report,
                     const TextPrinterSetup& setup);

// The "TISK" form of the dialog: PRINTER.TXT's bytes taken as code page
// 1250 and converted to the printer's code page, nothing else.
std::string convert_existing(const std::string& bytes_1250, int ctfcp);

// How a file goes to a printer: argv templates where "%p" is the printer's
// name and "%f" the file. By default `lp -d PRINTER -o raw FILE` for both.
struct RawCommands {
  std::vector<std::string> raw{"lp", "-d", "%p", "-o", "raw", "%f"};
  std::vector<std::string> prn{"lp", "-d", "%p", "-o", "raw", "%f"};  // ctf98's way
  // From YM_PRINT_RAW and YM_PRINT_PRN (arguments parted by blanks) when set.
  static RawCommands from_environment();
};

// Sends the file to the printer `copies` times by the command (prn: ctf98's
// way). Returns the command's exit status, -1 when it could not be started.
int send_file(const RawCommands& cmd, bool prn, const std::string& printer, const std::string& file, int copies = 1);

}  // namespace report
