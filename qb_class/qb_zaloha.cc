/*
 * Backs up and restores a data folder in two forms: one ZIP archive through zip_zaloha, and a set
 * of numbered volumes through zuloz and zobnov. The class is filled by pridej_typ, which keeps
 * masks rather than files; vytvor_zalohu matches them against the folder again when it writes. The
 * two procedures run the FmZaloha dialog first, go on only when its dotaz is "A", and take the
 * target from zaldisk and zaldir. Progress comes back through callbacks, which FmZalp shows for
 * zuloz and wait windows for zobnov. With floppies the volumes pass through a disk folder in both
 * directions. Engine errors raised while packing or unpacking are logged, told to the operator and
 * returned as false.
 */
#include "qb_class/qb_zaloha.h"

#include <sys/statvfs.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <set>

#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_get.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace fs = std::filesystem;
namespace io = xb::io;

namespace {

// Changes only the letters a to z; other bytes, such as those of accented letters, pass through
// unchanged.
std::string upper(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
  return s;
}

// A null Char value does not count as text, so the callers fall back to their default for it.
bool is_text(const xb::Value& v) { return v.type == xb::Type::Char && !v.null; }

// "%" of done in total, 100 when there is nothing to do.
double percent(uint64_t done, uint64_t total) { return total ? 100.0 * double(done) / double(total) : 100.0; }

// The data folder of the procedures: trimmed, with a backslash unless it
// ends in one (or in "/"), resolved against the working folder.
std::string data_folder(QbProc& qb, const xb::Value& zcesta) {
  // Text that is empty after trimming gets no backslash and is resolved as it is; "data" becomes
  // "data\" first.
  std::string t = is_text(zcesta) ? trim_text(zcesta.str) : "";
  if (!t.empty() && t.back() != '\\' && t.back() != '/') t += '\\';
  return resolve_in(qb.work_dir(), t);
}

// The volume folder (a folder text): the caller's, trimmed, created and
// with a trailing backslash; "zal\" otherwise, created when missing.
std::string volume_folder(QbProc& qb, const xb::Value& czaloha) {
  std::string t = is_text(czaloha) ? trim_text(czaloha.str) : "";
  // The default goes in before the last character is looked at, so back() never meets an empty
  // string.
  if (t.empty()) t = "zal\\";
  if (t.back() != '\\' && t.back() != '/') t += '\\';
  try {
    io::make_dirs(resolve_in(qb.work_dir(), t));
  } catch (const xb::Error&) {
    // As the package: an error here is not told; the backup finds out.
  }
  return t;
}

std::string date_text(int32_t jd) { return ui::value_text(xb::Value::Date(jd)); }

// Takes the eight characters from position 11, so the text must have at least 19; a shorter one
// gives midnight instead of an exception from substr.
std::string time_text(const xb::Value& now) {
  std::string s = datetime_text(now);
  return s.size() >= 19 ? s.substr(11, 8) : "00:00:00";
}

int32_t date_of(const xb::Value& now) { return now.julian(); }

std::string file_name(const std::string& path) { return fs::path(path).filename().string(); }

// Right-aligned in ten columns: 12 gives eight blanks and "12". A longer number would widen the
// text, not be cut.
std::string str10(int n) {
  char b[32];
  std::snprintf(b, sizeof b, "%10d", n);
  return b;
}

// The folder a drive letter of a floppy stands for; "" when the drive map
// has none (no disk to write to).
std::string floppy_dir(const std::string& zaldisk) {
  char d = zaldisk.empty() ? 'A' : zaldisk[0];
  std::string dir = xb::paths::drive_dir(d);
  // A letter mapped to the root folder counts as no disk; otherwise the volumes would be written
  // into the root of the file system.
  if (dir.empty() || dir == "/") return {};
  return dir;
}

// An empty folder gives -1 without asking the hook, so the callers have one test, a negative
// number, for a drive that is not there.
int64_t space_of(const ZalohaHooks& h, const std::string& dir) {
  if (dir.empty()) return -1;
  return h.free_space ? h.free_space(dir) : free_bytes(dir);
}

// Reads a whole file (pieces of a backup are small).
std::string read_all(const std::string& path) {
  // The size is read once and exactly that many bytes are then read from offset 0; the whole file
  // is held in memory.
  io::File f = io::File::open(path, io::File::kReadOnly);
  std::string b(size_t(f.size()), '\0');
  f.read_exact(0, b.data(), b.size());
  return b;
}

// Logs an engine error of the procedures to the error log.
void log_error(QbProc& qb, const xb::Error& e, const char* program) {
  qb.chyba(xb::Value::Number(e.code(), 0), xb::Value::Char(e.describe()), xb::Value::Char(program), false);
}

// A table that the restore would replace is open.
std::string in_use_text(QbProc& qb, const xb::Error& e) {
  return qb.tx("Soubor ") + file_name(e.file()) + qb.tx(" je otevřen, data ze zálohy nelze obnovit.");
}

}  // namespace

