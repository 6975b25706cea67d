// The form view: widgets built from a Form description at the controls'
// positions. Every action of the operator goes to the Form's view-side
// methods; after each, the widgets are read again from the controls.
#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QToolButton>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "platform/qt/qt_views.h"

namespace ui::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

class FormDialog : public QDialog, public FormView {
 public:
  FormDialog(Form& form, QWidget* parent) : QDialog(parent), form_(form) {
    setWindowTitle(q(form.caption));
    Qt::WindowFlags f = Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint | Qt::WindowSystemMenuHint;
    if (form.min_max_buttons) f |= Qt::WindowMinMaxButtonsHint;
    if (form.always_on_top) f |= Qt::WindowStaysOnTopHint;
    setWindowFlags(f);
    if (!form.icon_file.empty()) setWindowIcon(QIcon(q(form.icon_file)));
    setModal(true);
    setFixedSize(std::max(form.width, 50), std::max(form.height, 30));
    for (Control& c : form.controls()) build(c);
  }

  // --- FormView ---
  void refresh() override {
    if (syncing_) return;
    syncing_ = true;
    for (auto& [c, w] : widgets_) sync(*c, w);
    syncing_ = false;
  }
  void set_focus(const std::string& name) override {
    Control* c = form_.find(name);
    if (!c) return;
    auto it = widgets_.find(c);
    if (it == widgets_.end()) return;
    QPointer<QWidget> w = it->second.edit ? it->second.edit : it->second.main;
    QTimer::singleShot(0, this, [w] {
      if (w) w->setFocus(Qt::OtherFocusReason);
    });
  }
  void close() override {
    closing_ = true;
    done(QDialog::Accepted);
  }

  void run() {
    form_.begin(this);
    refresh();
    if (form_.released()) return;
    std::string f = form_.take_focus_request();
    if (!f.empty()) set_focus(f);
    exec();
  }

 protected:
  void reject() override {  // Escape
    if (Control* b = form_.cancel_button()) act(*b, [&] { form_.click(*b); });
    else close_box();
  }
  void closeEvent(QCloseEvent* e) override {
    if (closing_ || form_.released()) {
      e->accept();
      return;
    }
    e->ignore();
    close_box();
  }

