/*
 * Turns native paths into drive-letter text with backslashes, as short as the working folder
 * allows, and gives a form a path field built on it. The field is filled by a folder picker and
 * checked when it is left; both resolve text against the working folder and test what is on disk.
 * With a file name set, the folder must hold that file; without one, the check offers to create a
 * missing folder. The handlers share one state with the object, so settings made after
 * construction still reach them.
 */
#include "qb_class/qb_get.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "engine/fileio.h"
#include "engine/paths.h"
#include "platform/ui.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"

namespace fs = std::filesystem;

namespace qb_class {

namespace {

fs::path canonical_of(const std::string& native) {
  // weakly_canonical resolves links and ".." even where the end of the path does not exist yet; on
  // an error the purely textual form is used.
  std::error_code ec;
  fs::path p = fs::weakly_canonical(fs::path(native), ec);
  if (ec) p = fs::path(native).lexically_normal();
  // Without a trailing separator, so that components compare alike.
  if (p.has_relative_path() && p.filename().empty()) p = p.parent_path();
  return p;
}

// Number of components of base when p lies in it (or is it), else -1.
int depth_in(const fs::path& p, const fs::path& base) {
  // The root counts as a component, so base "/W/C" gives 3 for "/W/C/X". Whole components are
  // compared, hence "/W/CD" gives -1.
  auto pi = p.begin();
  int n = 0;
  for (auto bi = base.begin(); bi != base.end(); ++bi, ++pi) {
    if (bi->empty()) continue;
    if (pi == p.end() || *pi != *bi) return -1;
    ++n;
  }
  return n;
}

// The drive of the drive map whose folder holds p, and that folder.
char drive_of(const fs::path& p, fs::path* dir) {
  char best = 0;
  int best_depth = -1;
  fs::path best_dir;
  for (char l = 'A'; l <= 'Z'; ++l) {
    fs::path d = canonical_of(xb::paths::drive_dir(l));
    int n = depth_in(p, d);
    if (n < 0) continue;
    // Drive folders may be nested, and the deepest wins: with C on "/W" and D on "/W/D", "/W/D/X"
    // belongs to D. At equal depth C is preferred, otherwise the first letter.
    if (n > best_depth || (n == best_depth && l == 'C')) {
      best = l;
      best_depth = n;
      best_dir = d;
    }
  }
  if (dir) *dir = best_dir;
  return best;
}

std::string backslashes(std::string s) {
  std::replace(s.begin(), s.end(), '/', '\\');
  return s;
}

// The folder text of p relative to the drive folder: "C:\A\B".
std::string full_text(const fs::path& p, char drive, const fs::path& drive_dir) {
  std::string rest = p.lexically_relative(drive_dir).generic_string();
  if (rest == ".") rest.clear();
  return std::string(1, drive) + ":\\" + backslashes(rest);
}

std::string shortest(const std::string& native, const std::string& work_dir) {
  fs::path target = canonical_of(native);
  fs::path work = canonical_of(work_dir);
  fs::path tdir, wdir;
  char td = drive_of(target, &tdir);
  char wd = drive_of(work, &wdir);
  // A target on another drive is written in full. On the same drive the path may climb: "/W/DATA"
  // seen from "/W/APP" is "..\DATA".
  if (td && td != wd) return full_text(target, td, tdir);
  std::string rel = target.lexically_relative(work).generic_string();
  if (rel.empty() || rel == ".") return ".";
  return backslashes(rel);
}

}  // namespace

std::string mincesta(const xb::Value& path, const std::string& work_dir) {
  // A value that is not text gives one blank, and a path that does not exist comes back trimmed
  // and in upper case. Only an existing one is shortened: a folder DATA in the working folder
  // becomes "DATA\".
  if (path.type != xb::Type::Char || path.null) return " ";
  std::string t = upper_text(trim_text(path.str));
  if (t.empty()) return t;
  std::string native = resolve_in(work_dir, t);
  std::error_code ec;
  fs::file_status st = fs::status(native, ec);
  if (ec || !fs::exists(st)) return t;
  std::string out = upper_text(shortest(native, work_dir));
  if (fs::is_directory(st)) out = xb::paths::addbs(out);
  return out;
}

std::string folder_text(const std::string& native) {
  if (native.empty() || native[0] != '/') return native;
  // canonical_of drops the final slash, so it is remembered here and put back at the end.
  bool trailing = native.size() > 1 && native.back() == '/';
  fs::path p = canonical_of(native);
  fs::path dir;
  char d = drive_of(p, &dir);
  if (!d) return native;
  std::string out = full_text(p, d, dir);
  if (trailing) out = xb::paths::addbs(out);
  return out;
}

// --- qb_getdir -------------------------------------------------------------

struct qb_getdir::State {
  ui::Form* form = nullptr;
  ui::Control* control = nullptr;
  QbProc* qb = nullptr;
  std::string soubor;
  std::function<std::string()> start;
  std::function<void(const std::string&)> on_pick;
  // A check asks the operator; a view may report the focus leaving again
  // while that box is open, which must not ask twice.
  bool checking = false;