// Counts the blocks open to ordinary users (f_bavail), not all the free ones. The product is
// formed in 64 bits: 1000 blocks of 4096 bytes give 4096000.
int64_t free_bytes(const std::string& dir) {
  struct statvfs vs;
  if (dir.empty() || ::statvfs(dir.c_str(), &vs) != 0) return -1;
  return int64_t(uint64_t(vs.f_bavail) * vs.f_frsize);
}

std::vector<backup::SourceFile> ordinary_files(const std::string& dir,
                                               const std::function<bool(const std::string&)>& take) {
  std::vector<backup::SourceFile> out;
  std::error_code ec;
  // With an error code given, a folder that is missing or cannot be opened yields an empty list
  // instead of an exception.
  for (auto& e : fs::directory_iterator(dir, ec)) {
    std::string n = e.path().filename().string();
    if (n.empty() || n[0] == '.') continue;
    // is_regular_file follows links, so a link to a regular file would pass it; the second test is
    // what keeps links out.
    if (!e.is_regular_file(ec) || e.is_symlink(ec)) continue;
    if (take(n)) out.push_back({e.path().string(), n});
  }
  std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return out;
}

bool volume_kind(const std::string& name) {
  static const char* kinds[] = {"DBF", "CDX", "NDX", "IDX", "FPT", "DBC", "DCT", "DCX", "FRT", "FRX"};
  // The last three characters are compared and no dot is required; a shorter name is refused
  // first, since substr would be given a wrapped-around position.
  if (name.size() < 3) return false;
  std::string tail = upper(name.substr(name.size() - 3));
  return std::any_of(std::begin(kinds), std::end(kinds), [&](const char* k) { return tail == k; });
}

// ---- zip_zaloha ---------------------------------------------------------

zip_zaloha::zip_zaloha(QbProc& qb) : qb_(qb) {}

// Rounding is done per file before adding: sizes 1, 1000 and 1001 give 1 + 1 + 2 = 4, and an empty
// file adds 0.
int64_t zip_zaloha::units(const std::vector<uint64_t>& sizes) {
  int64_t u = 0;
  for (uint64_t s : sizes) u += int64_t((s + 999) / 1000);
  return u;
}

std::vector<backup::SourceFile> zip_zaloha::kind_files(const std::string& mask) const {
  std::string text = cesta_data;
  if (!text.empty() && text.back() != '\\' && text.back() != '/') text += '\\';
  // The mask is joined to the folder and the whole is split again, so a mask with a folder part of
  // its own is looked for in that subfolder: "data" and "sub\*.dbf" search data\sub for "*.dbf".
  text += mask;
  std::string folder = xb::paths::justpath(text), pattern = xb::paths::justfname(text);
  std::string native = resolve_in(qb_.work_dir(), folder);
  return ordinary_files(native, [&](const std::string& n) { return xb::name_like(pattern, n); });
}