  bool eventFilter(QObject* o, QEvent* e) override {
    auto it = by_widget_.find(o);
    if (it != by_widget_.end() && !syncing_) {
      Control& c = *it->second;
      switch (e->type()) {
        case QEvent::FocusIn:
          if (!form_.released() && !form_.enter(c)) {
            QTimer::singleShot(0, this, [this] { focusNextChild(); });
          } else if (c.select_on_entry) {
            if (auto* le = qobject_cast<QLineEdit*>(o)) QTimer::singleShot(0, le, [le] { le->selectAll(); });
          }
          break;
        case QEvent::FocusOut:
          commit(c);
          break;
        case QEvent::MouseButtonDblClick:
          act(c, [&] { form_.dbl_click(c); });
          return true;
        case QEvent::KeyPress: {
          auto* k = static_cast<QKeyEvent*>(e);
          // A check box ignores Enter (it moves on without toggling).
          if (c.kind == ControlKind::kCheckBox && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter)) {
            focusNextChild();
            return true;
          }
          break;
        }
        default: break;
      }
    }
    return QDialog::eventFilter(o, e);
  }

 private:
  struct Widgets {
    QWidget* main = nullptr;   // the control's widget (container of a path)
    QWidget* edit = nullptr;   // the widget that takes the value
    QLabel* label = nullptr;   // a path's label
    QToolButton* button = nullptr;  // a path's "..."
  };

  void close_box() {
    act_plain([&] { form_.close_box(); });
  }

  // Runs an action of the operator, then shows the new state.
  template <class F>
  void act(Control& c, F f) {
    (void)c;
    act_plain(f);
  }
  template <class F>
  void act_plain(F f) {
    if (form_.released()) return;
    f();
    after();
  }
  void after() {
    if (form_.released()) {
      if (!closing_) close();
      return;
    }
    refresh();
    std::string focus = form_.take_focus_request();
    if (!focus.empty()) set_focus(focus);
  }

  // Writes what the operator typed into c and runs its valid; false when
  // the value is refused (focus goes back).
  bool commit(Control& c) {
    if (syncing_ || form_.released()) return true;
    auto it = widgets_.find(&c);
    if (it == widgets_.end() || !it->second.edit) return true;
    QWidget* w = it->second.edit;
    if (auto* sp = qobject_cast<QDoubleSpinBox*>(w)) {
      xb::Value v = xb::Value::Number(sp->value(), sp->decimals() > 0 ? sp->decimals() : -1);
      v.width = c.value().width;
      form_.edit_value(c, v);
    } else {
      QString typed;
      if (auto* le = qobject_cast<QLineEdit*>(w)) typed = le->text();
      else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) typed = pe->toPlainText();
      else typed = q(c.text());
      std::string text = typed.toStdString();
      if (text != c.text()) form_.edit_text(c, text);
    }
    bool ok = form_.leave(c);
    if (!ok && !form_.released()) {
      QPointer<QWidget> back = w;
      QTimer::singleShot(0, this, [back] {
        if (back) back->setFocus(Qt::OtherFocusReason);
      });
    }
    after();
    return ok;
  }

  // Commits the editor that has the focus before a button acts (Enter on
  // the default button does not move the focus).
  bool commit_focused() {
    QWidget* f = QApplication::focusWidget();
    auto it = by_widget_.find(f);
    if (it == by_widget_.end()) return true;
    return commit(*it->second);
  }

  void watch(QWidget* w, Control& c) {
    by_widget_[w] = &c;
    w->installEventFilter(this);
  }

  void build(Control& c) {
    Widgets ws;
    QRect r(c.left, c.top, std::max(c.width, 1), std::max(c.height, 1));
    switch (c.kind) {
      case ControlKind::kLabel: {
        auto* l = new QLabel(q(c.caption), this);
        l->setWordWrap(c.height > 2 * fontMetrics().height());
        ws.main = l;
        break;
      }
      case ControlKind::kTextBox: {
        auto* e = new QLineEdit(this);
        if (c.password) e->setEchoMode(QLineEdit::Password);
        int max = c.max_length > 0 ? c.max_length : int(c.input_mask.size());
        if (max > 0) e->setMaxLength(max);
        ws.main = ws.edit = e;
        watch(e, c);
        break;
      }
      case ControlKind::kEditBox: {
        auto* e = new QPlainTextEdit(this);
        ws.main = ws.edit = e;
        watch(e, c);
        break;
      }
      case ControlKind::kCheckBox: {
        auto* b = new QCheckBox(q(c.caption), this);
        connect(b, &QCheckBox::clicked, this, [this, &c] {
          if (!commit_focused()) return;
          act(c, [&] { form_.toggle(c); });
          refresh();
        });
        ws.main = b;
        watch(b, c);
        break;
      }
      case ControlKind::kComboBox: {
        auto* b = new QComboBox(this);
        b->setEditable(false);
        for (const std::string& it : c.items) b->addItem(q(it));
        connect(b, &QComboBox::activated, this, [this, &c](int i) { act(c, [&] { form_.choose(c, i); }); });
        ws.main = b;
        watch(b, c);
        break;
      }
      case ControlKind::kButton: {
        auto* b = new QPushButton(q(c.caption), this);
        b->setAutoDefault(false);
        b->setDefault(c.is_default);
        connect(b, &QPushButton::clicked, this, [this, &c] {
          if (!commit_focused()) return;
          act(c, [&] { form_.click(c); });
        });
        ws.main = b;
        break;
      }
      case ControlKind::kPath: {
        auto* box = new QWidget(this);
        auto* lay = new QHBoxLayout(box);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(4);
        if (!c.caption.empty()) {
          ws.label = new QLabel(q(c.caption), box);
          ws.label->setFixedWidth(std::min(130, c.width / 3));
          lay->addWidget(ws.label);
        }
        auto* e = new QLineEdit(box);
        e->setObjectName(q(c.name));
        lay->addWidget(e, 1);
        ws.button = new QToolButton(box);
        ws.button->setText(q(c.button_caption));
        ws.button->setObjectName(q(c.name + "_btn"));
        ws.button->setFocusPolicy(Qt::NoFocus);  // not a tab stop
        lay->addWidget(ws.button);
        connect(ws.button, &QToolButton::clicked, this, [this, &c] {
          if (!commit_focused()) return;
          act(c, [&] { form_.click(c); });
        });
        ws.main = box;
        ws.edit = e;
        watch(e, c);
        box->setObjectName(q(c.name + "_box"));
        break;
      }
      case ControlKind::kSpinner: {
        auto* s = new QDoubleSpinBox(this);
        xb::Value v = c.value();
        s->setDecimals(v.dec > 0 ? v.dec : 0);
        if (c.spin_min < c.spin_max) s->setRange(c.spin_min, c.spin_max);
        else s->setRange(-1e12, 1e12);
        s->setSingleStep(c.spin_step > 0 ? c.spin_step : 1);
        s->setKeyboardTracking(false);
        connect(s, &QDoubleSpinBox::valueChanged, this, [this, &c, s](double d) {
          if (syncing_ || s->hasFocus()) return;  // typed values are written on leaving
          act(c, [&] { form_.edit_value(c, xb::Value::Number(d, s->decimals() > 0 ? s->decimals() : -1)); });
        });
        ws.main = ws.edit = s;
        watch(s, c);
        break;
      }
    }
    ws.main->setGeometry(r);
    if (c.kind != ControlKind::kPath) ws.main->setObjectName(q(c.name));
    if (!c.tab_stop) (ws.edit ? ws.edit : ws.main)->setFocusPolicy(c.kind == ControlKind::kLabel ? Qt::NoFocus : Qt::ClickFocus);
    widgets_[&c] = ws;
  }

  void sync(Control& c, Widgets& ws) {
    ws.main->setVisible(c.visible);
    ws.main->setEnabled(c.enabled);
    ws.main->setToolTip(q(c.tooltip));
    switch (c.kind) {
      case ControlKind::kLabel: static_cast<QLabel*>(ws.main)->setText(q(c.caption)); break;
      case ControlKind::kTextBox:
      case ControlKind::kPath: {
        auto* e = static_cast<QLineEdit*>(ws.edit);
        QString t = q(c.text());
        if (e->text() != t) e->setText(t);
        e->setReadOnly(c.read_only);
        if (ws.label) ws.label->setText(q(c.caption));
        break;
      }
      case ControlKind::kEditBox: {
        auto* e = static_cast<QPlainTextEdit*>(ws.edit);
        QString t = q(c.text());
        if (e->toPlainText() != t) e->setPlainText(t);
        e->setReadOnly(c.read_only);
        break;
      }
      case ControlKind::kCheckBox: {
        auto* b = static_cast<QCheckBox*>(ws.main);
        b->setText(q(c.caption));
        b->setChecked(c.checked());
        break;
      }
      case ControlKind::kComboBox: static_cast<QComboBox*>(ws.main)->setCurrentIndex(c.combo_index()); break;
      case ControlKind::kButton: static_cast<QPushButton*>(ws.main)->setText(q(c.caption)); break;
      case ControlKind::kSpinner: {
        auto* s = static_cast<QDoubleSpinBox*>(ws.edit);
        s->setValue(c.value().as_double());
        break;
      }
    }
  }

  Form& form_;
  std::map<Control*, Widgets> widgets_;
  std::map<QObject*, Control*> by_widget_;
  bool syncing_ = false;
  bool closing_ = false;
};

}  // namespace

void show_form_dialog(Form& form, QWidget* parent) {
  {
    FormDialog dlg(form, parent);
    dlg.run();
  }
  form.end();
}

}  // namespace ui::qt
