/*
 * Answers the run's questions from a queue instead of an operator and keeps a list of what was
 * asked. Replies are queued beforehand with a kind and a pattern; a question calls take() for the
 * first unused one that fits, and without one follows the policy or a fixed fallback. The result
 * is stored as an Event, which record() echoes and appends to events_, where events(), last() and
 * messages() find it. For a form the queued handler gets a FormDriver, which works the controls
 * through the same Form calls that the console view uses.
 */
#include "platform/ui_scripted.h"

#include <algorithm>
#include <cmath>
#include <ostream>
#include <stdexcept>

namespace ui {

const char* event_kind_name(EventKind k) {
  switch (k) {
    case EventKind::kMessage: return "message";
    case EventKind::kWait: return "wait";
    case EventKind::kWaitClear: return "wait-clear";
    case EventKind::kStatus: return "status";
    case EventKind::kInput: return "input";
    case EventKind::kFolder: return "folder";
    case EventKind::kFile: return "file";
    case EventKind::kBrowse: return "browse";
    case EventKind::kForm: return "form";
    case EventKind::kProgressBegin: return "progress-begin";
    case EventKind::kProgress: return "progress";
    case EventKind::kProgressEnd: return "progress-end";
    case EventKind::kMenu: return "menu";
    case EventKind::kOpen: return "open";
    case EventKind::kSummary: return "summary";
  }
  return "?";
}

// --- FormDriver ---

Control& FormDriver::control(const std::string& key) {
  Control* c = form_.find_any(key);
  // An unknown name throws instead of returning false, so a misspelt control in a script is not
  // mistaken for a refused action.
  if (!c) throw std::logic_error("form \"" + form_.caption + "\" has no control \"" + key + "\"");
  return *c;
}

bool FormDriver::set(const std::string& name, const std::string& text) {
  Control& c = control(name);
  if (!form_.enter(c)) return false;
  bool ok = form_.edit_text(c, text);
  // leave() runs even when the text was refused, so a successful enter() is always matched. That
  // is why its result is stored first and not called behind the && below.
  bool left = form_.leave(c);
  return ok && left;
}

bool FormDriver::check(const std::string& name, bool on) {
  Control& c = control(name);
  if (!c.interactive() || c.kind != ControlKind::kCheckBox) return false;
  if (!form_.enter(c)) return false;
  if (c.checked() != on) form_.toggle(c);
  // The state is read again after leave(), because handlers may have changed the box back; true
  // means it really ended as asked.
  return form_.leave(c) && c.checked() == on;
}

bool FormDriver::choose(const std::string& name, const std::string& item) {
  Control& c = control(name);
  if (!form_.enter(c)) return false;
  bool ok = form_.edit_text(c, item);
  // leave() stands on the left of && so that it runs even when the item was refused.
  return form_.leave(c) && ok;
}

// The result tells whether the control could be clicked, not what its handler did.
bool FormDriver::click(const std::string& name) {
  Control& c = control(name);
  if (!c.interactive()) return false;
  form_.click(c);
  return true;
}

bool FormDriver::dbl_click(const std::string& name) {
  Control& c = control(name);
  if (!c.interactive()) return false;
  form_.dbl_click(c);
  return true;
}

bool FormDriver::right_click(const std::string& name) {
  Control& c = control(name);
  if (!c.enabled || !c.visible) return false;
  form_.right_click(c);
  return true;
}

bool FormDriver::key(const std::string& name, int code) { return form_.key(control(name), code); }

// Offers each character to the form's key handling first and appends it only when that returns
// false, so a handler can swallow keys. The typed text follows what the control already holds and
// is handed to edit_text() once, at the end.
void FormDriver::type_keys(const std::string& name, const std::string& text) {
  Control& c = control(name);
  std::string typed = c.text();
  // Decodes UTF-8 one code point at a time.
  for (size_t i = 0; i < text.size();) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    // The first byte gives the length, and the mask keeps its payload bits. For "č" (C4 8D) n is
    // 2, C4 & 1F is 4, and 4 << 6 | 0D gives 269. A sequence cut off by the end of the text is
    // decoded from the bytes there are.
    int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
    int cp = n == 1 ? b : b & (0x3F >> (n - 1));
    for (int k = 1; k < n && i + size_t(k) < text.size(); ++k) cp = (cp << 6) | (text[i + size_t(k)] & 0x3F);
    std::string ch = text.substr(i, size_t(n));
    i += size_t(n);
    if (!form_.key(c, cp)) typed += ch;
  }
  form_.edit_text(c, typed);
}