void zip_zaloha::pridej_typ(const std::string& lcTyp) {
  // The total starts again with the first kind, even when that first mask then matches no file.
  if (pocet_typu == 0) pocet_kb = 0;
  std::vector<backup::SourceFile> files = kind_files(lcTyp);
  if (files.empty()) return;
  std::vector<uint64_t> sizes;
  std::error_code ec;
  for (const auto& f : files) sizes.push_back(uint64_t(fs::file_size(f.path, ec)));
  // Only the mask and its size are kept. The size is that of the moment of listing, and a file
  // that matches two masks is counted under both, though vytvor_zalohu archives it once.
  Typ t{lcTyp, units(sizes)};
  pole_hvezd.push_back(t);
  ++pocet_typu;
  pocet_kb += t.kb;
}

bool zip_zaloha::vytvor_zalohu() {
  ProgramUnit unit("ZIP_ZALOHA.VYTVOR_ZALOHU");
  ui::Ui& u = qb_.ui();
  std::string archive = resolve_in(qb_.work_dir(), nazev_souboru);
  std::vector<backup::SourceFile> files;
  std::map<std::string, std::string> mask_of;  // name -> the kind it was listed by
  std::set<std::string> seen;
  // The masks are matched in the order they were added, and a file goes to the first one that
  // lists it; a second entry of the same name would otherwise reach the archive.
  for (const Typ& t : pole_hvezd)
    for (backup::SourceFile& f : kind_files(t.maska))
      if (seen.insert(upper(f.name)).second) {
        // The name must be read before the next line moves f away.
        mask_of[f.name] = t.maska;
        files.push_back(std::move(f));
      }
  ui::ProgressScope progress(u, qb_.tx("Zálohování dat"));
  backup::WriteOptions o = options;
  // The callback refers to locals of this method, so it may be called only while write_zip runs.
  o.progress = [&](const backup::Progress& p) {
    progress.update(percent(p.done, p.total), qb_.tx("Zálohování dat - soubory typu ") + mask_of[p.file]);
  };
  try {
    backup::write_zip(files, archive, o);
  } catch (const xb::Error& e) {
    log_error(qb_, e, "ZIP_ZALOHA");
    const std::string title = qb_.tx(kTitleBackup);
    // The operator may get two messages: the cause, when it is a table being written or a failure
    // on the archive or its ".tmp" file (a prefix test on the path), and then the general one,
    // which follows in every case.
    if (e.code() == xb::kErrFileUnlocked) {
      qb_.mb(qb_.tx("Soubor ") + file_name(e.file()) + qb_.tx(" nelze zálohovat, zapisuje do něj jiná stanice."),
             ui::kIconStop, title);
    } else if (e.file().rfind(archive + ".tmp", 0) == 0 || e.file() == archive) {
      qb_.mb(qb_.tx("Nepodařilo se vytvořit soubor ") + archive + ".\r" + qb_.tx("Záloha dat nebude provedena."),
             ui::kIconStop, title);
    }
    qb_.mb(qb_.tx("Chyba při komprimaci - záloha nebyla vytvořena !"), ui::kIconStop, title);
    return false;
  }
  progress.update(100, qb_.tx("Dokončení ... "));
  return true;
}

std::string zip_zaloha::restore_folder() const {
  // A network or drive path stands as given; anything else lies below the
  // working folder (resolve_in does both).
  std::string t = cesta_data;
  if (!t.empty() && t.back() != '\\' && t.back() != '/') t += '\\';
  return resolve_in(qb_.work_dir(), t);
}

