// The main line of the year transfer: the start-up (environment, working
// folders, the application object, the application-wide variables,
// ICESTY.CFG, the previous year's folders, the options dialog) and then the
// transfer steps of yearmove/prevod.h in their order.
//
// run_transfer() is the whole program run: the window, the console and the
// unattended (--batch) run all come here with their Ui. Every run writes its
// report to prevod.log in the working folder.
//
// Threads: one run at a time per process (the application object and the
// variables are process-wide); the caller's thread runs the whole line.
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/ui.h"
#include "yearmove/prevod.h"

namespace ym {

// Exit statuses of a run.
enum ExitStatus : int {
  kExitDone = 0,       // the run went to its end
  kExitEarly = 1,      // done with errors, or a step (a check, an error) ended the run early
  kExitCancelled = 2,  // the options dialog was not confirmed; wrong arguments
};

// What the command line sets. Unset options leave what the start-up finds.
struct StartOptions {
  std::string work_dir;  // native folder to run in; "" = the current folder
  // No options dialog: its variables come from the options below and
  // volba is 1. Without batch the options are the dialog's proposals.
  bool batch = false;
  std::optional<std::string> old_settings;  // dir_s_uz
  std::optional<std::string> old_data;      // dir_s
  std::optional<int> first_period;          // nobdobi (YYYYMM)
  // The step switches turned off (iq_..., see yearmove/steps.h).
  std::vector<std::string> off;
  // "ccf" variables set over the defaults and ICESTY.CFG (name, text).
  std::vector<std::pair<std::string, std::string>> sets;
  // Answer of the window-title input box ("Název okna:"); unset: the
  // proposal stands.
  std::optional<std::string> window_title;
  // Carry again into a new year that a transfer has already been carried
  // into (an unattended run refuses without it; the window asks).
  bool again = false;
  // Where the report is printed at the end (console and batch runs).
  std::ostream* print_report = nullptr;
  // The options dialog is asked on a terminal (for the report's mode line).
  bool console = false;
  // Where the report is also written as JSON ("" none); a relative path is
  // taken in the current folder before -C.
  std::string json_report;
  // The whole run on a scratch copy of the working folder in a temporary
  // folder: the new year and the previous year are left as they are. What
  // stays of the copy afterwards is its prevod.log (and chyby.!!!).
  bool dry_run = false;
  // Set by the dry run for the run on the copy: the real working folder.
  std::string dry_run_of;
  // The file of the transfer record in the working folder ("" the usual
  // prevod.inf); every company of one installation has its own.
  std::string record_name;
  // The operator's language (txjazyk): 0 Czech, 1 German, 2 English. The
  // summary at the end of the run speaks it.
  int lang = 0;
  // Every company of the new settings folder's FIRMY, one after another
  // (batch only; see yearmove/companies.h).
  bool all_companies = false;
};

// Forwards every call to the real Ui and records each message box (with
// the answer), wait window and input box in the report. The window-title
// input box gets the given title as its proposal.
class ReportingUi : public ui::Ui {
 public:
  ReportingUi(ui::Ui& inner, Report& report, std::optional<std::string> window_title = {})
      : inner_(inner), report_(report), window_title_(std::move(window_title)) {}

  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file = {}) override;
  void wait_window(const std::string& text, ui::Wait how) override;
  void wait_clear() override { inner_.wait_clear(); }
  void status(const std::string& text) override { inner_.status(text); }
  std::string input_box(const std::string& prompt, const std::string& caption,
                        const std::string& proposal) override;
  std::string pick_folder(const std::string& text, const std::string& caption,
                          const std::string& start) override;
  std::string pick_file(const ui::FileRequest& req) override;
  void browse(ui::BrowseSource& src, const std::string& caption) override { inner_.browse(src, caption); }
  void show_form(ui::Form& form) override { inner_.show_form(form); }
  void summary_box(const std::string& text, int type, const std::string& caption,
                   const std::string& file) override {
    inner_.summary_box(text, type, caption, file);
  }
  void progress_begin(const std::string& title) override { inner_.progress_begin(title); }
  void progress(double percent, const std::string& text) override { inner_.progress(percent, text); }
  void progress_end() override { inner_.progress_end(); }

 private:
  ui::Ui& inner_;
  Report& report_;
  std::optional<std::string> window_title_;
  std::string last_wait_;
};

// The prompt of the window-title input box of the code-list step.
extern const char* const kWindowTitlePrompt;
// The message of a cancelled run.
extern const char* const kNotLoaded;

// The previous year's folders of start-up step 10 (dir_s_uz, dir_s): the
// "v9" installation of s_rok when its data folder exists (drive letters
// through the drive map), else the "w" one.
std::pair<std::string, std::string> previous_year_folders(const std::string& s_rok);
// When text is the "w" folder that step 10 falls back to (data or
// data_nast, with or without the trailing backslash), the "v9" folder
// looked in first; else "".
std::string looked_in_first(const std::string& text, const std::string& s_rok);

// The whole run in opt.work_dir (the current folder when empty). Returns an
// ExitStatus. When report is given it receives the run's report.
int run_transfer(ui::Ui& ui, const StartOptions& opt, Report* report = nullptr);

// Lets the allocator keep the large buffers the steps free for the next
// ones, instead of handing them back to the system and zeroing new pages
// each time. Called once at the start of the program.
void tune_allocator();

}  // namespace ym