bool FormDriver::spin(const std::string& name, bool up) {
  Control& c = control(name);
  if (!c.interactive()) return false;
  form_.spin(c, up);
  return true;
}

bool FormDriver::header_right_click(const std::string& grid, int col) {
  Control& c = control(grid);
  if (!c.grid) return false;
  form_.header_right_click(c, col);
  return true;
}

// --- ScriptedUi ---

static bool matches(const std::string& pattern, bool exact, const std::string& text) {
  if (pattern.empty()) return true;
  return exact ? text == pattern : text.find(pattern) != std::string::npos;
}

void ScriptedUi::queue(EventKind k, const std::string& pattern, bool exact, int button,
                       const std::string& text) {
  replies_.push_back(Reply{k, pattern, exact, button, text, {}, {}, false});
}

void ScriptedUi::on_form(const std::string& caption_part, std::function<void(FormDriver&)> f) {
  replies_.push_back(Reply{EventKind::kForm, caption_part, false, 0, {}, std::move(f), {}, false});
}

void ScriptedUi::on_browse(const std::string& caption_part, std::function<void(BrowseSource&)> f) {
  replies_.push_back(Reply{EventKind::kBrowse, caption_part, false, 0, {}, {}, std::move(f), false});
}

// Queue order decides, not how well a pattern fits: an empty pattern queued first is used before a
// later, more precise one of the same kind. A reply serves once. The second text is tried only
// when it is not empty, or an empty pattern's rules would be applied to a text the caller never
// gave. The pointer leads into replies_, so it must not be used after more replies are queued.
ScriptedUi::Reply* ScriptedUi::take(EventKind k, const std::string& a, const std::string& b) {
  for (Reply& r : replies_) {
    if (r.used || r.kind != k) continue;
    if (matches(r.pattern, r.exact, a) || (!b.empty() && matches(r.pattern, r.exact, b))) {
      r.used = true;
      return &r;
    }
  }
  return nullptr;
}

std::vector<Event> ScriptedUi::events(EventKind k) const {
  std::vector<Event> out;
  for (const Event& e : events_)
    if (e.kind == k) out.push_back(e);
  return out;
}

// Searches from the newest event back and returns a pointer into events_, not a copy; null when
// there is none of that kind.
const Event* ScriptedUi::last(EventKind k) const {
  for (auto it = events_.rbegin(); it != events_.rend(); ++it)
    if (it->kind == k) return &*it;
  return nullptr;
}

std::vector<std::string> ScriptedUi::messages() const {
  std::vector<std::string> out;
  for (const Event& e : events_)
    if (e.kind == EventKind::kMessage) out.push_back(e.text);
  return out;
}

// Lists the replies that no question took, so a test can tell that an expected box never came up.
std::vector<std::string> ScriptedUi::unused() const {
  std::vector<std::string> out;
  for (const Reply& r : replies_)
    if (!r.used) out.push_back(std::string(event_kind_name(r.kind)) + ": \"" + r.pattern + "\"");
  return out;
}

// Prints the event with its kind; continuation lines indented.
static void echo_event(std::ostream& os, const Event& e) {
  // Made whole and written at once: one write for the event.
  std::string out = event_kind_name(e.kind);
  if (e.kind == EventKind::kMessage && *BoxKind::icon_name(e.type))
    out += std::string(" (") + BoxKind::icon_name(e.type) + ")";
  if (e.kind == EventKind::kProgress) out += " " + std::to_string(int(std::lround(e.percent))) + " %";
  if (!e.caption.empty()) out += " [" + e.caption + "]";
  if (!e.text.empty()) {
    out += ": ";
    for (size_t at = 0;;) {
      const size_t nl = e.text.find('\n', at);
      if (nl == std::string::npos) {
        out.append(e.text, at);
        break;
      }
      // Copies up to and including the line break, then indents the next line by two blanks, so a
      // text of several lines still reads as one event.
      out.append(e.text, at, nl + 1 - at);
      out += "  ";
      at = nl + 1;
    }
  }
  out += "\n";
  // A box with a single button leaves nothing to choose, so its answer is not printed.
  if (e.kind == EventKind::kMessage && e.buttons.size() > 1)
    out += std::string("  -> ") + BoxKind::button_caption(e.answer) + "\n";
  if ((e.kind == EventKind::kInput || e.kind == EventKind::kFolder || e.kind == EventKind::kFile ||
       e.kind == EventKind::kForm) && !e.reply.empty())
    out += "  -> " + e.reply + "\n";
  os.write(out.data(), std::streamsize(out.size()));
  os.flush();
}