bool zip_zaloha::obnov_ze_zalohy() {
  ProgramUnit unit("ZIP_ZALOHA.OBNOV_ZE_ZALOHY");
  ui::Ui& u = qb_.ui();
  const std::string title = qb_.tx(kTitleRestore);
  std::string archive = resolve_in(qb_.work_dir(), nazev_souboru);
  {
    // The scope ends the progress display before the message of success is shown.
    ui::ProgressScope progress(u, qb_.tx("Rozbalení dat ze zálohy"));
    backup::ReadOptions o;
    // The restore shares the worker count and lock wait with the writer's options; the other write
    // options have no effect here.
    o.threads = options.threads;
    o.lock_timeout_ms = options.lock_timeout_ms;
    o.progress = [&](const backup::Progress& p) {
      progress.update(percent(p.done, p.total), qb_.tx("Rozbaluji soubor: ") + p.file);
    };
    try {
      backup::extract_zip(archive, restore_folder(), o);
    } catch (const xb::Error& e) {
      log_error(qb_, e, "ZIP_ZALOHA");
      // The open table is named first, then comes the general message, which is shown for every
      // error.
      if (e.code() == xb::kErrFileInUse) qb_.mb(in_use_text(qb_, e), ui::kIconExclamation, title);
      qb_.mb(qb_.tx("Data nebyla obnovena ze zálohy !!!"), ui::kIconExclamation, title);
      return false;
    }
  }
  qb_.mb(qb_.tx("Rozbalení dat bylo dokončeno."), ui::kIconInformation, title);
  return true;
}

// ---- FM_ZALOHA ------------------------------------------------------------

FmZaloha::FmZaloha(QbProc& qb, bool restore, const std::string& folder_)
    : folder(folder_), qb_(qb), restore_(restore), form_(qb.fmtext, 420, 200) {
  // The callbacks below capture this object, so it must stay at its address as long as the form
  // can call them.
  ui::Form& f = form_;
  f.centred = true;
  f.always_on_top = true;
  f.icon_file = qb.fmikona;
  qb_label(f, "lblNadpis", restore ? kHeadingRestore : kHeadingBackup, 10, 10, 400, 20);
  ui::Control& og = f.add(ui::ControlKind::kComboBox, "ogCil", "", 10, 40, 200, 22);
  // The order is fixed: the position in the list, counted from 1, is the value of cil that cmdOK
  // tests.
  og.items = {"Disketa A:", "Disketa B:", "Na zvolené cestě:"};
  og.binding = {[this] { return xb::Value::Number(cil, 0); },
                [this](const xb::Value& v) {
                  // A value that is not a number leaves the choice as it was.
                  if (v.is_number()) cil = int(v.as_double());
                }};
  ui::Control& box = qb_tbox(f, "txtCesta", 10, 72, 360, 22);
  // The operator cannot type a folder; it changes through pick, by a double click here or the
  // button beside it.
  box.read_only = true;
  box.tooltip = "Cesta se zálohou";
  box.binding = {[this] { return xb::Value::Char(folder); }, [this](const xb::Value& v) { folder = v.str; }};
  box.on_dbl_click = [this] { pick(); };
  ui::Control& bt = qb_commandbutton(f, "bt_cesta", "...", 375, 72, 30, 22);
  bt.tooltip = "Vyhledat složku se zálohou.";
  bt.on_click = [this] { pick(); };
  ui::Control& ok = qb_commandbutton(f, "cmdOK", "O K", 200, 150, 100, 28);
  ok.tooltip = "Potvrdit volbu.";
  // The target is set only here. For cil 2 zaldisk is "B:" and zaldir stays empty; for cil 3
  // zaldisk is "C:", which the callers take as no floppy, and zaldir holds the folder.
  ok.on_click = [this] {
    dotaz = "A";
    zaldisk = cil == 1 ? "A:" : cil == 2 ? "B:" : "C:";
    if (cil == 3) zaldir = folder;
    form_.release();
  };
  ui::Control& konec = qb_commandbutton(f, "cmdKonec", "K O N E C", 305, 150, 100, 28);
  konec.is_cancel = true;
  konec.on_click = [this] {
    // Any value but "A" means refusal to the callers, so a form that ends without either button,
    // with dotaz still a blank, counts as cancelled too.
    dotaz = "K";
    form_.release();
  };
  qb_.preklad(form_);
}

void FmZaloha::pick() {
  // Set before the picker opens, so the choice moves to the folder even when the picker is
  // cancelled.
  cil = 3;
  std::string start = folder.empty() ? std::string() : resolve_in(qb_.work_dir(), folder);
  std::string chosen = qb_.ui().pick_folder(qb_.tx("Zvolte adresář"), qb_.fmtext, start);
  // A cancelled picker keeps the folder shown.
  if (!chosen.empty()) folder = folder_text(chosen);
  form_.refresh();
}

