// ConsoleUi: the user interface on a terminal without a display. Every box
// is printed with its caption and kind; answers are read line by line.
//
//   message box  the buttons' number or first letter; Enter (or end of
//                input) takes the default button
//   wait window  printed; "until a key" reads a line; timed waits sleep only
//                when Options::sleep_waits is set
//   input box    a line; Enter takes the proposal; a line holding only Esc
//                (\x1b) cancels ("")
//   pickers      a path; Enter takes the start folder; Esc cancels
//   browse       the table printed; "row column value" edits a cell
//                (row from 1, column by number or name); Enter closes
//   progress     on a terminal one line that updates; else a line per tenth
//   form         interactive controls as a numbered list; "n" presses a
//                button, toggles a check box or asks for a new value;
//                "n..." presses a path's picker button; "dn" double-clicks;
//                "x" is the close box; Enter presses the default button. At
//                end of input the default button is pressed, else the close
//                box; a form that still stays open is released.
//
// Not thread-safe; one caller at a time.
#pragma once

#include <iosfwd>
#include <string>

#include "platform/form.h"
#include "platform/ui.h"

namespace ui {

class ConsoleUi : public Ui {
 public:
  struct Options {
    bool sleep_waits = false;   // timed wait windows hold the run
    int browse_rows = 100;      // rows printed by a browse window
    // Output goes to a terminal: progress is one line that updates ('\r');
    // otherwise one line per tenth.
    bool terminal = false;
  };

  ConsoleUi(std::istream& in, std::ostream& out) : in_(in), out_(out) {}
  ConsoleUi(std::istream& in, std::ostream& out, Options o) : in_(in), out_(out), opt_(o) {}

  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file = {}) override;
  void wait_window(const std::string& text, Wait how) override;
  void wait_clear() override;
  void status(const std::string& text) override;
  std::string input_box(const std::string& prompt, const std::string& caption,
                        const std::string& proposal) override;
  std::string pick_folder(const std::string& text, const std::string& caption,
                          const std::string& start) override;
  std::string pick_file(const FileRequest& req) override;
  void browse(BrowseSource& src, const std::string& caption) override;
  void show_form(Form& form) override;
  void progress_begin(const std::string& title) override;
  void progress(double percent, const std::string& text) override;
  void progress_end() override;

 private:
  // Reads a line (without the newline); false at end of input.
  bool read_line(std::string* line);
  void print_form(Form& form);
  void print_table(BrowseSource& src, const std::string& caption);
  // Asks for a control's new text and edits it; false at end of input.
  bool edit_control(Form& form, Control& c);

  std::istream& in_;
  std::ostream& out_;
  Options opt_;
  bool eof_ = false;
  std::string status_;
  // The updating progress line ends before anything else is printed.
  void end_progress_line();

  int progress_step_ = -1;
  std::string progress_text_, progress_title_;
  size_t progress_width_ = 0;  // characters of the progress line shown; 0 none
};

}  // namespace ui
