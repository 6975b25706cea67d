// ScriptedUi: the user interface of tests and unattended runs. Nothing is
// shown; every call is recorded as an Event (kind, text, caption, buttons,
// the answer given), and questions take queued answers matched by their text.
//
// Matching: queued answers are tried in the order they were queued; the
// first unused one of the right kind whose text matches (substring, or exact
// with the *_exact forms; an empty pattern matches anything) is used once.
// A question without a matching answer takes its default and the event is
// marked defaulted: a message box its default button, an input box its
// proposal, a folder or file picker cancel (""), a form its default button
// or else the close box.
//
// Batch (Policy::Batch): every question is answered yes (else OK); boxes that
// could repeat a failing step (Retry/Cancel, Abort/Retry/Ignore) get Cancel
// or Abort so that an unattended run cannot loop. Browse windows are not
// shown, and every event is printed with its kind.
//
// Not thread-safe; one caller at a time.
#pragma once

#include <functional>
#include <iosfwd>
#include <string>
#include <vector>

#include "platform/form.h"
#include "platform/ui.h"

namespace ui {

enum class EventKind {
  kMessage,
  kWait,
  kWaitClear,
  kStatus,
  kInput,
  kFolder,
  kFile,
  kBrowse,
  kForm,
  kProgressBegin,
  kProgress,
  kProgressEnd,
  kMenu,
  kOpen,
  kSummary,
};

// "message", "wait", "wait-clear", "status", "input", "folder", "file",
// "browse", "form", "progress-begin", "progress", "progress-end", "menu",
// "open", "summary".
const char* event_kind_name(EventKind k);

struct Event {
  EventKind kind = EventKind::kMessage;
  std::string text;        // message, prompt, wait or status text; form caption
  std::string caption;     // window caption; progress title
  int type = 0;            // message box type number
  std::vector<int> buttons;  // message box answers offered, left to right
  Wait wait;               // wait windows
  double percent = 0;      // progress
  int answer = 0;          // message box: the answer returned
  std::string reply;       // input/folder/file: text returned; form: the button
                           // that closed it, or "close box"
  std::string start;       // input proposal; folder or file start; the
                           // file a summary box opens
  bool defaulted = false;  // no queued answer: the default was taken
  std::vector<MenuItem> menu;  // shortcut menu: its items
};

// Drives a form shown by a ScriptedUi the way an operator would.
class FormDriver {
 public:
  explicit FormDriver(Form& form) : form_(form) {}
  Form& form() { return form_; }
  // By name, else caption. Throws std::logic_error when there is none.
  Control& control(const std::string& name_or_caption);
  // Focus enters, the text is typed, focus leaves. False when the control is
  // disabled, when/valid refuse, or the text does not parse.
  bool set(const std::string& name, const std::string& text);
  // Check box to the given state (clicks it when it differs).
  bool check(const std::string& name, bool on);
  // Combo box item by its text.
  bool choose(const std::string& name, const std::string& item);
  // Presses a button (or a path's "..." button). False when disabled.
  bool click(const std::string& name);
  bool dbl_click(const std::string& name);
  bool right_click(const std::string& name);
  // A key pressed in the control; true when it swallowed the key.
  bool key(const std::string& name, int code);
  // Types the text key by key (each a character's code point).
  void type_keys(const std::string& name, const std::string& text);
  bool spin(const std::string& name, bool up);
  bool header_right_click(const std::string& grid, int col);
  void close_box() { form_.close_box(); }
  std::string text(const std::string& name) { return control(name).text(); }
  xb::Value value(const std::string& name) { return control(name).value(); }

 private:
  Form& form_;
};

class ScriptedUi : public Ui {
 public:
  struct Policy {
    bool yes_to_all = false;
    bool show_browse = true;   // false: browse handlers are not run
    std::ostream* echo = nullptr;  // every event printed here with its kind
    // Echoed progress is one line that updates ('\r'), for a terminal;
    // otherwise a line per tenth.
    bool progress_line = false;
    static Policy Batch(std::ostream& out, bool terminal = false) { return {true, false, &out, terminal}; }
  };

  ScriptedUi() = default;
  explicit ScriptedUi(Policy p) : policy_(p) {}

  // --- Queued answers ---
  void answer(const std::string& text_part, int button) { queue(EventKind::kMessage, text_part, false, button, {}); }
  void answer_exact(const std::string& text, int button) { queue(EventKind::kMessage, text, true, button, {}); }
  void answer_input(const std::string& prompt_part, const std::string& reply) { queue(EventKind::kInput, prompt_part, false, 0, reply); }
  // Folder and file pickers match their text or their caption.
  void answer_folder(const std::string& part, const std::string& reply) { queue(EventKind::kFolder, part, false, 0, reply); }
  void answer_file(const std::string& part, const std::string& reply) { queue(EventKind::kFile, part, false, 0, reply); }
  // A shortcut menu: the item of that caption is chosen (an item that is
  // not there or disabled closes the menu without a choice); menus take
  // these answers in order. An empty caption closes the menu.
  void answer_menu(const std::string& item) { queue(EventKind::kMenu, {}, false, 0, item); }
  // Runs when a form whose caption contains caption_part is shown.
  void on_form(const std::string& caption_part, std::function<void(FormDriver&)> f);
  // Runs when a browse window whose caption contains caption_part is shown.
  void on_browse(const std::string& caption_part, std::function<void(BrowseSource&)> f);

  // --- What was shown ---
  const std::vector<Event>& events() const { return events_; }
  std::vector<Event> events(EventKind k) const;
  // The last event of the kind, or nullptr.
  const Event* last(EventKind k) const;
  // Texts of all message boxes, in order.
  std::vector<std::string> messages() const;
  void clear_events() { events_.clear(); }
  // Queued answers not used so far, described for a test failure.
  std::vector<std::string> unused() const;
  const std::string& wait_text() const { return wait_text_; }    // "" when none
  const std::string& status_text() const { return status_text_; }
  bool progress_active() const { return progress_active_; }

  // --- Ui ---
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
  // Recorded; never echoed (a batch run prints its report instead).
  void summary_box(const std::string& text, int type, const std::string& caption,
                   const std::string& file) override;
  void progress_begin(const std::string& title) override;
  void progress(double percent, const std::string& text) override;
  void progress_end() override;
  int popup_menu(const std::vector<MenuItem>& items) override;
  // Recorded; nothing is started.
  bool open_address(const std::string& address) override;

 private:
  struct Reply {
    EventKind kind;
    std::string pattern;
    bool exact;
    int button;
    std::string text;
    std::function<void(FormDriver&)> form;
    std::function<void(BrowseSource&)> browse;
    bool used = false;
  };
  void queue(EventKind k, const std::string& pattern, bool exact, int button, const std::string& text);
  Reply* take(EventKind k, const std::string& a, const std::string& b = {});
  void record(Event e);
  void echo(const Event& e);

  Policy policy_;
  std::vector<Reply> replies_;
  std::vector<Event> events_;
  std::string wait_text_, status_text_;
  bool progress_active_ = false;
  int last_percent_ = -1;
  std::string last_progress_text_;
  int echo_tenth_ = -1;
  size_t echo_width_ = 0;
};

}  // namespace ui