// zuloz and zobnov read dotaz right after this call, so show_form must not return before the form
// is finished.
void FmZaloha::show() {
  ProgramUnit unit("FM_ZALOHA");
  qb_.ui().show_form(form_);
}

// ---- FM_ZALP ----------------------------------------------------------------

FmZalp::FmZalp(QbProc& qb) : qb_(qb), form_(qb.fmtext, 460, 150) {
  ui::Form& f = form_;
  f.centred = true;
  f.always_on_top = true;
  f.icon_file = qb.fmikona;
  f.on_close_box = [] { return false; };  // cannot be closed
  qb_label(f, "lblNadpis", kHeading, 10, 10, 440, 20);
  struct Row {
    const char* name;
    const char* caption;
    std::string* value;
  };
  // The rows point at the members, and the bindings keep those pointers; the texts are read afresh
  // at each refresh, and the object must not be moved.
  const Row rows[] = {{"txtFin", "Zálohovaný soubor:", &q_fin},
                      {"txtFout", "Archivní soubor:", &q_fout},
                      {"txtProc", "Průběh zálohování:", &q_proc}};
  int top = 40;
  for (const Row& r : rows) {
    // Skipping three characters drops "txt": txtFin gets the label lblFin.
    qb_label(f, std::string("lbl") + (r.name + 3), r.caption, 10, top, 140, 20);
    ui::Control& c = qb_tbox(f, r.name, 150, top, 300, 22);
    c.read_only = true;
    std::string* v = r.value;
    c.binding = {[v] { return xb::Value::Char(*v); }, [](const xb::Value&) {}};
    top += 28;
  }
  qb_.preklad(form_);
}

// 1 of 3 gives "  33.3%" and the blanks; a total of 0 gives " 100.0%".
std::string FmZalp::proc_text(uint64_t done, uint64_t total) {
  char b[32];
  std::snprintf(b, sizeof b, "%6.1f", percent(done, total));
  return std::string(b) + "%" + std::string(15, ' ');
}

void FmZalp::show() {
  qb_.ui().progress_begin(qb_.fmtext);
  // Must be set before refresh, which otherwise returns without drawing the first state.
  shown_ = true;
  refresh();
}

// The flag pairs each progress_begin with one progress_end; a call when nothing is shown ends
// nothing.
void FmZalp::release() {
  if (shown_) qb_.ui().progress_end();
  shown_ = false;
}

void FmZalp::zzqpck(const std::string& q_fout_, const std::string& q_fin_, uint64_t q_btot, uint64_t q_bpck,
                    double q_proc_) {
  (void)q_bpck;
  (void)q_proc_;
  // The volume number is read after the last underscore, so underscores in folder names do not
  // matter. From "zal_12.cab" the three characters "12." are taken and reading stops at the dot,
  // giving 12. A name without an underscore leaves poc_cab unchanged.
  size_t us = q_fout_.find_last_of('_');
  if (us != std::string::npos) {
    std::string digits = q_fout_.substr(us + 1, 3);
    int n = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') break;
      n = n * 10 + (c - '0');
    }
    poc_cab = n;
  }
  q_fin = q_fin_;
  q_fout = q_fout_;
  // The percentage is worked out from pocbytu, not from the argument, so zuloz has to sum the file
  // sizes before the first report.
  q_proc = proc_text(q_btot, pocbytu);
  refresh();
}

void FmZalp::refresh() {
  form_.refresh();
  if (!shown_) return;
  double pct = 0;
  // The number is read back from the shown text: blanks before it are skipped and reading stops at
  // "%". Before the first report the text is empty and pct stays 0.
  std::sscanf(q_proc.c_str(), "%lf", &pct);
  qb_.ui().progress(pct, qb_.tx(kHeading) + "\n" + qb_.tx("Zálohovaný soubor:") + " " + q_fin + "\n" +
                             qb_.tx("Archivní soubor:") + " " + q_fout + "\n" + qb_.tx("Průběh zálohování:") + " " +
                             q_proc);
}

