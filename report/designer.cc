/*
 * Edits a report layout in memory and shows the edits in a modal form. Objects sit in one flat
 * vector, and each band keeps a list of indices into it while the object keeps its band's number,
 * so add, remove and move_to_band must change both sides together. The form's handlers read the
 * selected row, call the Designer, then rebuild the list and controls from the layout where
 * needed. Edits reach the disk only through save, which the dirty flag prompts for on closing.
 */
#include "report/designer.h"

#include <algorithm>
#include <cmath>

#include "engine/error.h"
#include "engine/expr.h"
#include "platform/form.h"
#include "platform/ui.h"

namespace report {

namespace {

const char* band_name(int kind) {
  switch (kind) {
    case kTitle: return "Titulek";
    case kPageHeader: return "Záhlaví stránky";
    case kColumnHeader: return "Záhlaví sloupce";
    case kGroupHeader: return "Záhlaví skupiny";
    case kDetail: return "Detail";
    case kGroupFooter: return "Zápatí skupiny";
    case kColumnFooter: return "Zápatí sloupce";
    case kPageFooter: return "Zápatí stránky";
    case kSummary: return "Souhrn";
    default: return "?";
  }
}

const char* kind_name(int type) {
  switch (type) {
    case kObjLabel: return "Popisek";
    case kObjField: return "Pole";
    case kObjLine: return "Čára";
    case kObjBox: return "Rámeček";
    case kObjPicture: return "Obrázek";
    default: return "?";
  }
}

// Rounds to a tenth of a millimetre, which matches the one decimal of the spinners; one inch of
// units gives 25.4.
double mm(double units) { return std::round(units * 25.4 / kUnitsPerInch * 10) / 10; }
double units(double millimetres) { return millimetres * kUnitsPerInch / 25.4; }

}  // namespace

Designer Designer::open(const std::string& path) { return Designer(read_layout(path), path); }

int Designer::add(int type, int band) {
  // A band out of range, such as the -1 the form passes when nothing is selected, falls back to
  // the detail band, or to band 0 when the lookup gives a negative result.
  if (band < 0 || size_t(band) >= l_.bands.size()) band = std::max(0, l_.band(kDetail));
  // A layout without bands gets a detail band first, so the index used below exists.
  if (l_.bands.empty()) {
    Band b;
    b.kind = kDetail;
    b.height = kUnitsPerInch / 6;
    l_.bands.push_back(b);
    band = 0;
  }
  Object o;
  o.type = type;
  o.band = band;
  o.width = kUnitsPerInch;
  // A line starts flat, with height 0; the other types start a sixth of an inch high.
  o.height = type == kObjLine ? 0 : kUnitsPerInch / 6;
  o.expr = type == kObjLabel ? "Text" : type == kObjField ? "\"\"" : "";
  l_.objects.push_back(o);
  int i = int(l_.objects.size() - 1);
  l_.bands[size_t(band)].objects.push_back(i);
  dirty_ = true;
  return i;
}

// Erasing shifts every later object down by one, so the bands' index lists are renumbered to
// match. Removing object 2 turns a band's list {1, 2, 3} into {1, 2}: the 2 is dropped and the 3
// becomes 2. Indices held by callers from before the call are stale afterwards.
void Designer::remove(int index) {
  if (index < 0 || size_t(index) >= l_.objects.size()) return;
  l_.objects.erase(l_.objects.begin() + index);
  for (Band& b : l_.bands) {
    std::vector<int> keep;
    for (int o : b.objects)
      if (o != index) keep.push_back(o > index ? o - 1 : o);
    b.objects = keep;
  }
  dirty_ = true;
}

bool Designer::set_text(int index, const std::string& text, std::string* why) {
  if (index < 0 || size_t(index) >= l_.objects.size()) return false;
  Object& o = l_.objects[size_t(index)];
  // Only fields are parsed as expressions; a label takes whatever text it is given. The check
  // stands before the assignment, so a refused text leaves the object and dirty_ untouched.
  if (o.type == kObjField && !xb::Expr::valid(text, why)) return false;
  o.expr = text;
  dirty_ = true;
  return true;
}

void Designer::place(int index, double left, double top, double width, double height) {
  if (index < 0 || size_t(index) >= l_.objects.size()) return;
  Object& o = l_.objects[size_t(index)];
  // Left is settled first because the width limit depends on it: on a page 8000 wide, left 6000
  // and width 3000 give a width of 2000. Top and height have no upper limit, since the band
  // stretches instead.
  o.left = std::clamp(left, 0.0, l_.page_width);
  o.top = std::max(0.0, top);
  o.width = std::clamp(width, 0.0, l_.page_width - o.left);
  o.height = std::max(0.0, height);
  // The band grows to hold what was put lower in it.
  if (o.band >= 0) {
    Band& b = l_.bands[size_t(o.band)];
    // The band only grows here; moving an object back up does not shrink it.
    b.height = std::max(b.height, o.top + o.height);
  }
  dirty_ = true;
}

void Designer::move_to_band(int index, int band) {
  if (index < 0 || size_t(index) >= l_.objects.size() || band < 0 || size_t(band) >= l_.bands.size()) return;
  Object& o = l_.objects[size_t(index)];
  if (o.band == band) return;
  auto& from = l_.bands[size_t(o.band)].objects;
  // Only the band lists change; the object keeps its place in l_.objects, so its index stays
  // valid. It goes to the end of the new band's list.
  from.erase(std::remove(from.begin(), from.end(), index), from.end());
  l_.bands[size_t(band)].objects.push_back(index);
  o.band = band;
  dirty_ = true;
}

// The index is not checked, so the caller must pass an existing object.
std::string Designer::describe(int index) const {
  const Object& o = l_.objects[size_t(index)];
  std::string s = std::string(o.band >= 0 ? band_name(l_.bands[size_t(o.band)].kind) : "?") + ": " + kind_name(o.type);
  if (!o.expr.empty()) s += " " + o.expr;
  return s;
}

void Designer::save() {
  // If the write throws, dirty_ stays set and the changes still count as unsaved.
  write_layout(path_, l_);
  dirty_ = false;
}

bool design_layout(ui::Ui& u, const std::string& path, const std::string& caption) {
  // A failed read still has to yield a Designer, so the error path returns one with an empty path,
  // which the test below takes as the sign to give up.
  Designer d = [&]() {
    try {
      return Designer::open(path);
    } catch (const xb::Error& e) {
      u.message_box(e.what(), ui::kIconStop, "Chyba");
      return Designer(Layout(), {});
    }
  }();
  if (d.path().empty()) return false;
  ui::Form f(caption, 760, 520);
  f.resizable = true;
  f.min_max_buttons = true;
  // The handlers below keep references to these controls while more are added, so the form must
  // not move its controls in memory.
  ui::Control& list = f.add(ui::ControlKind::kListBox, "objekty", "", 10, 10, 460, 500);
  ui::Control& band = f.add(ui::ControlKind::kComboBox, "pruh", "", 560, 10, 190, 24);
  f.add(ui::ControlKind::kLabel, "lbl_pruh", "Pruh:", 480, 13, 80, 20);
  for (const Band& b : d.layout().bands) band.items.push_back(band_name(b.kind));
  f.add(ui::ControlKind::kLabel, "lbl_vyraz", "Text / výraz:", 480, 43, 80, 20);
  ui::Control& text = f.add(ui::ControlKind::kTextBox, "vyraz", "", 560, 40, 190, 24);
  const char* names[4] = {"vlevo", "nahore", "sirka", "vyska"};
  const char* labels[4] = {"Vlevo (mm):", "Nahoře (mm):", "Šířka (mm):", "Výška (mm):"};
  ui::Control* geo[4];
  for (int k = 0; k < 4; ++k) {
    f.add(ui::ControlKind::kLabel, std::string("lbl_") + names[k], labels[k], 480, 73 + 30 * k, 80, 20);
    geo[k] = &f.add(ui::ControlKind::kSpinner, names[k], "", 560, 70 + 30 * k, 90, 24);
    geo[k]->spin_min = 0;
    geo[k]->spin_max = 2000;
    geo[k]->spin_step = 1;
    geo[k]->own = xb::Value::Number(0, 1);
  }
  // The list's value counts from 1 and is 0 when empty; taking 1 off gives the object's index, or
  // -1 for no selection.
  auto current = [&]() { return int(list.value().as_double()) - 1; };
  // Takes an index from 0 and clamps it to the rows there are: with 3 rows, select 5 picks row 3
  // and select -1 picks row 1.
  auto fill_list = [&](int select) {
    list.items.clear();
    for (size_t i = 0; i < d.layout().objects.size(); ++i) list.items.push_back(d.describe(int(i)));
    list.own = xb::Value::Number(list.items.empty() ? 0 : std::clamp(select + 1, 1, int(list.items.size())), 0);
  };
  auto load = [&]() {
    int i = current();
    bool any = i >= 0 && size_t(i) < d.layout().objects.size();
    for (ui::Control* c : {&band, &text, geo[0], geo[1], geo[2], geo[3]}) c->enabled = any;
    if (!any) return;
    const Object& o = d.layout().objects[size_t(i)];
    band.own = xb::Value::Char(band.items[size_t(o.band)]);
    text.own = xb::Value::Char(o.expr);
    // Has to follow the loop that enables all the controls, as it turns the text box off again for
    // objects other than labels and fields.
    text.enabled = o.type == kObjLabel || o.type == kObjField;
    double v[4] = {o.left, o.top, o.width, o.height};
    for (int k = 0; k < 4; ++k) geo[k]->own = xb::Value::Number(mm(v[k]), 1);
  };
  // Sends all four values whichever spinner changed; with nothing selected the index is -1 and
  // place ignores it.
  auto apply_geo = [&]() {
    int i = current();
    d.place(i, units(geo[0]->value().as_double()), units(geo[1]->value().as_double()),
            units(geo[2]->value().as_double()), units(geo[3]->value().as_double()));
  };
  list.on_change = [&]() {
    load();
    f.refresh();
  };
  band.on_change = [&]() {
    d.move_to_band(current(), band.combo_index());
    int i = current();
    fill_list(i);
    f.refresh();
  };
  text.on_valid = [&]() {
    std::string why;
    int i = current();
    // Without this, set_text would refuse index -1 and the operator would see an error with no
    // object to correct.
    if (i < 0) return true;
    if (!d.set_text(i, text.value().str, &why)) {
      u.message_box("Chybný výraz: " + why, ui::kIconExclamation, "Upozornění ... ");
      return false;
    }
    fill_list(i);
    f.refresh();
    return true;
  };
  for (ui::Control* g : geo) g->on_change = [&]() { apply_geo(); };
  auto button = [&](const char* name, const char* caption, int left, int top) -> ui::Control& {
    return f.add(ui::ControlKind::kButton, name, caption, left, top, 86, 26);
  };
  struct Add {
    const char* name;
    const char* caption;
    int type;
  };
  const Add adds[] = {{"pridej_popisek", "Popisek", kObjLabel}, {"pridej_pole", "Pole", kObjField},
                      {"pridej_caru", "Čára", kObjLine}, {"pridej_ramecek", "Rámeček", kObjBox}};
  int k = 0;
  for (const Add& a : adds) {
    // The handler outlives this pass of the loop, so the type is copied into it rather than
    // captured by reference.
    int type = a.type;
    // Two buttons to a row: k = 3 lands at left 576, top 232.
    button(a.name, a.caption, 480 + (k % 2) * 96, 200 + (k / 2) * 32).on_click = [&, type]() {
      // A new object joins the band of the selected one; -1 leaves the choice to add.
      int b = current() >= 0 ? d.layout().objects[size_t(current())].band : -1;
      int i = d.add(type, b);
      fill_list(i);
      load();
      f.refresh();
    };
    ++k;
  }
  button("smazat", "Smazat", 480, 270).on_click = [&]() {
    int i = current();
    d.remove(i);
    // Selects the row above the deleted one, or the first row when the top one went.
    fill_list(std::max(0, i - 1));
    load();
    f.refresh();
  };
  button("ulozit", "Uložit", 480, 480).on_click = [&]() {
    try {
      d.save();
    } catch (const xb::Error& e) {
      u.message_box(e.what(), ui::kIconStop, "Chyba");
    }
  };
  ui::Control& konec = button("konec", "Konec", 576, 480);
  konec.is_cancel = true;
  konec.on_click = [&]() {
    if (d.dirty() &&
        u.message_box("Uložit změny sestavy ?", ui::kBoxYesNo | ui::kIconQuestion, "Upozornění ... ") == ui::kYes)
      d.save();
    f.release();
  };
  fill_list(0);
  load();
  // The handlers refer to locals of this function, so the form must be finished with by the time
  // this call returns.
  u.show_form(f);
  return true;
}

}  // namespace report
