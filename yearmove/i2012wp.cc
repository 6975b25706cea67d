/*
 * Builds the transfer options form in code and runs it modally. The constructor lays out the
 * controls once and binds the input controls to application variables, so the entries need no
 * copying when the dialog ends. show() presets volba, the buttons overwrite it through finish(),
 * and its value on closing is the dialog's result. The handlers capture the object itself, so it
 * must stay in place while the form is in use.
 */
#include "yearmove/i2012wp.h"

#include "engine/memvars.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_class.h"
#include "qb_class/qb_proc.h"
#include "yearmove/steps.h"

namespace ym {

namespace {

constexpr int kWidth = 620;
constexpr int kHeight = 580;

// One folder picker: the control's name, its label and the variable that receives the folder.
// build() addresses rows 0 and 5 by index, so a row inserted or moved must be matched there.
struct PickerRow {
  const char* name;
  const char* caption;
  const char* var;
};

// The new year's folders, top to bottom.
constexpr PickerRow kPickers[] = {
    {"gdCis", "Data:", "ccfCIS"},
    {"gdExp", "Exporty:", "ccfEXP"},
    {"gdImp", "Importy:", "ccfIMP"},
    {"gdZal", "Zálohy:", "ccfZAL"},
    {"gdExe", "EXE soubor:", "ccfEXE"},
    {"gdNas", "Uživatelé,...:", "ccfNAS"},
    {"gdDef", "Prázdná data:", "ccfDEF"},
    {"gdRep", "Uživ.sestavy:", "ccfREP"},
};

}  // namespace

I2012wp::I2012wp(qb_class::QbProc& qb, xb::VarRegistry& vars)
    : qb_(qb), vars_(vars), form_(kCaption, kWidth, kHeight) {
  build();
}

void I2012wp::build() {
  using namespace qb_class;
  ui::Form& f = form_;
  f.centred = true;
  f.always_on_top = true;
  f.min_max_buttons = false;
  // Clearing on opening makes a form shown again start without the folders remembered from its
  // last use.
  f.on_init = [this] {
    posl_dir.clear();
    posl_dir2.clear();
  };
  f.on_close_box = [this] {
    vars_.set("volba", xb::Value::Number(2, 0));
    return true;
  };
  const xb::Value no_text = xb::Value::Char("");
  const xb::Value no = xb::Value::Logical(false);
  const xb::Value zero = xb::Value::Number(0, 0);

  // What to transfer.
  qb_label(f, "lblPrevest", "Převést:", 10, 10, 80, 20);
  // The steps' switches side by side, those below one a line.
  int left = 20, below = 56;
  // The first pass sets the side-by-side switches at x 20, 140, 260 and so on; the second stacks
  // the remaining ones from y 56 in steps of 24. Steps without a box get no control.
  for (bool line_below : {false, true})
    for (const Step& s : steps()) {
      if (!s.box || s.box_below != line_below) continue;
      ui::Control& box = line_below ? qb_checkbox(f, s.box, s.caption, 20, below, 300, 20)
                                    : qb_checkbox(f, s.box, s.caption, left, 32, 110, 20);
      box.binding = var_binding(vars_, s.flag, no);
      (line_below ? below : left) += line_below ? 24 : 120;
    }

  // The previous year's folders, chosen by double-click.
  qb_label(f, "lblStary", "Složky starého roku (vyber dvojklikem):", 10, 90, 400, 20);
  qb_label(f, "lblDirSUz", "Uživatelé (DATA_NAST):", 20, 116, 180, 20);
  ui::Control& uz = qb_tbox(f, "txtDirSUz", 210, 114, 390, 22);
  uz.binding = var_binding(vars_, "dir_s_uz", no_text);
  // The flag marks the settings folder, whose choice is remembered in posl_dir and gives the data
  // folder's choice below its starting point.
  uz.on_dbl_click = [this] { choose_old("dir_s_uz", true); };
  qb_label(f, "lblDirS", "Data (DATA firmy):", 20, 142, 180, 20);
  ui::Control& data = qb_tbox(f, "txtDirS", 210, 140, 390, 22);
  data.binding = var_binding(vars_, "dir_s", no_text);
  data.on_dbl_click = [this] { choose_old("dir_s", false); };

  // Periods, year/month; Tab passes them by.
  qb_label(f, "lblUobdobi", "Poslední období uzavíraného roku:", 10, 178, 250, 20);
  ui::Control& uo = qb_tbox(f, "txtUobdobi", 270, 176, 80, 22);
  uo.binding = var_binding(vars_, "uobdobi", zero);
  uo.input_mask = "9999/99";
  uo.tab_stop = false;
  qb_label(f, "lblNobdobi", "První období nového roku:", 10, 204, 250, 20);
  ui::Control& no_ = qb_tbox(f, "txtNobdobi", 270, 202, 80, 22);
  no_.binding = var_binding(vars_, "nobdobi", zero);
  no_.input_mask = "9999/99";
  no_.tab_stop = false;

  // The new year's folders, chosen with the button.
  qb_label(f, "lblNovy", "Složky nového roku (vyber tlačítkem):", 10, 240, 400, 20);
  int top = 264;
  // Eight rows of 28 take top from 264 to 488. The controls after the loop are placed relative to
  // top, so another row pushes them down and kHeight has to leave room: the buttons now end at 560
  // of 580.
  for (const PickerRow& r : kPickers) {
    // The reference is used only within this pass, because the next emplace_back may move the
    // vector's elements.
    qb_getdir& p = pickers_.emplace_back(f, qb_, r.name, 20, top, 580, 24, r.caption);
    p.control().binding = var_binding(vars_, r.var, no_text);
    top += 28;
  }
  // The lambda reads posl_dir2 when it is called, not now, so a folder picked later in gdNas
  // becomes the start for both gdCis and gdNas.
  auto start_dir2 = [this] { return posl_dir2; };
  pickers_[0].set_start(start_dir2);
  pickers_[5].set_start(start_dir2);
  pickers_[5].set_on_pick([this](const std::string& chosen) { posl_dir2 = chosen; });

  // The variant of the companies table.
  qb_label(f, "lblCfi", "Číslo varianty nastavení cest u multiverze - soubor FIRMY:", 10, top + 6, 420, 20);
  ui::Control& cfi = qb_tbox(f, "txtCfi", 440, top + 4, 30, 22);
  cfi.binding = var_binding(vars_, "ccfcfi", zero);
  cfi.input_mask = "9";
  cfi.max_length = 1;  // one digit, as the mask's one slot

  ui::Control& ok = qb_commandbutton(f, "cmdPrevest", "Převést", 400, top + 44, 95, 28);
  // No default role: Enter in a box does not start the transfer.
  ok.on_click = [this] { finish(1); };
  qb_commandbutton(f, "cmdKonec", "Konec", 505, top + 44, 95, 28).on_click = [this] { finish(2); };
}

// Only the data folder's choice starts from posl_dir; the settings choice passes an empty start.
// The answer goes to the variable as folder text, and only a settings choice updates posl_dir.
void I2012wp::choose_old(const std::string& var, bool settings) {
  std::string start;
  if (!settings && !posl_dir.empty()) start = qb_.work_file(posl_dir);
  std::string caption = "Zvolte složku roku " + vars_.get_str("s_rok", "2014");
  std::string chosen = qb_class::folder_text(qb_.ui().pick_folder("VYBER", caption, start));
  vars_.set(var, xb::Value::Char(chosen));
  if (settings) posl_dir = chosen;
}

// volba is set before the form is released, because show() reads it once the form is gone.
void I2012wp::finish(int volba) {
  vars_.set("volba", xb::Value::Number(volba, 0));
  form_.release();
}

int I2012wp::show() {
  qb_class::ProgramUnit unit("I2012WP");
  // Starting from 2 means that any way of closing other than finish(1) counts as leaving without a
  // transfer.
  vars_.set("volba", xb::Value::Number(2, 0));
  qb_.ui().show_form(form_);
  return int(vars_.get_num("volba", 2));
}

int i2012wp(Run& run) {
  // A new dialog is made for each call, so the remembered folders do not carry over from one run
  // to the next.
  I2012wp dialog(run.qb, run.vars);
  return dialog.show();
}

}  // namespace ym