int ScriptedUi::popup_menu(const std::vector<MenuItem>& items) {
  Event e;
  e.kind = EventKind::kMenu;
  e.menu = items;
  Reply* r = take(EventKind::kMenu, {});
  e.defaulted = r == nullptr;
  int chosen = -1;
  if (r)
    for (size_t i = 0; i < items.size(); ++i)
      if (!items[i].separator && items[i].enabled && items[i].caption == r->text) chosen = int(i);
  if (chosen >= 0) e.reply = items[size_t(chosen)].caption;
  for (const MenuItem& m : items)
    if (!m.separator) e.text += (e.text.empty() ? "" : "|") + m.caption;
  record(std::move(e));
  return chosen;
}

bool ScriptedUi::open_address(const std::string& address) {
  Event e;
  e.kind = EventKind::kOpen;
  e.text = address;
  // The address is only recorded; nothing is started, and the caller is told it worked.
  record(std::move(e));
  return true;
}

void ScriptedUi::record(Event e) {
  // Must come before the move, which leaves e without its contents.
  echo(e);
  events_.push_back(std::move(e));
}

void ScriptedUi::echo(const Event& e) {
  if (!policy_.echo) return;
  std::ostream& os = *policy_.echo;
  if (e.kind == EventKind::kProgress) {
    // The tenth of the held percent, so 37.5 gives 3; a further event in the same tenth is
    // recorded but not echoed.
    int tenth = int(std::floor(std::clamp(e.percent, 0.0, 100.0) / 10));
    if (policy_.progress_line) {
      // One line written over, as on a terminal.
      std::string line = "progress " + std::to_string(int(std::floor(e.percent))) + " %: " + e.text;
      os << "\r" << line << std::string(echo_width_ > line.size() ? echo_width_ - line.size() : 0, ' ') << std::flush;
      echo_width_ = std::max<size_t>(line.size(), 1);
      return;
    }
    if (tenth == echo_tenth_) return;  // a line per tenth
    echo_tenth_ = tenth;
  } else if (e.kind == EventKind::kProgressBegin) {
    // A new progress starts without a tenth, so its first update is printed even if the last one
    // ended on the same tenth.
    echo_tenth_ = -1;
  }
  // Any event that is printed normally first closes the progress line still open on the terminal.
  if (echo_width_) {
    os << "\n";
    echo_width_ = 0;
  }
  // In line mode the line break just written is all that the end of the progress needs.
  if (e.kind == EventKind::kProgressEnd && policy_.progress_line) return;
  echo_event(os, e);
}

int ScriptedUi::message_box(const std::string& text, int type, const std::string& caption,
                            const std::string&) {
  Event e;
  e.kind = EventKind::kMessage;
  e.text = text;
  e.caption = caption;
  e.type = type;
  e.buttons = BoxKind::buttons(type);
  // A queued reply goes before the policy. Without one, type 292 (kBoxYesNo + kIconQuestion +
  // kDefaultSecond) gives kYes under yes_to_all and otherwise kNo, its second button.
  Reply* r = take(EventKind::kMessage, text);
  bool offered = false;
  if (r)
    for (int b : e.buttons) offered |= b == r->button;
  if (r && offered) {
    e.answer = r->button;
  } else if (r) {
    // An answer the box does not offer: what Escape would give.
    e.answer = BoxKind::escape_answer(type);
  } else if (policy_.yes_to_all) {
    e.defaulted = true;
    e.answer = e.buttons[0];
    for (int want : {int(kYes), int(kOk)})
      for (int b : e.buttons)
        if (b == want) { e.answer = b; goto chosen; }
    e.answer = BoxKind::escape_answer(type);  // Retry/Cancel, Abort/Retry/Ignore
  chosen:;
  } else {
    e.defaulted = true;
    e.answer = BoxKind::default_answer(type);
  }
  // Passes a copy, not a move, because the answer is still returned from e.
  record(e);
  return e.answer;
}

// Does not hold the run, whatever the mode; the requested wait is only kept in the event.
void ScriptedUi::wait_window(const std::string& text, Wait how) {
  Event e;
  e.kind = EventKind::kWait;
  e.text = text;
  e.wait = how;
  // A holding wait window is gone once the run goes on.
  wait_text_ = how.mode == Wait::kNoWait ? text : std::string();
  record(std::move(e));
}

void ScriptedUi::wait_clear() {
  wait_text_.clear();
  Event e;
  e.kind = EventKind::kWaitClear;
  record(std::move(e));
}

void ScriptedUi::status(const std::string& text) {
  status_text_ = text;
  Event e;
  e.kind = EventKind::kStatus;
  e.text = text;
  record(std::move(e));
}