// The returned function keeps a reference to zalp, which must outlive it, but its own copy of the
// folder. A volume number below 1 is shown as volume 1.
backup::ProgressFn QBQPCK(FmZalp& zalp, const std::string& volume_dir) {
  return [&zalp, volume_dir](const backup::Progress& p) {
    std::string vol = (fs::path(volume_dir) / backup::volume_name(std::max(p.volume, 1))).string();
    zalp.zzqpck(vol, p.file, p.done, p.done, percent(p.done, p.total));
  };
}

// ---- zuloz ------------------------------------------------------------------

bool zuloz(QbProc& qb, const xb::Value& zcesta, const xb::Value& czaloha, const ZalohaHooks& hooks) {
  ProgramUnit unit("ZULOZ");
  // This creates the offered folder before the dialog opens, so it exists even when the operator
  // then cancels.
  std::string vol_text = volume_folder(qb, czaloha);
  FmZaloha dlg(qb, false, vol_text);
  dlg.show();
  if (dlg.dotaz != "A") {
    qb.oznam("Záloha nebyla provedena !");
    return false;
  }
  std::string data = data_folder(qb, xb::Value::Char(is_text(zcesta) ? zcesta.str : ""));
  bool floppy = upper(dlg.zaldisk) == "A:" || upper(dlg.zaldisk) == "B:";
  if (floppy) {
    vol_text = "ZAL\\";
  } else {
    vol_text = dlg.zaldir;
  }
  std::string vol = resolve_in(qb.work_dir(), vol_text);
  std::vector<backup::SourceFile> files = ordinary_files(data, volume_kind);
  FmZalp zalp(qb);
  for (const auto& f : files) {
    std::error_code ec;
    zalp.pocbytu += uint64_t(fs::file_size(f.path, ec));
  }
  // Floppies have a fixed volume size; elsewhere the caller's applies, and 0 skips the check of
  // free space.
  uint64_t size = floppy ? backup::kFloppyVolume : hooks.write.volume_size;
  if (size && !floppy) {
    // A target that cannot take one volume is told before anything is
    // written (floppies are asked for disk by disk below).
    int64_t room = space_of(hooks, vol);
    // A negative room means the space is not known, for example because the folder does not exist
    // yet; the backup then goes on and the writing itself shows whether it can be done.
    if (room >= 0 && uint64_t(room) < size) {
      qb.mb(qb.tx("Na cílové cestě není místo ani pro jeden soubor zálohy."), ui::kIconStop, qb.tx("Zálohování"));
      return false;
    }
  }
  backup::VolumeStamp stamp;
  // Date and time come from one reading of the clock, so a backup made around midnight cannot get
  // the date of one day and the time of another.
  xb::Value now = qb.now();
  stamp.date = date_of(now);
  stamp.time = time_text(now);
  backup::WriteOptions o = hooks.write;
  // Replaces any progress receiver that came with the caller's options.
  o.progress = QBQPCK(zalp, vol);
  zalp.show();
  try {
    // The folder chosen in the dialog may differ from the one created at the start, so it is
    // created here, inside the try, where a failure is told.
    io::make_dirs(vol);
    backup::write_volumes(files, vol, size, &stamp, o);
  } catch (const xb::Error& e) {
    // The progress display is closed before the messages are shown.
    zalp.release();
    log_error(qb, e, "ZULOZ");
    if (e.code() == xb::kErrFileUnlocked)
      qb.mb(qb.tx("Soubor ") + file_name(e.file()) + qb.tx(" nelze zálohovat, zapisuje do něj jiná stanice."),
            ui::kIconStop, qb.tx("Zálohování"));
    qb.mb(qb.tx("Chyba při komprimaci - záloha nebyla vytvořena !"), ui::kIconStop, qb.tx("Zálohování"));
    return false;
  }
  zalp.release();
  qb.mb(qb.tx("Počet vytvořených souborů: ") + str10(stamp.count));
  if (!floppy) return true;

  std::string drive = floppy_dir(dlg.zaldisk);
  for (int n = 1; n <= stamp.count; ++n) {
    std::string piece = backup::find_in(vol, backup::volume_name(n));
    std::string name = file_name(piece);
    qb.oznam("Založte disketu pro soubor " + name + " a stiskněte OK");
    bool copied = false;
    // Repeats for the same volume until it is copied or the operator declines to go on.
    for (;;) {
      int err = 0;
      // The drive is looked up again at each try, so a disk that has been changed or mounted
      // meanwhile is found.
      drive = floppy_dir(dlg.zaldisk);
      int64_t room = space_of(hooks, drive);
      uint64_t need = uint64_t(fs::file_size(piece));
      // The negative value must be caught before the comparison below: cast to unsigned, -1 would
      // look like an enormous free space.
      if (room < 0 || !io::is_dir(drive)) {
        err = 3;
      } else if (uint64_t(room) >= need) {
        try {
          io::replace_file(backup::find_in(drive, name), read_all(piece));
          // The definition file goes onto the first disk only; zobnov reads it from the drive
          // before it asks for any volume.
          if (n == 1)
            io::replace_file(backup::find_in(drive, backup::kVolumeCfg), read_all(backup::find_in(vol, backup::kVolumeCfg)));
          copied = true;
          break;
        } catch (const xb::Error& e) {
          log_error(qb, e, "ZULOZ");
          err = 2;
        }
      } else {
        err = 1;
      }
      // Indexed by err; the empty entry 0 is never shown, since a copy that succeeds leaves the
      // loop earlier.
      static const char* questions[] = {
          "", "Soubor se nevejde na disketu! Založte novou! Pokračovat?",
          "Na disketu nelze zapisovat! Založte jinou! Pokračovat?",
          "Není založena disketa! Vložte disketu! Pokračovat?"};
      if (!qb.jistota(questions[err], true)) break;
    }
    // One volume not copied fails the whole backup, though the full set remains in ZAL\.
    if (!copied) {
      qb.oznam("Záloha nebyla uložena na diskety! Zopakujte zálohování!");
      return false;
    }
  }
  return true;
}

