/*
 * Holds the dialogue with the operator as printed text and typed lines. Answers come through
 * read_line(), a password through platform::read_secret(); both share eof_, so once the input has
 * ended no prompt waits again and each falls back on its own answer: the default button, the
 * proposal, or closing the table or form. browse() and show_form() are loops that take one command
 * a turn, and show_form() prints the form anew each time because handlers may have changed it. The
 * progress fields remember a line left open on a terminal, which end_progress_line() closes.
 */
#include "platform/ui_console.h"

#include "platform/terminal.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <exception>
#include <istream>
#include <ostream>
#include <thread>

namespace ui {

namespace {

// The cast keeps tolower() defined for bytes above 127, which a signed char would pass as negative
// numbers. In the "C" locale just A to Z change, so the bytes of accented UTF-8 letters pass
// through untouched.
std::string lower_ascii(std::string s) {
  for (char& c : s) c = char(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A text of nothing but blanks gives "", which the callers treat like a bare Enter.
std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string::npos) return {};
  size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "řádků" has 8 bytes but gives
// 5. Column and progress widths rely on this, since size() would pad Czech text too little.
size_t char_count(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

// s cut or padded with blanks to n characters.
std::string fit(const std::string& s, size_t n) {
  std::string out;
  size_t k = 0, i = 0;
  for (; i < s.size(); ++i) {
    // The cut is made only where a new character begins, so the trailing bytes of the last kept
    // character still go out: "řád" cut to 2 gives "řá", four bytes and no torn letter.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (k == n) break;
      ++k;
    }
    // A line break inside a value would split the table row, so it becomes a blank.
    out += s[i] == '\n' || s[i] == '\r' ? ' ' : s[i];
  }
  if (k < n) out.append(n - k, ' ');
  return out;
}

const char* icon_word(int type) {
  switch (BoxKind::icon(type)) {
    case kIconStop: return "chyba";
    case kIconQuestion: return "otázka";
    case kIconExclamation: return "upozornění";
    case kIconInformation: return "informace";
    default: return "zpráva";
  }
}

void print_text(std::ostream& os, const std::string& text) {
  os << text;
  if (text.empty() || text.back() != '\n') os << "\n";
}

// An empty path stays empty: a slash added to it would turn "nothing chosen" into the root folder.
std::string with_slash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

constexpr char kEsc[] = "\x1b";

}  // namespace

// The end of input is remembered in eof_, so later calls fail at once without touching the stream.
// The newline then printed ends the prompt that is still standing on the line. A last line without
// a newline is still delivered; the call after it reports the end.
bool ConsoleUi::read_line(std::string* line) {
  line->clear();
  if (eof_ || !std::getline(in_, *line)) {
    eof_ = true;
    line->clear();
    out_ << "\n";
    return false;
  }
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return true;
}

int ConsoleUi::message_box(const std::string& text, int type, const std::string& caption,
                           const std::string&) {
  end_progress_line();
  std::vector<int> buttons = BoxKind::buttons(type);
  int def = BoxKind::default_answer(type);
  out_ << "== " << (caption.empty() ? "" : caption + " ") << "(" << icon_word(type) << ") ==\n";
  print_text(out_, text);
  // Asks again until an answer fits. The ways out without a match are the end of input and Enter,
  // which give the default button, and Esc, which gives the escape answer.
  for (;;) {
    for (size_t i = 0; i < buttons.size(); ++i)
      out_ << (i ? "  " : "") << "[" << i + 1 << "] " << BoxKind::button_caption(buttons[i]);
    out_ << "  (Enter = " << BoxKind::button_caption(def) << "): " << std::flush;
    std::string line;
    if (!read_line(&line)) return def;
    line = trim(line);
    // Must come before the loop over the buttons: an empty text is a prefix of any caption and
    // would pick the first one.
    if (line.empty()) return def;
    if (line == kEsc) return BoxKind::escape_answer(type);
    std::string l = lower_ascii(line);
    for (size_t i = 0; i < buttons.size(); ++i) {
      std::string cap = lower_ascii(BoxKind::button_caption(buttons[i]));
      // Takes the button's number or any beginning of its caption, so "2", "n" and "ne" all pick
      // "Ne" in a box of Ano and Ne. When two captions begin alike, the leftmost button wins.
      if (l == std::to_string(i + 1) || cap.compare(0, l.size(), l) == 0) return buttons[i];
    }
    out_ << "?\n";
  }
}

// The result of read_line() is not needed: at the end of input a wait for a key is simply over. A
// timed wait is turned into whole milliseconds, so 0.5 s sleeps 500 ms.
void ConsoleUi::wait_window(const std::string& text, Wait how) {
  end_progress_line();
  out_ << "… ";
  print_text(out_, text);
  if (how.mode == Wait::kKey) {
    out_ << "(Enter) " << std::flush;
    std::string line;
    read_line(&line);
  } else if (how.mode == Wait::kSeconds && opt_.sleep_waits && how.seconds > 0) {
    out_.flush();
    std::this_thread::sleep_for(std::chrono::milliseconds(int64_t(how.seconds * 1000)));
  }
  out_.flush();
}

void ConsoleUi::wait_clear() {}

// A text equal to the one shown last is not printed again, so a caller may repeat its status in a
// loop. "" prints nothing but is stored, and the same text after it is printed once more.
void ConsoleUi::status(const std::string& text) {
  if (text == status_) return;
  status_ = text;
  if (!text.empty()) {
    out_ << "* ";
    print_text(out_, text);
    out_.flush();
  }
}

std::string ConsoleUi::input_box(const std::string& prompt, const std::string& caption,
                                 const std::string& proposal) {
  end_progress_line();
  out_ << "== " << (caption.empty() ? "" : caption + " ") << "(vstup) ==\n";
  out_ << prompt << (proposal.empty() ? "" : " [" + proposal + "]") << ": " << std::flush;
  std::string line;
  // Only a truly empty line takes the proposal. Blanks count as an answer and are returned
  // untrimmed, unlike in the pickers.
  if (!read_line(&line) || line.empty()) return proposal;
  if (trim(line) == kEsc) return {};
  return line;
}

std::string ConsoleUi::pick_folder(const std::string& text, const std::string& caption,
                                   const std::string& start) {
  out_ << "== " << (caption.empty() ? "" : caption + " ") << "(složka) ==\n";
  out_ << text << (start.empty() ? "" : " [" + start + "]") << ": " << std::flush;
  std::string line;
  // Enter and the end of input both accept start, so an unattended prompt goes on with the
  // proposed folder; only Esc gives "" when there is a start.
  if (!read_line(&line) || trim(line).empty()) return with_slash(start);
  if (trim(line) == kEsc) return {};
  return with_slash(trim(line));
}

std::string ConsoleUi::pick_file(const FileRequest& req) {
  out_ << "== " << (req.caption.empty() ? "" : req.caption + " ") << (req.save ? "(uložit soubor)" : "(otevřít soubor)")
       << " ==\n";
  out_ << req.text << (req.extensions.empty() ? "" : " (" + req.extensions + ")")
       << (req.start.empty() ? "" : " [" + req.start + "]") << ": " << std::flush;
  std::string line;
  if (!read_line(&line) || trim(line).empty()) return req.start;
  if (trim(line) == kEsc) return {};
  return trim(line);
}

void ConsoleUi::print_table(BrowseSource& src, const std::string& caption) {
  int cols = src.columns();
  int64_t rows = src.rows();
  // A column is as wide as the longest of its numbered heading, its declared width and the values
  // of the rows shown, held between 1 and 30 characters. A declared width of 50 gives 30, and
  // fit() cuts what is longer. Rows beyond opt_.browse_rows are not measured.
  std::vector<size_t> w(size_t(std::max(cols, 0)));
  int64_t shown = std::min<int64_t>(rows, opt_.browse_rows);
  for (int c = 0; c < cols; ++c) {
    size_t n = std::max<size_t>(char_count(std::to_string(c + 1) + ":" + src.column_name(c)),
                                size_t(std::max(src.column_width(c), 0)));
    for (int64_t r = 0; r < shown; ++r) n = std::max(n, char_count(value_text(src.get(r, c))));
    w[size_t(c)] = std::min<size_t>(std::max<size_t>(n, 1), 30);
  }
  out_ << "== " << caption << " (tabulka) ==\n";
  out_ << "     ";
  for (int c = 0; c < cols; ++c) out_ << " " << fit(std::to_string(c + 1) + ":" + src.column_name(c), w[size_t(c)]);
  out_ << "\n";
  for (int64_t r = 0; r < shown; ++r) {
    std::string num = std::to_string(r + 1);
    // The row number is filled to four places and followed by one mark, "*" for a deleted row.
    // Together they take the five blanks printed before the headings, which keeps the columns
    // aligned.
    out_ << std::string(num.size() < 4 ? 4 - num.size() : 0, ' ') << num << (src.row_deleted(r) ? "*" : " ");
    for (int c = 0; c < cols; ++c) out_ << " " << fit(value_text(src.get(r, c)), w[size_t(c)]);
    out_ << "\n";
  }
  if (rows > shown) out_ << "     … " << rows << " řádků\n";
}

void ConsoleUi::browse(BrowseSource& src, const std::string& caption) {
  end_progress_line();
  print_table(src, caption);
  for (;;) {
    out_ << "Oprava: řádek sloupec hodnota (Enter = zavřít): " << std::flush;
    std::string line;
    if (!read_line(&line) || trim(line).empty()) return;
    std::string t = trim(line);
    // Only the first two blanks split the line, so the value may hold blanks itself: "12 jmeno Jan
    // Novák" gives row "12", column "jmeno" and value "Jan Novák". With no second blank the value
    // is empty and is parsed as such.
    size_t s1 = t.find(' ');
    size_t s2 = s1 == std::string::npos ? s1 : t.find(' ', s1 + 1);
    std::string rs = t.substr(0, s1);
    std::string cs = s1 == std::string::npos ? "" : t.substr(s1 + 1, s2 == std::string::npos ? std::string::npos : s2 - s1 - 1);
    std::string vs = s2 == std::string::npos ? "" : t.substr(s2 + 1);
    int64_t row = -1;
    int col = -1;
    // Text that is not a number leaves row at -1, which the range check below turns down. The
    // operator counts rows from 1, the source from 0.
    try { row = std::stoll(rs) - 1; } catch (...) {}
    for (int c = 0; c < src.columns(); ++c)
      if (lower_ascii(src.column_name(c)) == lower_ascii(cs) || std::to_string(c + 1) == cs) col = c;
    if (row < 0 || row >= src.rows() || col < 0) { out_ << "?\n"; continue; }
    if (src.column_read_only(col)) { out_ << "Sloupec nelze měnit.\n"; continue; }
    try {
      // The present value tells parse_value_text() which type to aim for; an undefined one carries
      // no type, so the column's type stands in.
      xb::Value like = src.get(row, col);
      if (like.type == xb::Type::Undefined) like.type = src.column_type(col);
      xb::Value v;
      if (!parse_value_text(vs, like, {}, &v)) { out_ << "Neplatná hodnota.\n"; continue; }
      if (!src.set(row, col, v)) {
        std::string why = src.error();
        out_ << (why.empty() ? "Hodnotu nelze uložit." : why) << "\n";
        continue;
      }
      // The value is read back from the source, so the operator sees what the table now holds
      // rather than what was typed.
      out_ << row + 1 << " " << src.column_name(col) << " = " << value_text(src.get(row, col)) << "\n";
    } catch (const std::exception& e) {
      // A failed write (a lock, a full disk) is told; the window stays.
      out_ << e.what() << "\n";
    }
  }
}

// The caption printed for a control: its own, else the label on its left
// in the same row.
static std::string control_title(Form& form, const Control& c) {
  // Boxes that hold a value look for a label first and fall back on their own caption, then on
  // their name. Other kinds use their caption at once when they have one.
  if (!c.caption.empty() && c.kind != ControlKind::kTextBox && c.kind != ControlKind::kEditBox &&
      c.kind != ControlKind::kSpinner && c.kind != ControlKind::kComboBox)
    return c.caption;
  const Control* best = nullptr;
  for (const Control& l : form.controls()) {
    if (l.kind != ControlKind::kLabel || !l.visible || l.left > c.left) continue;
    // Labels count as being in the same row when the tops differ by at most half the control's
    // height, but at least 10: a box 24 high accepts a difference of 12. Of those that fit, the
    // one furthest right is the nearest.
    if (std::abs(l.top - c.top) > std::max(10, c.height / 2)) continue;
    if (!best || l.left > best->left) best = &l;
  }
  if (best) return best->caption;
  return c.caption.empty() ? c.name : c.caption;
}

void ConsoleUi::print_form(Form& form) {
  out_ << "== " << form.caption << " (formulář) ==\n";
  int n = 0;
  for (Control& c : form.controls()) {
    // Counts hidden and passive controls too, because show_form() uses the typed number as an
    // index into form.controls(). A label, a text box, a hidden box and a button are therefore
    // listed as just 2 and 4. Skipping before the count would make the numbers point at the wrong
    // controls.
    ++n;
    if (!c.visible) continue;
    if (c.kind == ControlKind::kLabel || c.kind == ControlKind::kShape || c.kind == ControlKind::kLine ||
        c.kind == ControlKind::kImage || c.kind == ControlKind::kContainer || c.kind == ControlKind::kToolbar ||
        c.kind == ControlKind::kTimer || c.kind == ControlKind::kPageFrame)
      continue;
    std::string num = std::to_string(n);
    out_ << std::string(num.size() < 3 ? 3 - num.size() : 0, ' ') << num << " ";
    std::string title = control_title(form, c);
    switch (c.kind) {
      case ControlKind::kCheckBox: out_ << (c.checked() ? "[x] " : "[ ] ") << title; break;
      case ControlKind::kButton: out_ << "<" << title << ">" << (c.is_default ? " (Enter)" : ""); break;
      case ControlKind::kGrid: out_ << "[" << (c.grid ? c.grid->rows() : 0) << " řádků]"; break;
      case ControlKind::kListBox:
      case ControlKind::kOptionGroup:
      case ControlKind::kComboBox: {
        int i = c.combo_index();
        out_ << title << ": " << (i >= 0 ? c.items[size_t(i)] : "");
        break;
      }
      case ControlKind::kPath: out_ << title << " " << c.text() << "  (" << num << "... = " << c.button_caption << ")"; break;
      // A password shows one star for each character, not for each byte.
      default: out_ << (title.empty() ? "" : title + " ") << (c.password ? std::string(char_count(c.text()), '*') : c.text()); break;
    }
    if (c.on_dbl_click && c.kind != ControlKind::kButton) out_ << "  (d" << num << " = výběr)";
    if (!c.enabled) out_ << "  (nepřístupné)";
    if (!c.tooltip.empty()) out_ << "  – " << c.tooltip;
    out_ << "\n";
  }
  const Control* def = form.default_button();
  out_ << "Volba (číslo, d+číslo, x = zavřít"
       << (def ? ", Enter = " + control_title(form, *def) : std::string()) << "): " << std::flush;
}

// Wraps the change between form.enter() and form.leave(), so that the form's own checks run around
// it. A refusal is told and still returns true; false is kept for the end of input, where leave()
// is not called and show_form() closes the form.
bool ConsoleUi::edit_control(Form& form, Control& c) {
  if (!form.enter(c)) {
    out_ << "Nepřístupné.\n";
    return true;
  }
  if (c.kind == ControlKind::kCheckBox) {
    form.toggle(c);
  } else if (c.kind == ControlKind::kComboBox || c.kind == ControlKind::kListBox ||
             c.kind == ControlKind::kOptionGroup) {
    for (size_t i = 0; i < c.items.size(); ++i) out_ << "  " << i + 1 << " " << c.items[i] << "\n";
    out_ << "Položka: " << std::flush;
    std::string line;
    if (!read_line(&line)) return false;
    try {
      size_t i = std::stoul(trim(line));
      // The list is numbered from 1 and choose() counts from 0. A number outside the list changes
      // nothing.
      if (i >= 1 && i <= c.items.size()) form.choose(c, int(i - 1));
    } catch (...) {
      out_ << "?\n";
    }
  } else if (!c.read_only && c.password) {
    // A password is neither shown nor echoed.
    std::string line;
    // This path does not go through read_line(), so it has to test and set eof_ itself; otherwise
    // the next prompt would not know that the input has ended.
    if (eof_ || !platform::read_secret(in_, out_, "Nová hodnota: ", &line)) {
      eof_ = true;
      return false;
    }
    if (!form.edit_text(c, line)) out_ << "Neplatná hodnota.\n";
    line.assign(line.size(), ' ');
  } else if (!c.read_only) {
    out_ << "Nová hodnota [" << c.text() << "]: " << std::flush;
    std::string line;
    if (!read_line(&line)) return false;
    // An empty line keeps the present value, which the prompt shows in brackets.
    if (!line.empty() && !form.edit_text(c, line)) out_ << "Neplatná hodnota.\n";
  }
  if (!form.leave(c)) out_ << "Hodnota nebyla přijata.\n";
  return true;
}

void ConsoleUi::show_form(Form& form) {
  end_progress_line();
  form.begin(nullptr);
  // begin() may already release the form, in which case nothing is printed or asked.
  while (!form.released()) {
    print_form(form);
    std::string line;
    bool got = read_line(&line);
    line = trim(line);
    if (!got) {
      // The end of the input closes the form as its close box does, never
      // through a button.
      form.close_box();
      // Needed for the loop to end: close_box() can leave the form open, and with the input gone
      // each further turn would fail in the same way.
      if (!form.released()) form.release();  // no operator left to close it
      continue;
    }
    if (line.empty()) {
      // Without a default button Enter does nothing but print the form again.
      if (Control* b = form.default_button()) form.click(*b);
      continue;
    }
    if (line == "x" || line == "X" || line == kEsc) {
      // Esc prefers the form's cancel button and uses the close box only when there is none; "x"
      // goes to the close box directly.
      if (Control* b = line == kEsc ? form.cancel_button() : nullptr) form.click(*b);
      else form.close_box();
      continue;
    }
    bool dbl = line[0] == 'd' || line[0] == 'D';
    bool dots = line.size() > 3 && line.compare(line.size() - 3, 3, "...") == 0;
    // Strips the leading "d" and the trailing "...": "d12" gives "12" and a double-click, "7..."
    // gives "7" and a path's picker. Since dots needs more than three characters, the length
    // cannot fall below zero; "d..." leaves "" and ends as "?".
    std::string num = line.substr(dbl ? 1 : 0, line.size() - (dbl ? 1 : 0) - (dots ? 3 : 0));
    size_t idx = 0;
    try {
      idx = std::stoul(num);
    } catch (...) {
      idx = 0;
    }
    if (idx < 1 || idx > form.controls().size()) {
      out_ << "?\n";
      continue;
    }
    Control& c = form.controls()[idx - 1];
    if (!c.interactive()) {
      out_ << "Nepřístupné.\n";
      continue;
    }
    if (dbl) {
      form.dbl_click(c);
    } else if (c.kind == ControlKind::kButton || (dots && c.kind == ControlKind::kPath)) {
      form.click(c);
    } else if (!edit_control(form, c)) {
      continue;  // end of input: the loop closes the form
    }
    // Focus the presenter sent to a box goes there and, the line being done,
    // leaves it again: its checks run as when the operator moves on.
    if (std::string to = form.take_focus_request(); !to.empty() && !form.released()) {
      for (Control& t : form.controls()) {
        if (t.name != to || !t.interactive()) continue;
        if (form.enter(t) && !form.leave(t)) out_ << "Hodnota nebyla přijata.\n";
        break;
      }
    }
  }
  form.end();
}

// A width of 0 means no progress line stands open, so calling this at any time is harmless and
// adds no empty lines.
void ConsoleUi::end_progress_line() {
  if (!progress_width_) return;
  out_ << "\n" << std::flush;
  progress_width_ = 0;
}

void ConsoleUi::progress_begin(const std::string& title) {
  end_progress_line();
  // -1 equals no real step, so the first update is printed even at 0 %.
  progress_step_ = -1;
  progress_text_.clear();
  progress_title_ = title;
  // On a terminal the title is not printed here; progress() puts it at the front of the line it
  // writes over.
  if (!opt_.terminal) out_ << "== " << title << " ==\n" << std::flush;
}

void ConsoleUi::progress(double percent, const std::string& text) {
  double p = std::clamp(percent, 0.0, 100.0);
  if (opt_.terminal) {
    // One line, written over at every whole percent.
    int step = int(std::floor(p));
    if (step == progress_step_ && text == progress_text_) return;
    progress_step_ = step;
    progress_text_ = text;
    std::string line = progress_title_ + ": " + std::to_string(step) + " %" + (text.empty() ? "" : "  " + text);
    size_t n = char_count(line);
    out_ << "\r" << line;
    // '\r' does not erase, so a shorter line is filled with blanks over the rest of the old one:
    // 24 characters after 30 add 6.
    if (n < progress_width_) out_ << std::string(progress_width_ - n, ' ');
    out_ << std::flush;
    // Kept at 1 or more, because 0 would tell end_progress_line() that no line is open.
    progress_width_ = std::max<size_t>(n, 1);
    return;
  }
  // Away from a terminal a line is printed only when the tenth changes: 37 % gives step 3, 39 % is
  // dropped, 40 % gives step 4. A new text within the same tenth is not printed.
  int step = int(std::floor(p / 10));
  if (step == progress_step_) return;
  progress_step_ = step;
  progress_text_ = text;
  out_ << "  " << int(std::lround(percent)) << " %" << (text.empty() ? "" : " " + text) << "\n" << std::flush;
}

void ConsoleUi::progress_end() {
  end_progress_line();
  progress_step_ = -1;
}

}  // namespace ui