std::string ScriptedUi::input_box(const std::string& prompt, const std::string& caption,
                                  const std::string& proposal) {
  Event e;
  e.kind = EventKind::kInput;
  e.text = prompt;
  e.caption = caption;
  e.start = proposal;
  if (Reply* r = take(EventKind::kInput, prompt)) {
    e.reply = r->text;
  } else {
    // Without a reply the proposal is taken, as Enter would do on the console. The pickers differ:
    // they return "", the same as a cancel, and keep start only in the event.
    e.defaulted = true;
    e.reply = proposal;
  }
  record(e);
  return e.reply;
}

std::string ScriptedUi::pick_folder(const std::string& text, const std::string& caption,
                                    const std::string& start) {
  Event e;
  e.kind = EventKind::kFolder;
  e.text = text;
  e.caption = caption;
  e.start = start;
  if (Reply* r = take(EventKind::kFolder, text, caption)) e.reply = r->text;
  else e.defaulted = true;
  record(e);
  return e.reply;
}

std::string ScriptedUi::pick_file(const FileRequest& req) {
  Event e;
  e.kind = EventKind::kFile;
  e.text = req.text;
  e.caption = req.caption;
  e.start = req.start;
  // For a file event type is no box number: 1 means save and 0 open.
  e.type = req.save ? 1 : 0;
  if (Reply* r = take(EventKind::kFile, req.text, req.caption)) e.reply = r->text;
  else e.defaulted = true;
  record(e);
  return e.reply;
}

void ScriptedUi::browse(BrowseSource& src, const std::string& caption) {
  Event e;
  e.kind = EventKind::kBrowse;
  e.text = caption;
  e.caption = caption;
  // With show_browse off no reply is taken, so a queued handler stays in unused().
  Reply* r = policy_.show_browse ? take(EventKind::kBrowse, caption) : nullptr;
  e.defaulted = r == nullptr;
  // Recorded before the handler runs, so events the handler causes come after this one.
  record(std::move(e));
  if (r && r->browse) {
    auto handler = r->browse;  // the handler may queue answers
    handler(src);
  }
}

void ScriptedUi::show_form(Form& form) {
  Event e;
  e.kind = EventKind::kForm;
  e.text = form.caption;
  e.caption = form.caption;
  form.begin(nullptr);
  // A form released already in begin() takes no reply and leaves it for a later form.
  Reply* r = form.released() ? nullptr : take(EventKind::kForm, form.caption);
  if (r && r->form && !form.released()) {
    FormDriver d(form);
    // A copy: the handler may queue answers, which can move the queue.
    auto handler = r->form;
    handler(d);
  }
  // Reached also after a handler that did not close the form, and defaulted is then set as well.
  // The default button is tried first, the close box only if the form is still open.
  if (!form.released()) {
    e.defaulted = true;
    if (Control* b = form.default_button()) form.click(*b);
    if (!form.released()) form.close_box();
  }
  e.reply = form.released() ? form.closed_by() : "(left open)";
  // Recorded only now, because closed_by() is known once the form is done; boxes raised by its
  // handlers therefore stand before it in the list.
  record(std::move(e));
  form.end();
}

void ScriptedUi::summary_box(const std::string& text, int type, const std::string& caption,
                             const std::string& file) {
  Event e;
  e.kind = EventKind::kSummary;
  e.text = text;
  e.type = type;
  e.caption = caption;
  e.start = file;
  e.answer = kOk;
  // Appended directly and not through record(), so the summary can be checked in the list but is
  // not echoed.
  events_.push_back(e);
}

void ScriptedUi::progress_begin(const std::string& title) {
  progress_active_ = true;
  last_percent_ = -1;
  last_progress_text_.clear();
  Event e;
  e.kind = EventKind::kProgressBegin;
  e.caption = title;
  record(std::move(e));
}

void ScriptedUi::progress(double percent, const std::string& text) {
  // One event per whole percent or new text: long steps stay cheap.
  int p = int(std::floor(percent));
  // 41.2 and 41.9 with the same text make one event. Starting from -1 lets the update at 0 %
  // through.
  if (p == last_percent_ && text == last_progress_text_) return;
  last_percent_ = p;
  last_progress_text_ = text;
  Event e;
  e.kind = EventKind::kProgress;
  e.percent = percent;
  e.text = text;
  record(std::move(e));
}

void ScriptedUi::progress_end() {
  progress_active_ = false;
  Event e;
  e.kind = EventKind::kProgressEnd;
  record(std::move(e));
}

}  // namespace ui
