// The operator's user interface: everything the run shows or asks goes
// through one Ui. The framework reaches it through the application object.
//
// Implementations:
//   ScriptedUi (ui_scripted.h)  tests and unattended runs (--batch)
//   ConsoleUi  (ui_console.h)   a terminal without a display
//   Qt window  (platform/qt/)   the desktop; see qt/qt_ui.h
//
// Threads: a Ui is called by one thread at a time (the run's line). The Qt
// implementation hands every call to the GUI thread and waits for it; the
// objects passed in (BrowseSource, Form) are then used by the GUI thread
// while the calling thread is blocked, never by both at once.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/value.h"
#include "platform/print_pages.h"

namespace ui {

class Form;

// Message box type numbers of the engine: buttons + icon + default button.
enum BoxType : int {
  kBoxOk = 0,
  kBoxOkCancel = 1,
  kBoxAbortRetryIgnore = 2,
  kBoxYesNoCancel = 3,
  kBoxYesNo = 4,
  kBoxRetryCancel = 5,
  kIconStop = 16,
  kIconQuestion = 32,
  kIconExclamation = 48,
  kIconInformation = 64,
  kDefaultFirst = 0,
  kDefaultSecond = 256,
  kDefaultThird = 512,
};

// Button numbers a message box returns.
enum Answer : int {
  kOk = 1,
  kCancel = 2,
  kAbort = 3,
  kRetry = 4,
  kIgnore = 5,
  kYes = 6,
  kNo = 7,
};

// The decoded type number of a message box.
struct BoxKind {
  // Answers of the buttons, left to right. An unknown button set is one OK.
  static std::vector<int> buttons(int type);
  // 0, kIconStop, kIconQuestion, kIconExclamation or kIconInformation.
  static int icon(int type);
  // The answer of the default button; a default beyond the last button is
  // the first button.
  static int default_answer(int type);
  // What Escape or the close box gives: Cancel where there is one, else No,
  // else Abort, else OK.
  static int escape_answer(int type);
  // Czech caption of a button ("Ano", "Ne", "Storno" ...).
  static const char* button_caption(int answer);
  // "stop", "question", "exclamation", "information" or "".
  static const char* icon_name(int type);
};

// How a wait window holds the run.
struct Wait {
  enum Mode { kSeconds, kKey, kNoWait };
  Mode mode = kNoWait;
  double seconds = 0;

  // Holds the run for s seconds or until a key or click, whichever is first.
  static Wait For(double s) { return {kSeconds, s}; }
  // Holds the run until a key or click.
  static Wait Key() { return {kKey, 0}; }
  // Does not hold the run; stays until replaced or cleared.
  static Wait NoWait() { return {kNoWait, 0}; }
};

// File dialog request.
struct FileRequest {
  bool save = false;           // false: open an existing file
  std::string text;            // prompt shown in the dialog
  std::string caption;         // window caption
  std::string extensions;      // "dbf;txt" or "" for all files
  std::string start;           // start folder or proposed file name
};

// An open table as the browse window sees it: rows and columns addressed
// from 0. The lead implements it over a work area.
class BrowseSource {
 public:
  virtual ~BrowseSource() = default;
  virtual int columns() = 0;
  virtual std::string column_name(int col) = 0;
  // Type of the column's values; Char when not known.
  virtual xb::Type column_type(int col) { (void)col; return xb::Type::Char; }
  // Display width in characters; 0 when not known.
  virtual int column_width(int col) { (void)col; return 0; }
  virtual bool column_read_only(int col) { (void)col; return false; }
  virtual int64_t rows() = 0;
  virtual xb::Value get(int64_t row, int col) = 0;
  // Writes an edited value into the table. False when refused; error()
  // then says why (shown to the operator by the view). An exception (an
  // engine error) is shown by the console and Qt views too; the window
  // stays open.
  virtual bool set(int64_t row, int col, const xb::Value& v) = 0;
  virtual bool row_deleted(int64_t row) { (void)row; return false; }
  virtual std::string error() { return {}; }
};

// One item of a shortcut menu.
struct MenuItem {
  std::string caption;
  bool enabled = true;
  bool separator = false;  // a line; caption and enabled are not used
  static MenuItem Separator() { return {"", false, true}; }
};

class Ui {
 public:
  virtual ~Ui() = default;

