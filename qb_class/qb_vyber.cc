/*
 * Shows a code list in a grid with buttons beside it, either to pick one item or to edit the list.
 * CodeListDialog holds the shared part: columns are added with pridejsl, spusti lays the form out
 * and runs it, and a typed code is searched for and, if missing, offered for insertion. fm_vyber
 * adds picking and qb_cis adds deleting and printing. The record source and allow_edit have to be
 * set before the columns, because pridejsl reads both. Item forms exchange data through memory
 * variables, and nVolba equal to 1 after such a form means that its values are to be saved.
 */
#include "qb_class/qb_vyber.h"

#include <algorithm>

#include "engine/ascii.h"
#include "engine/index.h"
#include "engine/session.h"
#include "platform/ui.h"
#include "qb_class/app.h"
#include "qb_class/qb_but.h"
#include "qb_class/qb_grid.h"
#include "qb_class/qbproc_util.h"

namespace qb_class {

namespace {

// A variable that is missing or not a number gives 0, which callers treat like any answer other
// than 1: nothing is saved.
double choice(const char* var) {
  const xb::Value* v = vars().find(var);
  return v && v->is_number() ? v->as_double() : 0;
}

// The blank value of a field's type.
xb::Value blank_of(const xb::Table& t, int field) {
  // The blank record is decoded the same way as a stored one, so the value has the field's own
  // type and not a general empty one.
  std::string rec = t.blank_record();
  return t.get(rec.data(), field);
}

}  // namespace

CodeListDialog::CodeListDialog(QbProc& qb, bool editor, const std::string& caption)
    : qb_(qb), editor_(editor), form_(std::make_unique<qb_form>(caption, 400, 300)) {
  qb_form& f = *form_;
  f.qb = &qb;
  f.always_on_top = true;
  f.show_tips = true;
  f.centred = false;
  if (!qb.fmikona.empty()) f.icon_file = qb.fmikona;
  grid_ = qb_grid::add(f, qb, "grid", "", 5, 5, 100, 100);
  grid_->xx_ZAKAZ_SLOUPCU = false;
  ui::Control& vh = qb_commandbutton(f, "vloz_hledej", kVlozHledej, 0, 5, 65, 26);
  vh.tooltip = "Vložit nebo vyhledat položku";
  vh.on_click = [this] { vloz_hledej(); };
  buttons_.push_back(&vh);
  kod_ = &qb_tbox(f, "kod", 0, 35, 65, 22);
  kod_->enabled = false;
  kod_->select_on_entry = true;
  kod_->binding = ui::Binding::To(&kod_value_);
  // The box accepts the entry in every case, so the operator is not held in it; kod_valid deals
  // with the outcome and moves the focus to the grid.
  kod_->on_valid = [this] {
    kod_valid();
    return true;
  };
  oprava_ = &qb_commandbutton(f, "oprava", "oprava", 0, 0, 65, 26);
  oprava_->tooltip = "Opravit položku";
  oprava_->on_click = [this] { oprava(); };
  konec_ = &qb_commandbutton(f, "konec", "konec", 0, 0, 65, 26);
  konec_->tooltip = "Ukončit zadávání";
  konec_->is_cancel = true;
  f.on_init = [this] {
    // The grid's table becomes the current one.
    if (xb::WorkArea* w = table()) current_session().select(w->number());
    form_->refresh();
  };
  // The default way to open an item form; cis_alias can replace it.
  run_form = [this](const std::string& name) { qb_.fm_zobraz(name); };
}

CodeListDialog::~CodeListDialog() = default;

xb::WorkArea* CodeListDialog::table() const { return grid_->area(); }

// Translates in the editor alone; the picking dialog shows the text as given.
std::string CodeListDialog::t(const std::string& czech) const { return editor_ ? qb_.tx(czech) : czech; }

void CodeListDialog::focus_grid() {
  grid_->reset();
  form_->set_focus("grid");
  form_->refresh();
}

void CodeListDialog::pridejsl(const Arg& field, const Arg& caption, const Arg& mask, const Arg& width) {
  GridColumn& c = grid_->add_column(field.is_text() ? field.text() : "", caption.is_text() ? caption.text() : "",
                                    width.is_number() ? int(width.number()) : 0);
  // The new column is already in the list, so a size of 1 means it is the first one. The code
  // column is thus read-only even in an editable list, and codes are entered through the code box
  // or the item form.
  c.read_only = grid_->column_list().size() == 1 ? true : !grid_->allow_edit;
  // The mask word CHECK, in either letter case, asks for a check box and not for an input mask.
  if (mask.is_text() && xb::ascii_upper(mask.text()) == "CHECK") {
    c.check_box = true;
  } else {
    if (mask.is_text()) c.input_mask = mask.text();
    if (xb::WorkArea* w = table(); w && field.is_text()) {
      int i = w->table().field_index(binding_field(field.text()));
      if (i >= 0) c.fieldtype = std::string(1, w->table().fields()[size_t(i)].type);
    }
  }
}

// Works out the layout from the column widths, then shows the form. Example: columns of 60 and 310
// make the grid 405 wide, so the editor's buttons start at 5 + 405 + 10 = 420; the code box is 75
// wide and the form 500. The picking dialog starts them at 415 and is 485 wide.
void CodeListDialog::spusti() {
  qb_form& f = *form_;
  auto& cols = grid_->column_list();
  int sum = 0;
  for (const GridColumn& c : cols) sum += c.width;
  ui::Control& g = grid_->control();
  g.width = 35 + sum;
  // When items have a form of their own, the cells are closed to typing, so changes go through
  // that form.
  if (editor_ && !cform.empty())
    for (GridColumn& c : cols) c.read_only = true;
  const int first_w = cols.empty() ? 60 : cols[0].width;
  const int left = g.left + g.width + (editor_ ? 10 : 5);
  kod_->width = first_w + (editor_ ? 15 : 10);
  kod_->input_mask = editor_ && !cols.empty() ? cols[0].input_mask : "";
  if (editor_) f.width = kod_->width > 75 ? left + kod_->width + 10 : left + 80;
  else f.width = left + 70;
  f.height = screen_height - 50;
  f.top = 10;
  // The editor is centred; the picking dialog stands 10 from the right edge, leaving the window
  // beneath in view. A form wider than the screen starts at 1, so its left side remains reachable.
  f.left = editor_ ? (screen_width - f.width) / 2 : screen_width - f.width - 10;
  if (f.width > screen_width) f.left = 1;
  if (f.height > screen_height) f.top = 1;
  g.height = f.height - (editor_ ? 21 : 11);
  int y = 5;
  for (ui::Control& c : f.controls()) {
    // Stacks the remaining controls in the form's own order, with the end button placed separately
    // below. A 26-high button at 5 puts the next control at 35. Visibility is not looked at, so a
    // hidden button keeps its gap.
    if (&c == &g || &c == konec_ || !c.parent.empty() || c.kind == ui::ControlKind::kGrid) continue;
    c.left = left;
    c.top = y;
    y += c.height + 4;
  }
  konec_->left = left;
  konec_->top = f.height - (editor_ ? 50 : 100);
  oprava_->visible = !cform.empty();
  if (editor_) {
    const int w0 = f.width, h0 = f.height;
    f.resizable = true;
    // The size worked out above becomes the smallest allowed one. It is captured by value because
    // the handler runs after these locals have changed scope.
    f.on_resize = [this, w0, h0] {
      form_->width = std::max(form_->width, w0);
      form_->height = std::max(form_->height, h0);
      grid_->control().height = form_->height - 24;
    };
  }
  grid_->reset();
  qb_.ui().show_form(f);
}

void CodeListDialog::vloz_hledej() {
  xb::WorkArea* w = table();
  if (!w) return;
  const xb::Table& tb = w->table();
  // Offers the current item's code, or at the end of the table a blank value of the code field's
  // type, so that kod_valid still knows whether it compares text or numbers.
  kod_value_ = w->eof() ? blank_of(tb, 0) : w->get(0);
  if (kod_value_.type == xb::Type::Char) kod_value_.str = trim_text(kod_value_.str);
  kod_->enabled = true;
  form_->set_focus("kod");
  form_->refresh();
}

// Searches for the typed code and makes its record current; a code that is not found can be
// inserted after a question. Each way out goes through finish, which closes the box and returns to
// the grid. An empty code ends here without a search.
void CodeListDialog::kod_valid() {
  xb::WorkArea* w = table();
  auto finish = [this] {
    kod_->enabled = false;
    focus_grid();
  };
  if (!w || kod_value_.is_empty()) return finish();
  xb::Session& s = w->session();
  const uint32_t here = w->eof() ? 0 : w->recno();
  const bool hid = s.deleted_on();
  // Deleted records are made visible so that an item deleted earlier is found and recalled, not
  // inserted a second time. The guard below puts the setting back on every return and also when an
  // error is thrown.
  s.set_deleted(false);
  struct Restore {
    xb::Session& s;
    bool on;
    ~Restore() { s.set_deleted(on); }
  } restore{s, hid};
  xb::Value code = kod_value_;
  if (code.type == xb::Type::Char) code.str = trim_text(code.str);
  const auto& cols = grid_->column_list();
  const std::string first_binding = cols.empty() ? "" : cols[0].binding;
  if (editor_ && code.type == xb::Type::Char && xb::ascii_upper(first_binding).find("EAN") != std::string::npos) {
    // In the editor, a text code in a column whose binding contains EAN is completed first, so the
    // search and a possible insertion both use the full code.
    code = xb::Value::Char(k_ean13(qb_, code.str));
    kod_value_ = code;
    qb_.ui().wait_window("Doplněno na kód EAN-13", ui::Wait::NoWait());
  }
  const xb::Table& tb = w->table();
  const int field = tb.field_index(binding_field(first_binding.empty() ? tb.fields()[0].name : first_binding));
  const int cf = field < 0 ? 0 : field;
  const xb::Field& fd = tb.fields()[size_t(cf)];
  // Text typed for a numeric field is converted before the search: "12" becomes 12. Text without a
  // leading number becomes 0.
  if (fd.type == 'N' && code.type == xb::Type::Char) code = xb::Value::Number(std::atof(code.str.c_str()), fd.dec);
  bool found = false;
  // An active order allows an index seek; without one the table is read from the top until the
  // code matches.
  if (w->order()) {
    found = xb::seek(*w, code, {}, false, true);
  } else {
    for (w->go_top(); !w->eof(); w->skip(1)) {
      xb::Value v = w->get(cf);
      if (v.type == xb::Type::Char ? trim_text(v.str) == code.str : v.as_double() == code.as_double()) {
        found = true;
        break;
      }
    }
  }
  if (!found) {
    std::string shown = code.type == xb::Type::Char ? code.str
                                                    : ui::value_text(code, cols.empty() ? "" : cols[0].input_mask);
    if (qb_.jistota("Vložit položku s označením " + trim_text(shown), true)) {
      // spusti shows this button exactly when cform is set, so its visibility tells whether items
      // have their own form.
      if (oprava_->visible) {
        // The new code gets its row when its form is saved.
        scatter(*w, true);
        // Set after scatter, which fills the variables named after the fields and would otherwise
        // overwrite the code.
        vars().set(fd.name, code);
        vars().set("nVolba", xb::Value::Number(2, 0));
        run_form(cform);
        // nVolba starts at 2, so a form that is left without saving adds no record, and the list
        // goes back to the item it stood on.
        if (choice("nVolba") == 1) {
          w->append_blank();
          gather(*w);
        } else if (here >= 1 && here <= w->table().record_count()) {
          w->go(here);
        }
      } else {
        w->append_blank();
        w->replace(cf, code);
      }
    } else if (here >= 1 && here <= w->table().record_count()) {
      // The search has moved the area, so a refused insertion returns to the former record; if
      // there was none, the area is put at its end.
      w->go(here);
    } else {
      w->set_eof();
    }
  } else {
    if (editor_) qb_.oznam("Našel jsem.");
    if (w->deleted()) {
      if (qb_.rlock(w->alias())) {
        // The recall needs the record lock. If it is refused, the item stays deleted and the lock
        // notice tells the operator.
        w->recall();
        w->table().unlock_record(w->recno());
      }
    }
  }
  finish();
}

// The record stays locked for as long as the item form is open, so nobody else can change it
// between scatter and gather. An error in the form releases the lock before it goes on.
void CodeListDialog::oprava() {
  xb::WorkArea* w = table();
  if (!w || w->eof()) {
    qb_.oznam(t("Není co opravovat !"));
  } else if (qb_.rlock(w->alias())) {
    try {
      vars().set("nVolba", xb::Value::Number(2, 0));
      scatter(*w);
      run_form(cform);
      if (choice("nVolba") == 1) gather(*w);
    } catch (...) {
      w->table().unlock_record(w->recno());
      throw;
    }
    w->table().unlock_record(w->recno());
  }
  focus_grid();
}

// --- fm_vyber ---

fm_vyber::fm_vyber(QbProc& qb) : CodeListDialog(qb, false, kCaption) {
  ui::Control& vb = qb_commandbutton(*form_, "vyber", "VYBER", 0, 0, 65, 26);
  vb.tooltip = "Vybrat zvolenou položku.";
  vb.is_default = true;
  vb.on_click = [this] { vyber(); };
  konec_->on_click = [this] {
    picked_ = false;
    form_->release();
  };
  // The form closes through its buttons, Enter or a double click, so picked_ is always set by one
  // of the two ways out.
  form_->on_close_box = [] { return false; };  // no close box
  form_->vyber = [this] { vyber(); };
  ui::Control& g = grid_->control();
  // Enter is reported as handled, so it picks the row and does not also act as a grid key.
  g.on_key = [this](int key) {
    if (key != ui::kKeyEnter) return false;
    vyber();
    return true;
  };
  g.on_dbl_click = [this] { vyber(); };
}

// Just notes the choice. The area stays on the chosen row, and the calling function reads the code
// from there after spusti returns.
void fm_vyber::vyber() {
  picked_ = true;
  form_->release();
}

// --- qb_cis ---

qb_cis::qb_cis(QbProc& qb) : CodeListDialog(qb, true, kCaption) {
  ui::Control& vm = qb_commandbutton(*form_, "vymaz", "vymaž", 0, 0, 65, 26);
  vm.tooltip = "Vymazat položku";
  vm.on_click = [this] { vymaz(); };
  ui::Control& op = qb_commandbutton(*form_, "opis", "opis", 0, 0, 65, 26);
  op.tooltip = "Opsat číselník";
  op.on_click = [this] { opis(); };
  // Buttons in their order on the right: vlož/hledej, code box, vymaž, opis, oprava.
  auto& cs = form_->controls();
  (void)cs;
  konec_->on_click = [this] { form_->release(); };
  ctisk = [this] {
    if (qb_.tiskw) qb_.tiskw(grid_->record_source());
  };
  // Replaces the handler set by the base class, so the selection of the grid's table is repeated
  // here; the translation of the form's texts is added.
  form_->on_init = [this] {
    if (xb::WorkArea* w = table()) current_session().select(w->number());
    qb_.preklad(*form_);
    form_->refresh();
  };
}

void qb_cis::vymaz() {
  xb::WorkArea* w = table();
  if (!w || w->eof()) {
    qb_.oznam("Není co mazat !");
  } else if (qb_.jistota("Vymazat aktuální položku ?", false) && qb_.rlock(w->alias())) {
    w->delete_record();
    w->table().unlock_record(w->recno());
  }
  focus_grid();
}

// Printing may select another area or move the record, so both are noted before and restored
// after. The form gives up its place on top meanwhile, so that it does not cover the windows of
// the print.
void qb_cis::opis() {
  xb::Session& s = current_session();
  const int area = s.current_number();
  const uint32_t rec = s.current().used() && !s.current().eof() ? s.current().recno() : 0;
  form_->always_on_top = false;
  form_->refresh();
  if (ctisk) ctisk();
  s.select(area);
  xb::WorkArea& w = s.current();
  if (w.used() && rec >= 1 && rec <= w.table().record_count()) w.go(rec);
  form_->always_on_top = true;
  focus_grid();
}

// --- vyber ---

namespace {

// The columns vyber and the toolbox's editor show: the code and the first
// text field after it.
void code_columns(CodeListDialog& d, const xb::Table& t) {
  const auto& fs = t.fields();
  if (fs.empty()) return;
  const xb::Field& f0 = fs[0];
  if (f0.type == 'C') d.pridejsl(f0.name, "Ozn.", std::string(size_t(f0.len), 'X'), 10 * f0.len + 10);
  else if (f0.type == 'N') {
    std::string m(size_t(f0.len), '9');
    if (f0.dec > 0) m += "." + std::string(size_t(f0.dec), '9');
    d.pridejsl(f0.name, "Ozn.", m, 10 * (f0.len + f0.dec) + 10);
  }
  // The search stops at the first text field, so a table without a second one shows just what was
  // added for the code.
  for (size_t i = 1; i < fs.size(); ++i)
    if (fs[i].type == 'C') {
      d.pridejsl(fs[i].name, "Popis", std::string(size_t(fs[i].len), 'X'), 10 * fs[i].len + 10);
      break;
    }
}

}  // namespace

xb::Value vyber(QbProc& qb, const Arg& alias) {
  // The session switch comes before current_session(), so the alias is looked up in the session
  // that becomes current.
  if (qb.datses > 1) qb.nastavds(qb.datses);
  if (!alias.is_text()) {
    qb.oznam("QB.VYBER - Vstupní parametr není string.");
    return xb::Value::Logical(false);
  }
  xb::Session& s = current_session();
  xb::WorkArea* w = s.find(alias.text());
  if (!w || !w->used()) {
    qb.oznam("QB.VYBER - Alias: " + alias.text() + " není otevřeno.");
    return xb::Value::Logical(false);
  }
  const std::string before = s.current().used() ? s.current().alias() : "";
  s.select(w->number());
  xb::Value result = xb::Value::Logical(false);
  {
    fm_vyber d(qb);
    d.grid().set_record_source(w->alias());
    code_columns(d, w->table());
    d.spusti();
    // Read while the area still stands on the picked row. Leaving without a pick, or picking in an
    // empty list, returns the logical false set above, so callers have to test the type.
    if (d.picked() && !w->eof()) result = w->get(0);
  }
  if (!before.empty())
    if (xb::WorkArea* b = s.find(before); b && b->used()) s.select(b->number());
  return result;
}

void cis_alias(QbProc& qb, const std::string& alias, const std::string& cform,
               std::function<void(const std::string&)> run_form) {
  xb::WorkArea* w = current_session().find(alias);
  if (!w || !w->used()) return;
  qb_cis d(qb);
  d.grid().set_record_source(w->alias());
  // Has to precede code_columns, which fixes each column's read-only state from it. With an item
  // form the cells are not edited directly.
  d.grid().allow_edit = cform.empty();
  d.cform = cform;
  if (run_form) d.run_form = std::move(run_form);
  code_columns(d, w->table());
  d.spusti();
}

xb::Value QbProc::vyber(const Arg& alias) { return qb_class::vyber(*this, alias); }

}  // namespace qb_class