  std::string native(const std::string& text) const { return resolve_in(qb->work_dir(), text); }
  bool is_file(const std::string& text) const {
    std::error_code ec;
    return fs::is_regular_file(native(text), ec);
  }
  bool is_dir(const std::string& text) const {
    std::error_code ec;
    return fs::is_directory(native(text), ec);
  }
  void set(const std::string& text) { control->set_value(xb::Value::Char(text)); }
  std::string path() const { return trim_text(ui::value_text(control->value())); }
};

qb_getdir::qb_getdir(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
                     int height, const std::string& caption)
    : s_(std::make_shared<State>()) {
  ui::Control& c = form.add(ui::ControlKind::kPath, name, caption, left, top, width, height);
  c.select_on_entry = true;
  s_->form = &form;
  s_->control = &c;
  s_->qb = &qb;
  // The handlers share the state, so the field keeps working when this
  // object is gone.
  qb_getdir self = *this;
  c.on_click = [self]() mutable { self.pick(); };
  c.on_dbl_click = [self]() mutable { self.pick(); };
  // Returns true whatever check finds, so a wrong path is reported but does not fail the
  // validation.
  c.on_valid = [self]() mutable {
    self.check();
    return true;
  };
}

ui::Control& qb_getdir::control() const { return *s_->control; }
void qb_getdir::set_soubor(const std::string& file) { s_->soubor = file; }
const std::string& qb_getdir::soubor() const { return s_->soubor; }
void qb_getdir::set_start(std::function<std::string()> start) { s_->start = std::move(start); }
void qb_getdir::set_on_pick(std::function<void(const std::string&)> f) { s_->on_pick = std::move(f); }

std::string qb_getdir::mincesta(const xb::Value& path) const {
  return qb_class::mincesta(path, s_->qb->work_dir());
}

void qb_getdir::pick() {
  State& s = *s_;
  std::string start = s.start ? s.start() : std::string();
  std::string start_native = start.empty() ? std::string() : s.native(start);
  std::string chosen = folder_text(s.qb->ui().pick_folder(kPrompt, "", start_native));
  if (!chosen.empty()) {
    if (!s.soubor.empty()) {
      std::string file = upper_text(xb::paths::addbs(chosen) + s.soubor);
      if (s.is_file(file)) s.set(file);
      else s.qb->mb(kNoFile, ui::kBoxOk + ui::kIconStop, "Cesta");
    } else {
      s.set(chosen);
    }
  }
  // Called with an empty text too, when no folder was chosen, and also after a folder that lacks
  // the wanted file.
  if (s.on_pick) s.on_pick(chosen);
  s.form->set_focus(s.control->name);
}

void qb_getdir::check() {
  State& s = *s_;
  if (s.checking) return;
  s.checking = true;
  // Clears the flag on every return below and on an exception; left set, it would switch the check
  // off for good.
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{s.checking};
  std::string p = s.path();
  if (p.empty()) return;
  if (!s.soubor.empty()) {
    std::string file = upper_text(s.soubor);
    // Text without the file name is taken as its folder: "C:\X" with "A.DBF" is tested as
    // "C:\X\A.DBF". Text that holds the name is tested as it stands.
    if (upper_text(p).find(file) == std::string::npos) {
      std::string full = xb::paths::addbs(p) + s.soubor;
      if (s.is_file(full)) s.set(upper_text(mincesta(xb::Value::Char(full))));
      else s.qb->mb(kNoFile, ui::kBoxOk + ui::kIconStop, "Cesta");
    } else {
      if (s.is_file(p)) s.set(upper_text(mincesta(xb::Value::Char(p))));
      else s.qb->mb(kNoFile, ui::kBoxOk + ui::kIconStop, "Cesta");
    }
    return;
  }
  if (s.is_dir(p)) {
    s.set(mincesta(xb::Value::Char(p)));
    return;
  }
  int a = s.qb->mb("Požadovaná složka neexistuje.\nMá se vytvořit ?", ui::kBoxYesNo + ui::kIconQuestion, "Dotaz");
  if (a != ui::kYes) return;
  try {
    xb::io::make_dirs(s.native(p));
  } catch (const std::exception&) {
    // told below
  }
  if (s.is_dir(p)) s.set(mincesta(xb::Value::Char(p)));
  else s.qb->mb("Složku " + p + " nelze vytvořit.", ui::kBoxOk + ui::kIconStop, "Oznámení");
}

}  // namespace qb_class