  // A shortcut menu at the mouse position; the index of the chosen item,
  // -1 when it was closed without a choice. Without a menu of its own a Ui
  // closes it at once.
  virtual int popup_menu(const std::vector<MenuItem>& items) {
    (void)items;
    return -1;
  }
  // Opens a web address or a "mailto:" link with the desktop's standard
  // opener; false when it could not be started.
  virtual bool open_address(const std::string& address);
  // Prints laid-out pages on the named printer, or shows them in a print
  // preview; false when this Ui has no print support (or no such printer).
  virtual bool print_pages(const PrintPages& job, bool preview) {
    (void)job;
    (void)preview;
    return false;
  }

  // A modal message box by the engine's type number; returns the button's
  // answer (kOk ... kNo). The text may hold line breaks ('\n'). icon_file is
  // the application's icon for the window, "" for none.
  virtual int message_box(const std::string& text, int type, const std::string& caption,
                          const std::string& icon_file = {}) = 0;

  // A wait window; replaces the one shown before.
  virtual void wait_window(const std::string& text, Wait how) = 0;
  virtual void wait_clear() = 0;

  // A status line that stays until replaced; "" clears it.
  virtual void status(const std::string& text) = 0;

  // Asks for a line of text. Cancel returns "".
  virtual std::string input_box(const std::string& prompt, const std::string& caption,
                                const std::string& proposal) = 0;

  // Chooses a folder; the native path with a trailing '/'. start is a
  // native folder or "" for the dialog's own default. Cancel returns "".
  virtual std::string pick_folder(const std::string& text, const std::string& caption,
                                  const std::string& start) = 0;
  // Chooses a file. Cancel returns "".
  virtual std::string pick_file(const FileRequest& req) = 0;

  // Shows the table in an editable grid and returns when the operator
  // closes it. Edits go through src.set().
  virtual void browse(BrowseSource& src, const std::string& caption) = 0;

  // Shows the form modally and returns when the form is released (by a
  // handler calling Form::release(), or by the close box).
  virtual void show_form(Form& form) = 0;

  // The summary at the end of a run: a box by the type number with one OK
  // button and a button that opens file (the run's report) with the
  // desktop's opener. A Ui without a window of its own shows nothing: a
  // terminal gets the same lines at the end of the report.
  virtual void summary_box(const std::string& text, int type, const std::string& caption,
                           const std::string& file) {
    (void)text;
    (void)type;
    (void)caption;
    (void)file;
  }

  // Progress of a long step: begin, any number of updates, end.
  virtual void progress_begin(const std::string& title) = 0;
  virtual void progress(double percent, const std::string& text) = 0;
  virtual void progress_end() = 0;
};

// Shows progress for the life of the object.
class ProgressScope {
 public:
  ProgressScope(Ui& ui, const std::string& title) : ui_(ui) { ui_.progress_begin(title); }
  ~ProgressScope() { ui_.progress_end(); }
  void update(double percent, const std::string& text = {}) { ui_.progress(percent, text); }
  ProgressScope(const ProgressScope&) = delete;
  ProgressScope& operator=(const ProgressScope&) = delete;

 private:
  Ui& ui_;
};

// Which implementation a run uses.
enum class UiKind { kQt, kConsole };

// True when a display is there: DISPLAY or WAYLAND_DISPLAY set, or
// QT_QPA_PLATFORM given.
bool display_available();
// Starts the desktop's standard opener (xdg-open) with the address as its
// one argument, without a shell; false when it cannot be started.
bool desktop_open(const std::string& address);
// The kind for a --ui= value ("qt", "console", "" for automatic). Qt when
// asked or when a display is there and qt_built; console otherwise. An
// unknown value sets *bad (when given) and chooses automatically.
UiKind choose_ui(const std::string& flag, bool qt_built, bool* bad = nullptr);

// Text of a value as the views show and edit it: dates day.month.year,
// numbers with their decimals, logicals ".T."/".F.". An input mask (e.g.
// "9999/99" for a period number) formats the value through the mask.
std::string value_text(const xb::Value& v, const std::string& mask = {});
// Parses text typed by the operator into a value of like's type (and mask).
// False when the text does not fit the type (the value is left unchanged).
bool parse_value_text(const std::string& text, const xb::Value& like, const std::string& mask,
                      xb::Value* out);

}  // namespace ui
