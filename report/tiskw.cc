/*
 * Prints, previews or exports a report layout, at once when the command starts with "!" or "\",
 * otherwise from a dialog. tiskw() gathers the printer and text settings from application-wide
 * variables, chooses among the layout's variants and hands the work to a Job. Graphic output goes
 * from render_layout as a Document to the window's print support or into a PDF. Text output goes
 * through PRINTER.TXT in the work folder: rendering writes it, sending overwrites it with the
 * job's bytes, and the preview reads it back. Jobs that share a work folder must therefore not
 * overlap.
 */
#include "report/tiskw.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "engine/ascii.h"
#include "engine/codepage.h"
#include "engine/dbf.h"
#include "engine/error.h"
#include "engine/fileio.h"
#include "engine/memvars.h"
#include "engine/paths.h"
#include "engine/session.h"
#include "platform/form.h"
#include "platform/ui.h"
#include "report/designer.h"
#include "report/layout.h"
#include "report/output.h"

namespace report {

namespace {

const char* kWarn = "Upozornění ... ";
const char* kExportEntry = " Export do souboru";

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(' '), e = s.find_last_not_of(' ');
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// A file that cannot be opened reads as an empty string, with no error.
std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

// Returns the name as found on disk if the file exists, otherwise the plain joined path, so that
// callers can also use it to create the file.
std::string in_work(const TiskwEnv& env, const std::string& name) {
  std::string p = env.work_dir + "/" + name;
  std::string found = xb::paths::native_path(p);
  return xb::io::exists(found) ? found : p;
}

// Like var_text and var_num below, leaves *out untouched when the variable is missing or of
// another type, so callers set their default beforehand.
bool var_bool(const char* name, bool* out) {
  const xb::Value* v = xb::app_vars().find(name);
  if (!v || v->type != xb::Type::Logical) return false;
  *out = v->logical();
  return true;
}

bool var_text(const char* name, std::string* out) {
  const xb::Value* v = xb::app_vars().find(name);
  if (!v || v->type != xb::Type::Char) return false;
  *out = v->str;
  return true;
}

bool var_num(const char* name, double* out) {
  const xb::Value* v = xb::app_vars().find(name);
  if (!v || !v->is_number()) return false;
  *out = v->as_double();
  return true;
}

TextPrinterSetup setup_of(TiskwEnv& env) {
  TextPrinterSetup s;
  var_bool("ctf98", &s.ctf98);
  var_bool("ctfCESKY", &s.ctfCESKY);
  double cp = 0;
  // Only a positive code page replaces the default 1250; text_job falls back to 1250 for one that
  // is not supported.
  if (var_num("ctfcp", &cp) && cp > 0) s.ctfcp = int(cp);
  var_bool("ctfSTR", &s.ctfSTR);
  var_bool("ctfdl", &s.ctfdl);
  // Turning the ctfdp and ctfds settings into printer bytes is the host's task; without its hook
  // no codes are sent.
  if (env.control_codes) {
    auto sel = [](const char* n) {
      const xb::Value* v = xb::app_vars().find(n);
      return v ? (v->type == xb::Type::Char ? v->str : v->to_display()) : std::string();
    };
    s.codes_before = env.control_codes(sel("ctfdp"));
    s.codes_after = env.control_codes(sel("ctfds"));
  }
  return s;
}

bool exists_file(const std::string& text) { return xb::paths::exists(text); }

// A layout is a pair of files, and a variant is offered only when both are there.
bool layout_files_exist(const std::string& stem) {
  return exists_file(stem + ".FRX") && exists_file(stem + ".FRT");
}

std::string tmp_file(const std::string& ext) {
  // The process number keeps programs apart and the counter keeps calls apart: the first call for
  // ".pdf" gives ym_tisk_, the process number and _1.pdf.
  static int seq = 0;
  return (std::filesystem::temp_directory_path() /
          ("ym_tisk_" + std::to_string(getpid()) + "_" + std::to_string(++seq) + ext))
      .string();
}

// Finds a program the way run_program starts it.
bool program_found(const std::string& prog) {
  // A name with a slash is tested as it stands, any other in the folders of PATH. Empty PATH
  // entries are skipped.
  if (prog.find('/') != std::string::npos) return access(prog.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::istringstream in(path ? path : "");
  std::string dir;
  while (std::getline(in, dir, ':'))
    if (!dir.empty() && access((dir + "/" + prog).c_str(), X_OK) == 0) return true;
  return false;
}

MailHandOff hand_off(const std::string& to, const std::string& file) {
  MailHandOff m;
  m.to = to;
  m.attachment = file;
  std::string name = std::filesystem::path(file).filename().string();
  // The native path type does not split at backslashes, so a DOS-style folder is cut off by hand.
  // The subject takes at most 40 bytes of the name.
  size_t bs = name.find_last_of('\\');
  if (bs != std::string::npos) name = name.substr(bs + 1);
  m.subject = name.substr(0, 40);
  m.body = "V příloze je připojený soubor: " + name;
  return m;
}

// The remembered printer: the system's default, TISKW.CFG's, zvol_tiskarnu.
std::string remembered_printer(TiskwEnv& env) {
  // Each source overrides the one before, so zvol_tiskarnu wins when it holds text. A
  // configuration file that cannot be read is logged and the earlier choice stays. The result also
  // goes to cftwt for the rest of the program.
  std::string p = env.printers_given ? env.default_printer : ui::default_printer();
  std::string cfg = in_work(env, "TISKW.CFG");
  if (xb::io::exists(cfg)) {
    try {
      xb::VarRegistry r;
      xb::restore_mem_file(r, cfg);
      p = r.get_str("cftwt", p);
    } catch (const xb::Error& e) {
      if (env.log) env.log(e.what());
    }
  }
  var_text("zvol_tiskarnu", &p);
  xb::app_vars().set("cftwt", xb::Value::Char(p));
  return p;
}

void remember_printer(TiskwEnv& env, const std::string& name) {
  xb::app_vars().set("cftwt", xb::Value::Char(name));
  std::string dummy;
  // When zvol_tiskarnu is set it would override the saved name at the next start, so the file is
  // left alone.
  if (var_text("zvol_tiskarnu", &dummy)) return;
  xb::VarRegistry r;
  r.set("cftwt", xb::Value::Char(name));
  xb::save_mem_file(r, in_work(env, "TISKW.CFG"));
}

// Placeholders are replaced as whole arguments. Here the command gets the number of copies through
// %n, whereas send_file runs its command once per copy.
std::vector<std::string> expand(const std::vector<std::string>& t, const std::string& printer, int copies,
                                const std::string& file) {
  std::vector<std::string> argv;
  for (const std::string& a : t)
    argv.push_back(a == "%p" ? printer : a == "%n" ? std::to_string(copies) : a == "%f" ? file : a);
  return argv;
}

// The document as points for the Ui's print support.
ui::PrintPages print_pages(const Document& d, const std::string& title, const std::string& printer, int copies) {
  // Report units become points: kUnitsPerInch units make 72 points.
  const double pt = 72.0 / kUnitsPerInch;
  ui::PrintPages p;
  p.title = title;
  p.width = d.page_width * pt;
  p.height = d.page_height * pt;
  p.printer = printer;
  p.copies = copies;
  for (const Page& page : d.pages) {
    std::vector<ui::PrintItem> items;
    for (const Item& it : page.items) {
      ui::PrintItem x;
      // The kind is carried over by number, so the enumerators of Item::Kind and
      // ui::PrintItem::Kind must keep the same order.
      x.kind = ui::PrintItem::Kind(int(it.kind));
      x.x = it.x * pt;
      x.y = it.y * pt;
      x.w = it.w * pt;
      x.h = it.h * pt;
      x.text = it.text;
      x.size = it.font_size;
      // Bit 1 of the style is bold and bit 2 italic, so 3 is both.
      x.bold = it.font_style & 1;
      x.italic = it.font_style & 2;
      x.align = it.align;
      // One step of pen size is half a point.
      x.pen = it.pen_size * 0.5;
      x.fill = it.fill;
      items.push_back(std::move(x));
    }
    p.pages.push_back(std::move(items));
  }
  return p;
}

// What the direct path and the dialog's buttons share. It refers to the TiskwEnv, which must
// outlive it, and the dialog changes report and printer as the user chooses.
struct Job {
  TiskwEnv& env;
  std::string report;  // the layout to run
  bool label, dos, kody;
  std::string printer;

  // Shows the error itself, so callers just stop when it returns false.
  bool render(const RunOptions& opt, Document* d) {
    std::string err;
    if (render_layout(env, report, label, opt, d, &err)) return true;
    env.ui->message_box(err, ui::kIconStop, "Chyba");
    return false;
  }
  // PRINTER.TXT with the rendered text, in the process's code page.
  bool render_printer_txt(const RunOptions& opt, std::string* utf8) {
    Document d;
    if (!render(opt, &d)) return false;
    *utf8 = to_text(d);
    // The file gets the text in code page 1250, while the caller receives the UTF-8 from which
    // text_job makes the printer's bytes.
    xb::io::replace_file(in_work(env, "PRINTER.TXT"), xb::from_utf8(*utf8, 1250));
    return true;
  }
  // Overwrites PRINTER.TXT, so after sending it holds the job's bytes in the printer's code page
  // instead of the rendered text.
  void send_text(const std::string& bytes, bool prn, int copies) {
    std::string path = in_work(env, "PRINTER.TXT");
    xb::io::replace_file(path, bytes);
    send_file(env.commands, prn, printer, path, copies);
  }
  void print_graphic(const RunOptions& opt, int copies) {
    Document d;
    if (!render(opt, &d)) return;
    // The window's print support when it knows the printer, else a PDF job.
    if (env.ui->print_pages(print_pages(d, report, printer, copies), false)) return;
    std::string pdf = tmp_file(".pdf");
    xb::io::replace_file(pdf, to_pdf(d, report));
    ui::run_program(expand(env.graphic_command, printer, copies, pdf));
    // The file goes as soon as the command returns, so the command must have finished reading it
    // by then.
    xb::io::remove_file(pdf);
  }
};

// What the word processor reads: the pages in their text form, one
// preformatted block a page, so that the columns stay where they are.
std::string word_html(const Document& d, const std::string& title) {
  auto esc = [](const std::string& t) {
    std::string r;
    // The ampersand is escaped along with the angle brackets, so that text which looks like an
    // entity shows as written.
    for (char c : t) r += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
    return r;
  };
  std::string o = "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>" + esc(title) +
                  "</title></head><body>\n";
  std::string text = to_text(d);
  size_t at = 0;
  bool first = true;
  // The <= lets an empty document through once, so the body has at least one block. "A", a form
  // feed and "B" give two blocks, the second starting a new page.
  while (at <= text.size()) {
    size_t ff = text.find('\f', at);
    std::string page = text.substr(at, ff == std::string::npos ? std::string::npos : ff - at);
    std::string clean;
    for (char c : page)
      if (c != '\r') clean += c;
    o += std::string("<pre style=\"font-family:'Courier New',monospace;font-size:9pt") +
         (first ? "" : ";page-break-before:always") + "\">" + esc(clean) + "</pre>\n";
    first = false;
    if (ff == std::string::npos) break;
    at = ff + 1;
  }
  return o + "</body></html>\n";
}

}  // namespace

// The type is the extension in capitals, with HTM read as HTML: "a.htm" gives "HTML" and a name
// without a dot gives an empty type, which export_graphic refuses.
std::string export_type(const std::string& file) {
  size_t dot = file.find_last_of('.');
  std::string t = dot == std::string::npos ? std::string() : xb::ascii_upper(file.substr(dot + 1));
  return t == "HTM" ? "HTML" : t;
}

std::string export_refusal_text(int reason) {
  // The codes are those of export_graphic: -1 when the word processor is missing or does not
  // start, -3 when the target cannot be opened. The rest, such as 1, get the general text.
  switch (reason) {
    case -1: return "Nepodařilo se otevřít instanci aplikace textový procesor. Export nebyl proveden.";
    case -2:
      return "Pro export tiskové sestavy do textový procesor je třeba vlastnit alespoň textový procesor 2000 nebo "
             "vyšší.\rExport nebyl proveden.";
    case -3: return "Cílový soubor není přístupný. Export nebyl proveden.";
    default: return "Neznámá chyba během exportu tiskové sestavy do souboru. Export nebyl proveden.";
  }
}

// Form feeds go before trailing blanks are cut, so blanks in front of one are cut too. Every line
// ends in CR LF, also a last one that had no ending: "a", two blanks, LF, form feed and "b" give
// "a" and "b", each with CR LF. Empty input stays empty.
std::string clean_text_export(const std::string& bytes) {
  std::string out, line;
  auto flush = [&]() {
    std::string l;
    for (char c : line)
      if (c != '\f') l += c;
    while (!l.empty() && l.back() == ' ') l.pop_back();
    out += l + "\r\n";
    line.clear();
  };
  for (size_t i = 0; i < bytes.size(); ++i) {
    char c = bytes[i];
    if (c == '\r' || c == '\n') {
      flush();
      if (c == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') ++i;
    } else {
      line += c;
    }
  }
  if (!line.empty()) flush();
  return out;
}

// Finds, reads and runs a layout. A missing file, an unreadable layout and a failing expression
// each end in false with *error set and a log line that starts with the error code; doc and error
// must not be null.
bool render_layout(TiskwEnv& env, const std::string& layout, bool label, const RunOptions& opt, Document* doc,
                   std::string* error) {
  std::string path = find_layout(layout, label);
  if (path.empty()) {
    *error = "File '" + layout + (label ? ".lbx" : ".frx") + "' does not exist.";
    if (env.log) env.log("1 " + *error);
    return false;
  }
  try {
    std::vector<std::string> log;
    Layout l = read_layout(path, &log);
    if (env.log)
      for (const std::string& s : log) env.log(s);
    RunResult r;
    // Without a session from the host the report runs over session 1.
    xb::Session& s = env.session ? *env.session : xb::session(1);
    *doc = run_report(l, s, opt, &r);
    // run_report keeps expression errors in its result instead of throwing, so they need this
    // check besides the catch below.
    if (!r.ok) {
      *error = r.error;
      if (env.log) env.log(std::to_string(r.error_code) + " " + r.error);
      return false;
    }
    return true;
  } catch (const xb::Error& e) {
    *error = e.what();
    if (env.log) env.log(std::to_string(e.code()) + " " + e.what());
    return false;
  }
}

// Returns 0 when the file was written, 1 for an unknown type or a failed run or conversion, -1
// when the word processor is missing or does not start, and -3 when the target cannot be opened.
// The type must be in the form export_type gives. The checks that need no report run come first.
int export_graphic(TiskwEnv& env, const std::string& layout, bool label, const std::string& file,
                   const std::string& type, const RunOptions& range) {
  if (type != "PDF" && type != "HTML" && type != "DOC") return 1;
  if (type == "DOC" && !program_found(env.office)) return -1;
  {
    bool existed = xb::io::exists(file);
    // Opening for append tests write access without emptying an existing file. One that the test
    // itself created is removed, so a later failure leaves no empty file behind.
    std::ofstream probe(file, std::ios::binary | std::ios::app);
    if (!probe) return -3;
    probe.close();
    if (!existed) xb::io::remove_file(file);
  }
  Document d;
  std::string err;
  if (!render_layout(env, layout, label, range, &d, &err)) return 1;
  std::string title = std::filesystem::path(file).stem().string();
  if (type == "PDF") {
    xb::io::replace_file(file, to_pdf(d, title));
  } else if (type == "HTML") {
    xb::io::replace_file(file, to_html(d, title));
  } else {
    // The conversion has a folder of its own, because the converter names its output after the
    // input: title.html becomes title.doc beside it.
    std::filesystem::path dir = tmp_file("_doc");
    std::filesystem::create_directories(dir);
    std::string html = (dir / (title + ".html")).string();
    xb::io::replace_file(html, word_html(d, title));
    // HTML read as a text document, written by the Word 97 filter, with a
    // profile of its own so that runs side by side do not meet.
    int rc = ui::run_program({env.office, "-env:UserInstallation=file://" + (dir / "profil").string(), "--headless",
                              "--infilter=HTML (StarWriter)", "--convert-to", "doc:MS Word 97", "--outdir",
                              dir.string(), html});
    std::string made = (dir / (title + ".doc")).string();
    // Success needs both a zero exit status and the expected file; the target is not touched
    // otherwise.
    bool ok = rc == 0 && xb::io::exists(made);
    if (ok) xb::io::replace_file(file, slurp(made));
    std::error_code ec;
    // The folder, profile included, is removed before the result is judged, so failures clean up
    // too. Errors of the removal are ignored.
    std::filesystem::remove_all(dir, ec);
    if (rc == -1) return -1;
    if (!ok) {
      if (env.log) env.log("Převod do dokumentu se nepodařil (" + std::to_string(rc) + ")");
      return 1;
    }
  }
  return 0;
}

// Reads the user variants of a report from UREPORTY.DBF, sorted by PORADI. Without the file, or
// without its REPORT or UREPORT field, the list is empty.
std::vector<Variant> report_variants(TiskwEnv& env, const std::string& report, bool main_only) {
  std::vector<Variant> r;
  std::string path = in_work(env, "UREPORTY.DBF");
  if (!xb::io::exists(path)) return r;
  // Names are compared in capitals and without folder: "C:\REP\dl2" looks for "DL2".
  std::string base = xb::ascii_upper(trim(report));
  size_t bs = base.find_last_of("\\/");  // a native path's folder too
  if (bs != std::string::npos) base = base.substr(bs + 1);
  try {
    xb::OpenOptions oo;
    oo.read_only = true;
    auto t = xb::Table::open(path, oo);
    int f_rep = t->field_index("REPORT"), f_urep = t->field_index("UREPORT"), f_pop = t->field_index("UPOPIS"),
        f_main = t->field_index("UHLAVNI"), f_ord = t->field_index("PORADI");
    if (f_rep < 0 || f_urep < 0) return r;
    std::vector<std::pair<double, Variant>> rows;
    // One buffer of a record's length is filled anew for each record; the fields are picked out of
    // it.
    std::string rec(size_t(t->record_length()), ' ');
    for (uint32_t n = 1; n <= t->record_count(); ++n) {
      t->read_record(n, rec.data());
      if (xb::Table::is_deleted(rec.data())) continue;
      Variant v;
      v.layout = trim(t->get(rec.data(), f_urep).str);
      if (v.layout.empty() || xb::ascii_upper(trim(t->get(rec.data(), f_rep).str)) != base) continue;
      // The remaining fields are optional: without UPOPIS the layout name serves as the
      // description, without UHLAVNI no variant is the main one, and without PORADI the order is
      // 0.
      v.description = f_pop >= 0 ? trim(t->get(rec.data(), f_pop).str) : v.layout;
      v.main = f_main >= 0 && t->get(rec.data(), f_main).logical();
      if (main_only && !v.main) continue;
      rows.push_back({f_ord >= 0 ? t->get(rec.data(), f_ord).as_double() : 0, v});
    }
    // The stable sort keeps variants of equal order in record order. The result is filled only
    // after it, so a read error partway returns an empty list, not a partial one.
    std::stable_sort(rows.begin(), rows.end(), [](auto& a, auto& b) { return a.first < b.first; });
    for (auto& [o, v] : rows) r.push_back(v);
  } catch (const xb::Error& e) {
    if (env.log) env.log(std::to_string(e.code()) + " " + e.what());
  }
  return r;
}

namespace {

// Export from the dialog (the export entry with the print button).
void export_from_dialog(TiskwEnv& env, Job& job, const std::string& xx_soubor, const std::string& to, int sod,
                        int sdo, ui::Form& form) {
  ui::Ui& u = *env.ui;
  ui::FileRequest req;
  req.save = true;
  req.text = "Vyberte soubor";
  req.extensions = job.dos ? "txt" : "pdf;htm;doc";
  req.start = trim(xx_soubor).empty() ? "EXPORT" : trim(xx_soubor);
  std::string file = u.pick_file(req);
  // A cancelled choice ends here, before the form's state is changed.
  if (file.empty()) return;
  // The dialog stops staying on top while progress, messages and mail are shown, and gets the
  // setting back at the end.
  form.always_on_top = false;
  bool ok = true;
  {
    ui::ProgressScope progress(u, "Export tiskové sestavy do souboru");
    RunOptions range;
    range.first_page = sod;
    range.last_page = sdo;
    if (job.dos) {
      Document d;
      ok = job.render(range, &d);
      if (ok) {
        // The text is written, read back, cleaned and written again, so the final file has no form
        // feeds and no trailing blanks.
        xb::io::replace_file(file, xb::from_utf8(to_text(d), 1250));
        progress.update(0, "Načítám textový soubor ... ");
        std::string text = slurp(file);
        size_t lines = size_t(std::count(text.begin(), text.end(), '\n'));
        // Only moves the progress display, in about twenty steps: 100 lines are reported at 1, 6,
        // 11 and so on to 96.
        for (size_t i = 1; i <= lines; i += std::max<size_t>(1, lines / 20))
          progress.update(double(i) * 100 / double(std::max<size_t>(1, lines)), "Generování sestavy ");
        std::string clean = clean_text_export(text);
        progress.update(100, "Zápis na disk ... ");
        xb::io::replace_file(file, clean);
      }
    } else {
      int rc = export_graphic(env, job.report, job.label, file, export_type(file), range);
      if (rc != 0) {
        ok = false;
        u.message_box(export_refusal_text(rc), ui::kIconExclamation, kWarn);
      }
    }
  }
  // The mail dialog only for a file that was written.
  if (ok) {
    // By now the progress display has gone out of scope, so it is closed before the mail dialog
    // opens.
    if (env.mail) env.mail(hand_off(to, file));
    else u.wait_window("Nevytvořil objekt FM_MAIL", ui::Wait::NoWait());
  }
  form.always_on_top = true;
  form.set_focus("tisk");
}

void text_preview(TiskwEnv& env, const std::string& caption) {
  // Takes the file as code page 1250, which is how render_printer_txt writes it.
  std::string text = xb::to_utf8(slurp(in_work(env, "PRINTER.TXT")), 1250);
  ui::Form f(caption, 1000, 700);
  f.centred = true;
  ui::Control& e = f.add(ui::ControlKind::kEditBox, "text", "", 0, 0, 1000, 700);
  e.read_only = true;
  e.own = xb::Value::Char(text);
  env.ui->show_form(f);
}

}  // namespace

// Returns false only when "!TISK" finds no PRINTER.TXT; other failures are shown to the user and
// still return true.
bool tiskw(TiskwEnv& env, const std::string& prikaz, bool if_label, bool lDOS, bool lKODY,
           const std::string& xx_SOUBOR, const std::string& xx_MAIL) {
  ui::Ui& u = *env.ui;
  std::string cftwt = remembered_printer(env);
  std::string cmd = xb::ascii_upper(trim(prikaz));
  TextPrinterSetup setup = setup_of(env);
  // Must be tested before the general "!" form, which would take TISK for a layout name. The
  // existing file is sent as it is, without conversion.
  if (cmd == "!TISK") {
    std::string path = in_work(env, "PRINTER.TXT");
    if (!xb::io::exists(path)) {
      u.message_box("Nebyl nalezen soubor PRINTER.TXT pro tisk !", ui::kIconStop, kWarn);
      return false;
    }
    send_file(env.commands, setup.ctf98, cftwt, path);
    return true;
  }
  // "TISK" in text mode works on the PRINTER.TXT already there: printing converts it and the
  // preview shows it, with no report run.
  bool negenerovat = cmd == "TISK" && lDOS;
  Job job{env, trim(prikaz), if_label, lDOS, lKODY, cftwt};
  if (!prikaz.empty() && (prikaz[0] == '!' || prikaz[0] == '\\')) {
    TextForm form = prikaz[0] == '!' ? TextForm::kBang : TextForm::kBackslash;
    job.report = trim(prikaz.substr(1));
    std::vector<Variant> mains = report_variants(env, job.report, true);
    // The first main variant in order replaces the report, provided both of its files exist;
    // further ones are not tried.
    if (!mains.empty() && layout_files_exist(mains[0].layout)) job.report = mains[0].layout;
    // A direct graphic job prints one copy of the whole report when no file is given; with a file
    // name it writes a PDF instead, and mails it if there is an address and a mail hook.
    if (!lDOS && trim(xx_SOUBOR).empty()) {
      job.print_graphic({}, 1);
    } else if (!lDOS) {
      std::string file = trim(xx_SOUBOR) + ".PDF";
      int rc;
      {
        ui::ProgressScope progress(u, "Export tiskové sestavy do souboru");
        rc = export_graphic(env, job.report, if_label, file, "PDF", {});
      }
      if (rc != 0) u.message_box(export_refusal_text(rc), ui::kIconExclamation, kWarn);
      if (rc == 0 && !trim(xx_MAIL).empty() && env.mail) {
        std::string att = file;
        // A bare file name was written to the current folder, so the attachment gets that folder
        // in front; a name with any path part goes as given.
        if (file.find(':') == std::string::npos && file.find('\\') == std::string::npos &&
            file.find('/') == std::string::npos)
          att = (std::filesystem::current_path() / file).string();
        env.mail(hand_off(trim(xx_MAIL), att));
      }
    } else {
      std::string utf8;
      if (!job.render_printer_txt({}, &utf8)) return true;
      // Here the form decides the ending: "!" closes the job with CR LF and "\" with a form feed.
      // Control codes are added when lKODY asks for them.
      job.send_text(text_job(utf8, form, lKODY, job.report, setup), setup.ctf98, 1);
      std::string name = xb::ascii_upper(trim(job.report));
      size_t bs = name.find_last_of("\\/");
      if (bs != std::string::npos) name = name.substr(bs + 1);
      // The extra form feed goes as a small job of its own after the report, by the raw command
      // even when ctf98 is set. The name tested is that of the layout which ran, after a main
      // variant may have replaced it.
      if ((name == "DL2" || name == "DD2") && setup.ctfdl) {
        std::string ff = in_work(env, "PRINTER.TXT") + ".ff";
        xb::io::replace_file(ff, "\f");
        send_file(env.commands, false, cftwt, ff);
        xb::io::remove_file(ff);
      }
    }
    return true;
  }

  // --- The dialog.
  xb::Value kopie = xb::Value::Number(1, 0), sod = xb::Value::Number(1, 0), sdo = xb::Value::Number(9999, 0);
  double pk = 0;
  if (var_num("pocet_kopii", &pk) && pk > 0) kopie = xb::Value::Number(pk, 0);
  // Entry 0 is the report as asked for. Variants without files are left out before numbering, so a
  // row of the combo box is also an index into this list.
  std::vector<Variant> variants{{"Základní sestava", job.report, false}};
  int main_variant = -1;
  for (const Variant& v : report_variants(env, job.report, false)) {
    if (!layout_files_exist(v.layout)) continue;
    variants.push_back(v);
    if (v.main && main_variant < 0) main_variant = int(variants.size() - 1);
  }
  std::vector<ui::Printer> printers = env.printers_given ? env.printers : ui::printers();
  std::vector<std::pair<std::string, std::string>> poletisk;
  // The leading blank is part of the shown entry; the preselection below adds it too, and the
  // print button trims it off.
  for (const ui::Printer& p : printers) poletisk.push_back({" " + p.name, p.port});
  bool pr_pdf = true;
  var_bool("pr_pdf", &pr_pdf);
  // The port text "qb_exp" marks the export entry, and the print button tests it rather than the
  // caption.
  if (pr_pdf) poletisk.push_back({kExportEntry, "qb_exp"});  // the exporter is ours: always there

  ui::Form f("Tisk sestavy", 420, 200);
  f.always_on_top = true;
  f.centred = true;
  f.min_max_buttons = false;
  if (const xb::Value* ic = xb::app_vars().find("fmikona"); ic && ic->type == xb::Type::Char) f.icon_file = ic->str;
  bool several = variants.size() > 1;
  int y = 10;
  ui::Control& lt = f.add(ui::ControlKind::kLabel, "lbl_tiskarna", "Tisk na tiskárnu:", 10, y + 3, 120, 20);
  (void)lt;
  ui::Control& ct = f.add(ui::ControlKind::kComboBox, "tiskarna", "", 130, y, 270, 24);
  ct.tooltip = "Nastavit výchozí tiskárnu";
  for (auto& [n, port] : poletisk) ct.items.push_back(n);
  // The remembered printer is matched without regard to ASCII case; if it is not listed, the first
  // entry is preselected.
  int pre = 0;
  for (size_t i = 0; i < poletisk.size(); ++i)
    if (xb::ascii_upper(poletisk[i].first) == xb::ascii_upper(" " + cftwt)) {
      pre = int(i);
      break;
    }
  ct.own = xb::Value::Char(ct.items.empty() ? std::string() : ct.items[size_t(pre)]);
  y += 34;
  ui::Control& ls = f.add(ui::ControlKind::kLabel, "lbl_sestava", "Sestava:", 10, y + 3, 120, 20);
  ui::Control& cs = f.add(ui::ControlKind::kComboBox, "sestava", "", 130, y, 236, 24);
  ui::Control& ce = f.add(ui::ControlKind::kButton, "cmbEDIT", "", 372, y, 28, 24);
  ce.picture = "edit.png";
  ce.tooltip = "Editace vybrané uživatelské sestavy.";
  ce.enabled = false;
  for (const Variant& v : variants) cs.items.push_back(v.description);
  cs.own = xb::Value::Char(cs.items[0]);
  if (!several) {
    // The controls are only hidden, since the handlers look them up by name. As y stays put, the
    // rows below move up by the 34 units taken off the height.
    ls.visible = cs.visible = ce.visible = false;
    f.height -= 34;
  } else {
    y += 34;
    // A main variant starts selected, and job.report must follow it at once, as setting the box's
    // value here comes before on_change is assigned.
    if (main_variant > 0) {
      cs.own = xb::Value::Char(cs.items[size_t(main_variant)]);
      ce.enabled = true;
      job.report = variants[size_t(main_variant)].layout;
    }
  }
  if (!several) y += 0;
  ui::Control& lk = f.add(ui::ControlKind::kLabel, "lbl_kopie", "Kopie:", 10, y + 3, 60, 20);
  (void)lk;
  ui::Control& sk = f.add(ui::ControlKind::kSpinner, "kopie", "", 130, y, 70, 24);
  sk.tooltip = "Nastavit počet kopií sestavy";
  sk.spin_min = 1;
  sk.spin_max = 999;
  sk.binding = ui::Binding::To(&kopie);
  y += 34;
  f.add(ui::ControlKind::kLabel, "lbl_stranky", "Stránky od - do:", 10, y + 3, 120, 20);
  ui::Control& s1 = f.add(ui::ControlKind::kSpinner, "qq_sod", "", 130, y, 70, 24);
  f.add(ui::ControlKind::kLabel, "lbl_pomlcka", "-", 206, y + 3, 10, 20);
  ui::Control& s2 = f.add(ui::ControlKind::kSpinner, "qq_sdo", "", 220, y, 70, 24);
  for (ui::Control* s : {&s1, &s2}) {
    s->tooltip = "Nastavit první a poslední stránku pro tisk";
    s->spin_min = 1;
    s->spin_max = 9999;
  }
  s1.binding = ui::Binding::To(&sod);
  s2.binding = ui::Binding::To(&sdo);
  y += 40;
  ui::Control& bt = f.add(ui::ControlKind::kButton, "tisk", "Tisk", 130, y, 80, 28);
  bt.tooltip = "Vytisknout sestavu na tiskárně";
  ui::Control& bn = f.add(ui::ControlKind::kButton, "nahled", "Náhled", 220, y, 80, 28);
  bn.tooltip = "Zobrazit sestavu na obrazovce";
  ui::Control& bk = f.add(ui::ControlKind::kButton, "Konec", "Konec", 310, y, 80, 28);
  bk.tooltip = "Vrátit se do předcházející nabídky";
  bk.is_cancel = true;

  // From here on job.report names the chosen layout, so printing, preview and export all use it.
  // Row 0, the basic report, cannot be edited.
  cs.on_change = [&]() {
    int i = f.find("sestava")->combo_index();
    if (i < 0) i = 0;
    f.find("cmbEDIT")->enabled = i > 0;
    job.report = variants[size_t(i)].layout;
    f.refresh();
  };
  // The host's designer takes precedence. The built-in one needs the layout file to be found, and
  // the dialog gives up its place on top while it is open.
  ce.on_click = [&]() {
    int i = std::max(0, f.find("sestava")->combo_index());
    const std::string& layout = variants[size_t(i)].layout;
    if (env.designer) {
      env.designer(layout);
      return;
    }
    std::string path = find_layout(layout, job.label);
    f.always_on_top = false;
    if (!path.empty()) design_layout(u, path, "Editace tiskové sestavy - " + layout);
    f.always_on_top = true;
    f.refresh();
  };
  bk.on_click = [&]() { f.release(); };
  bt.on_click = [&]() {
    int row = f.find("tiskarna")->combo_index();
    if (row < 0 || size_t(row) >= poletisk.size()) return;
    int first = int(sod.as_double()), last = int(sdo.as_double());
    if (poletisk[size_t(row)].second == "qb_exp") {
      // A reversed range shrinks to its first page: 5 to 3 exports page 5 alone.
      if (first > last) last = first;
      export_from_dialog(env, job, xx_SOUBOR, xx_MAIL, first, last, f);
      return;
    }
    job.printer = trim(poletisk[size_t(row)].first);
    // The choice is saved before printing starts, so it is kept even if the job fails.
    remember_printer(env, job.printer);
    if (first > last) {
      last = first;
      // Writes the corrected end back to the bound value, so that the spinner shows it after the
      // refresh.
      sdo = xb::Value::Number(last, 0);
    }
    int copies = std::max(1, int(kopie.as_double()));
    RunOptions range;
    // Labels are printed whole; their page spinners are disabled in on_init.
    if (!job.label) {
      range.first_page = first;
      range.last_page = last;
    }
    if (!job.dos) {
      job.print_graphic(range, copies);
    } else if (negenerovat) {
      std::string path = in_work(env, "PRINTER.TXT");
      std::string bytes = convert_existing(slurp(path), setup.ctfcp);
      job.send_text(bytes, setup.ctf98, copies);
    } else {
      std::string utf8;
      // Jobs from the dialog carry no control codes and end in a form feed.
      if (job.render_printer_txt(range, &utf8)) job.send_text(text_job(utf8, TextForm::kDialog, false, job.report, setup), setup.ctf98, copies);
    }
    f.refresh();
  };
  bn.on_click = [&]() {
    std::string caption = "Náhled tiskové sestavy - " + job.report;
    if (!job.dos) {
      Document d;
      // The graphic preview shows the whole report, whatever page range is set.
      if (!job.render({}, &d)) return;
      // With a preview hook from the host the window's own preview is skipped; if the window
      // cannot show the pages, the PDF is opened instead.
      if (!env.preview && u.print_pages(print_pages(d, caption, job.printer, 1), true)) return;
      std::string pdf = tmp_file(".pdf");
      // Unlike the one made for printing, this PDF is not removed here, so a viewer can still read
      // it after the handler returns.
      xb::io::replace_file(pdf, to_pdf(d, job.report));
      if (env.preview) env.preview(pdf, caption);
      else u.open_address(pdf);
      return;
    }
    if (!negenerovat) {
      u.wait_window("Generuji textový soubor ... ", ui::Wait::NoWait());
      RunOptions range;
      range.first_page = int(sod.as_double());
      range.last_page = std::max(range.first_page, int(sdo.as_double()));
      std::string utf8;
      bool ok = job.render_printer_txt(range, &utf8);
      u.wait_clear();
      // Stops here after a failed run, or an older PRINTER.TXT would be shown as if it were this
      // report.
      if (!ok) return;
    }
    text_preview(env, caption);
  };
  f.on_init = [&]() {
    if (job.label) f.find("qq_sod")->enabled = f.find("qq_sdo")->enabled = false;
    bool focus = false;
    if (var_bool("tiskw_tisk", &focus) && focus) f.set_focus("tisk");
  };
  // The handlers hold references to locals of this function, so the form must not be used after it
  // returns.
  u.show_form(f);
  return true;
}

}  // namespace report