// ---- zobnov -----------------------------------------------------------------

bool zobnov(QbProc& qb, const xb::Value& zcesta, const xb::Value& czaloha, xb::Value* zaldat,
            const ZalohaHooks& hooks) {
  ProgramUnit unit("ZOBNOV");
  std::string vol_text = volume_folder(qb, czaloha);
  FmZaloha dlg(qb, true, vol_text);
  dlg.show();
  if (dlg.dotaz != "A") {
    qb.oznam("Data ze zálohy nebyla obnovena !");
    return false;
  }
  std::string data = data_folder(qb, xb::Value::Char(is_text(zcesta) ? zcesta.str : ""));
  bool floppy = upper(dlg.zaldisk) == "A:" || upper(dlg.zaldisk) == "B:";
  // Volumes read from floppies are copied into a folder of their own below
  // ZAL\, so that the set of a backup kept in ZAL\ stays whole.
  std::string vol = resolve_in(qb.work_dir(), floppy ? std::string("ZAL\\DISKETY\\") : dlg.zaldir);
  std::optional<backup::VolumeStamp> stamp;
  try {
    if (!floppy) {
      stamp = backup::read_volume_cfg(vol);
    } else {
      std::error_code ec;
      fs::remove_all(vol, ec);  // left by a restore that did not finish
      io::make_dirs(vol);
      std::string drive = floppy_dir(dlg.zaldisk);
      try {
        if (!drive.empty()) stamp = backup::read_volume_cfg(drive);
      } catch (const xb::Error&) {
        // As the package: an error while loading is not told.
      }
    }
  } catch (const xb::Error& e) {
    log_error(qb, e, "ZOBNOV");
    // A definition file that cannot be read is told the same way as one that is missing.
    stamp.reset();
  }
  if (!stamp) {
    qb.oznam("Nenašel jsem definiční soubor zálohy.");
    return false;
  }
  // A definition file that gives no count still stands for one volume.
  int count = std::max(stamp->count, 1);
  std::string when = "Zaloha ze dne " + date_text(stamp->date) + " / " + stamp->time;
  if (floppy) {
    if (!qb.jistota(when + ". Obsahuje " + std::to_string(count) + " disket. Obnovit data?", false)) return false;
  } else if (!qb.jistota(when + ". Obnovit data?", false)) {
    return false;
  }
  // Filled as soon as the operator agrees, before anything is copied or unpacked, so a later
  // failure leaves it set; the caller has to look at the result first.
  if (zaldat) *zaldat = xb::Value::Date(stamp->date);

  if (floppy) {
    for (int n = 1; n <= count; ++n) {
      std::string name = backup::volume_name(n);
      qb.oznam("Založte disketu se souborem " + name + " a stiskněte OK");
      bool copied = false;
      for (;;) {
        int err = 0;
        std::string drive = floppy_dir(dlg.zaldisk);
        std::string src = drive.empty() ? std::string() : backup::find_in(drive, name);
        // A drive without a disk and a disk without this volume are treated alike: the operator is
        // asked for disk n again.
        if (src.empty() || !io::exists(src)) {
          err = 1;
        } else {
          qb.ui().wait_window("copy file " + src + " TO ZAL", ui::Wait::NoWait());
          try {
            io::replace_file(backup::find_in(vol, name), read_all(src));
            copied = true;
            break;
          } catch (const xb::Error& e) {
            log_error(qb, e, "ZOBNOV");
            err = 2;
          }
        }
        std::string q = err == 1 ? "Založte disketu č." + std::to_string(n) + " se zálohou! Pokračovat?"
                                 : std::string("Z diskety nelze číst! Založte jinou! Pokračovat?");
        if (!qb.jistota(q, true)) break;
      }
      qb.ui().wait_clear();
      if (!copied) {
        qb.oznam("Záloha nebyla načtena z disket! Nelze obnovit!");
        return false;
      }
    }
  }

  try {
    std::vector<std::string> pieces = backup::volume_pieces(vol, count);
    // The passing message names the volume that holds the entry in work.
    std::vector<uint64_t> starts;
    // Each start is the sum of the sizes before it, the piece's offset in the joined set.
    uint64_t at = 0;
    for (const std::string& p : pieces) {
      starts.push_back(at);
      at += uint64_t(fs::file_size(p));
    }
    // The number of starts at or below an entry's offset is its volume. With pieces of 100, 100
    // and 50 bytes the starts are 0, 100 and 200: offset 150 gives 2, and so does 100, the first
    // byte of the second piece.
    std::map<std::string, int> volume_of;
    for (const backup::EntryInfo& e : backup::list_zip(pieces))
      volume_of[e.name] = int(std::upper_bound(starts.begin(), starts.end(), e.data_offset) - starts.begin());
    int shown = 0;
    backup::ReadOptions o;
    o.threads = hooks.write.threads;
    o.lock_timeout_ms = hooks.write.lock_timeout_ms;
    o.progress = [&](const backup::Progress& p) {
      int n = volume_of.count(p.file) ? volume_of[p.file] : 1;
      // The window is renewed only when the volume changes; shown begins at 0, which is no volume,
      // so the first report always opens it.
      if (n != shown) {
        shown = n;
        qb.ui().wait_window("Rozbaluji ZAL\\zal_" + std::to_string(n) + ".cab", ui::Wait::NoWait());
      }
    };
    backup::extract_zip(pieces, data, o);
    qb.ui().wait_clear();
    if (floppy) {
      std::error_code ec;
      // Removed only after everything is unpacked. The error code keeps a failed removal from
      // turning a finished restore into a failure.
      fs::remove_all(vol, ec);
    }
  } catch (const xb::Error& e) {
    qb.ui().wait_clear();
    log_error(qb, e, "ZOBNOV");
    if (e.code() == xb::kErrFileInUse) qb.oznam(in_use_text(qb, e));
    qb.oznam("Data ze zálohy nebyla obnovena !");
    return false;
  }
  return true;
}

}  // namespace qb_class
