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
#include <QAbstractTableModel>
#include <QButtonGroup>
#include <QFrame>
#include <QHeaderView>
#include <QListWidget>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPixmap>
#include <QRadioButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTabWidget>
#include <QTableView>
#include <QVBoxLayout>

#include <cmath>
#include <cstdio>
#include <limits>
#include <map>

#include "platform/qt/qt_views.h"

namespace ui::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Unpacks r + g * 256 + b * 65536: 1971210 gives 10, 20 and 30. Callers test for the negative
// default first, as its bits would read as white.
QColor color_of(int rgb) { return QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF); }

// The family's code of a key, 0 for keys it has none for.
int key_code(const QKeyEvent* k) {
  switch (k->key()) {
    case Qt::Key_Home: return kKeyHome;
    case Qt::Key_Right: return kKeyRight;
    case Qt::Key_Up: return kKeyUp;
    case Qt::Key_End: return kKeyEnd;
    case Qt::Key_Delete: return kKeyDel;
    case Qt::Key_Tab: return kKeyTab;
    case Qt::Key_Return:
    case Qt::Key_Enter: return kKeyEnter;
    case Qt::Key_Left: return kKeyLeft;
    case Qt::Key_Insert: return kKeyIns;
    case Qt::Key_Down: return kKeyDown;
    case Qt::Key_Escape: return kKeyEsc;
    case Qt::Key_Backspace: return kKeyBackspace;
    default: break;
  }
  // Other keys go by the character they produce: A gives 65, č gives 269. With no text or an
  // unprintable character the result is 0, and the key filter then does not call the form.
  QString t = k->text();
  if (t.isEmpty() || !t[0].isPrint()) return 0;
  return int(t.toUcs4().value(0));
}

// Rows and columns of a GridSource; cells are read as they are painted.
class GridModel : public QAbstractTableModel {
 public:
  explicit GridModel(GridSource& src) : src_(src) { rebuild(); }

  // Takes the serial and the counts together inside a model reset. Qt must be told when the counts
  // change, so the model answers from these copies even if the source has already moved on;
  // stale() tells when they are behind, and sync() then calls this.
  void rebuild() {
    beginResetModel();
    serial_ = src_.layout_serial();
    cols_ = src_.columns();
    rows_ = src_.rows();
    endResetModel();
  }
  bool stale() const { return serial_ != src_.layout_serial(); }

  int rowCount(const QModelIndex& p) const override { return p.isValid() ? 0 : int(rows_); }
  int columnCount(const QModelIndex& p) const override { return p.isValid() ? 0 : cols_; }
  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid()) return {};
    // A presenter's error never goes through Qt: the cell shows empty.
    try {
      // A logical cell answers only the check state; returning nothing for the other roles keeps
      // the text .T. from being painted beside the box.
      if (src_.logical(i.column())) {
        if (role == Qt::CheckStateRole) return src_.text(i.row(), i.column()) == ".T." ? Qt::Checked : Qt::Unchecked;
        return {};
      }
      if (role == Qt::DisplayRole || role == Qt::EditRole) return q(src_.text(i.row(), i.column()));
    } catch (const std::exception&) {
      return {};
    }
    if (role == Qt::TextAlignmentRole && src_.numeric(i.column()))
      return int(Qt::AlignRight | Qt::AlignVCenter);
    return {};
  }
  bool setData(const QModelIndex& i, const QVariant& v, int role) override {
    if (!i.isValid()) return false;
    std::string text;
    if (role == Qt::CheckStateRole && src_.logical(i.column()))
      text = v.toInt() == Qt::Checked ? ".T." : ".F.";
    else if (role == Qt::EditRole)
      text = v.toString().toStdString();
    else
      return false;
    try {
      if (!src_.set_text(i.row(), i.column(), text)) return false;
    } catch (const std::exception& e) {
      // A failed write (a full disk, a damaged file) is told; the grid stays.
      QMessageBox::warning(QApplication::activeModalWidget(), QString(), q(e.what()));
      return false;
    }
    emit dataChanged(i, i);
    return true;
  }
  Qt::ItemFlags flags(const QModelIndex& i) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(i);
    // A logical cell is ticked in place, another opens an editor. Read-only columns get neither
    // flag, though a logical one still shows its box from data().
    if (i.isValid() && !src_.column_read_only(i.column()))
      f |= src_.logical(i.column()) ? Qt::ItemIsUserCheckable : Qt::ItemIsEditable;
    return f;
  }
  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (o != Qt::Horizontal) return {};
    if (role == Qt::DisplayRole) return q(src_.header(section));
    if (role == Qt::ForegroundRole && src_.header_fore(section) >= 0) return color_of(src_.header_fore(section));
    if (role == Qt::BackgroundRole && src_.header_back(section) >= 0) return color_of(src_.header_back(section));
    return {};
  }

 private:
  GridSource& src_;
  uint64_t serial_ = 0;
  int cols_ = 0;
  int64_t rows_ = 0;
};

// Repaints read the records again.
class GridView : public QTableView {
 public:
  GridView(GridSource& src, QWidget* parent) : QTableView(parent), src_(src) {}

 protected:
  void paintEvent(QPaintEvent* e) override {
    src_.begin_paint();
    QTableView::paintEvent(e);
  }

 private:
  GridSource& src_;
};

// A spinner whose arrows the presenter may take over.
class SpinBox : public QDoubleSpinBox {
 public:
  using QDoubleSpinBox::QDoubleSpinBox;
  // Returning true means the step was dealt with and the box leaves its value alone; the new value
  // then comes in through sync().
  std::function<bool(bool up)> step_hook;
  std::string mask;  // the control's input mask ("9999/99" for a period)
  QString textFromValue(double v) const override {
    // With a mask, display and parsing use the pair value_text() and parse_value_text(), both
    // given the number of decimals; without one the Qt box does its own.
    if (mask.empty()) return QDoubleSpinBox::textFromValue(v);
    return QString::fromStdString(value_text(xb::Value::Number(v, decimals()), mask));
  }
  double valueFromText(const QString& text) const override {
    if (mask.empty()) return QDoubleSpinBox::valueFromText(text);
    xb::Value out;
    if (parse_value_text(text.toStdString(), xb::Value::Number(0, decimals()), mask, &out)) return out.as_double();
    return value();
  }
  QValidator::State validate(QString& text, int& pos) const override {
    if (mask.empty()) return QDoubleSpinBox::validate(text, pos);
    (void)pos;
    // The presenter checks the value when the box is left.
    return text.isEmpty() ? QValidator::Intermediate : QValidator::Acceptable;
  }
  void stepBy(int steps) override {
    // Only the direction is passed on: Page Up, which asks for ten steps, calls the hook once.
    if (step_hook && step_hook(steps > 0)) return;
    QDoubleSpinBox::stepBy(steps);
  }
};

// Enter on a focused button presses it, as Space does (buttons are not the
// dialog's default, so the dialog would not).
class EnterPresses : public QObject {
 protected:
  bool eventFilter(QObject* o, QEvent* e) override {
    if (e->type() == QEvent::KeyPress) {
      auto* k = static_cast<QKeyEvent*>(e);
      auto* b = qobject_cast<QPushButton*>(o);
      // The keypad's Enter carries KeypadModifier, so that one is let through; with Shift, Ctrl or
      // Alt held the key is not taken here. Returning true stops the dialog from seeing the Enter
      // and pressing its default button as well.
      if (b && (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) &&
          !(k->modifiers() & ~Qt::KeypadModifier)) {
        b->click();
        return true;
      }
    }
    return QObject::eventFilter(o, e);
  }
};

// The window of one showing. The constructor builds widgets for the controls, and run() starts the
// form and the event loop. From then on the operator's actions mostly go through act() or
// commit(): they call the Form, then after() shows the new state, moves the focus or closes the
// window. Widgets are keyed by the address of their Control, which works because Form keeps its
// controls in a deque; the form must outlive the dialog.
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
    // The floor of 50 by 30 pixels keeps a form described with a zero size visible.
    if (form.resizable) resize(std::max(form.width, 50), std::max(form.height, 30));
    else setFixedSize(std::max(form.width, 50), std::max(form.height, 30));
    if (form.back_color >= 0) {
      QPalette p = palette();
      p.setColor(QPalette::Window, color_of(form.back_color));
      setPalette(p);
      setAutoFillBackground(true);
    }
    if (!form.centred) move(form.left, form.top);
    // Controls are built in the form's order, so a container or page frame must come before the
    // controls it holds; holder() puts a child whose parent has no widget yet straight on the
    // dialog.
    for (Control& c : form.controls()) build(c);
    if (!form.show_tips)
      for (QWidget* w : findChildren<QWidget*>()) w->setToolTipDuration(0);
  }

  // --- FormView ---
  void refresh() override {
    // syncing_ marks signals that come from writing the widgets, not from the operator; slots that
    // could mistake one for the other check it. It also ends a refresh asked for from inside
    // another one.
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
    // The focus belongs in a path's line edit, not in the box around it. The move waits until the
    // current event is finished, since Qt may itself still be changing the focus; QPointer covers
    // a widget deleted in the meantime.
    QPointer<QWidget> w = it->second.edit ? it->second.edit : it->second.main;
    QTimer::singleShot(0, this, [w] {
      if (w) w->setFocus(Qt::OtherFocusReason);
    });
  }
  void close() override {
    // Set before done(): a close event that arrives on the way is then accepted, and after() does
    // not close a second time. done() ends the event loop started by run().
    closing_ = true;
    done(QDialog::Accepted);
  }

  void run() {
    // on_init runs in here and may already release the form; the event loop is then not entered. A
    // focus asked for by on_init is applied below, before the loop starts.
    form_.begin(this);
    refresh();
    if (form_.released()) return;
    std::string f = form_.take_focus_request();
    if (!f.empty()) set_focus(f);
    exec();
  }

 protected:
  // QDialog would close at once here. Instead Escape presses the cancel button or counts as the
  // close box, and the window goes only if that releases the form. What stands in the focused
  // editor is not committed first.
  void reject() override {  // Escape
    if (Control* b = form_.cancel_button()) act(*b, [&] { form_.click(*b); });
    else close_box();
  }
  void resizeEvent(QResizeEvent* e) override {
    QDialog::resizeEvent(e);
    if (!form_.resizable || syncing_) return;
    act_plain([&] { form_.resize(e->size().width(), e->size().height()); });
  }
  void closeEvent(QCloseEvent* e) override {
    // The window may close only once the form is released. Until then the event is refused and the
    // request passed to the form; if that releases it, after() calls close().
    if (closing_ || form_.released()) {
      e->accept();
      return;
    }
    e->ignore();
    close_box();
  }

  // Sees the events of watched widgets before they do: returning true keeps an event from the
  // widget, break lets it through. While sync() runs nothing is reported, because hiding or
  // disabling a widget can move the focus by itself.
  bool eventFilter(QObject* o, QEvent* e) override {
    auto it = by_widget_.find(o);
    if (it != by_widget_.end() && !syncing_) {
      Control& c = *it->second;
      switch (e->type()) {
        case QEvent::FocusIn:
          if (!form_.released() && !form_.enter(c)) {
            // Moving the focus from inside its own event would interfere with Qt's change in
            // progress, so a refused control is left on the next turn of the event loop.
            QTimer::singleShot(0, this, [this] { focusNextChild(); });
          } else if (c.select_on_entry) {
            // Deferred, because the line edit's own handling of the click that brought the focus
            // would undo the selection.
            if (auto* le = qobject_cast<QLineEdit*>(o)) QTimer::singleShot(0, le, [le] { le->selectAll(); });
          }
          break;
        case QEvent::FocusOut:
          // A button holds no typed value, so only its valid-handler matters; other controls go
          // through commit(), which writes first and validates after.
          if (c.kind == ControlKind::kButton) form_.leave(c);
          else commit(c);
          break;
        case QEvent::MouseButtonDblClick:
          // A grid without a handler keeps the double click, which opens its cell editor.
          if (c.kind == ControlKind::kGrid && !c.on_dbl_click) break;
          act(c, [&] { form_.dbl_click(c); });
          return true;
        case QEvent::MouseButtonPress:
        case QEvent::MouseMove:
          if ((c.on_mouse_down && e->type() == QEvent::MouseButtonPress) ||
              (c.on_mouse_move && e->type() == QEvent::MouseMove)) {
            auto* me = static_cast<QMouseEvent*>(e);
            // A move has no button() of its own, so the held buttons are tested. The position is
            // then turned into dialog coordinates: 3, 2 inside a line at 100, 40 is reported as
            // 103, 42. This stays steady while a handler moves the line under the mouse.
            if (!(me->buttons() & Qt::LeftButton)) break;
            QPoint at = static_cast<QWidget*>(o)->mapTo(this, me->position().toPoint());
            Form::Mouse what = e->type() == QEvent::MouseButtonPress ? Form::Mouse::kDown : Form::Mouse::kMove;
            act(c, [&] { form_.mouse(c, what, at.x(), at.y()); });
            return true;
          }
          break;
        case QEvent::MouseButtonRelease:
          // On release, button() names the button let go; buttons() no longer contains it.
          if (c.on_mouse_up && static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            QPoint at = static_cast<QWidget*>(o)->mapTo(this, static_cast<QMouseEvent*>(e)->position().toPoint());
            act(c, [&] { form_.mouse(c, Form::Mouse::kUp, at.x(), at.y()); });
            return true;
          }
          if (c.kind == ControlKind::kHyperlink &&
              static_cast<QMouseEvent*>(e)->button() == Qt::LeftButton) {
            act(c, [&] { form_.click(c); });
            return true;
          }
          break;
        case QEvent::ContextMenu:
          if (c.on_right_click) {
            act(c, [&] { form_.right_click(c); });
            return true;
          }
          break;
        case QEvent::KeyPress: {
          auto* k = static_cast<QKeyEvent*>(e);
          if (c.on_key) {
            int code = key_code(k);
            bool swallowed = false;
            // What the operator is typing stays in the box while the
            // form is shown again.
            typing_ = qobject_cast<QWidget*>(o);
            if (code) act(c, [&] { swallowed = form_.key(c, code); });
            typing_ = nullptr;
            // The handler may have released the form. The key is then dropped as if swallowed, so
            // that it does not act on a widget of a closed window.
            if (swallowed || form_.released()) return true;
          }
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
  // main must be set for each control kind, as build() and sync() use it unchecked. edit is set
  // where a value can wait in the widget until the focus leaves; commit() has nothing to write for
  // the rest.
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
    // Late events, such as a timer or a second click, can arrive after the release and must not
    // run handlers any more.
    if (form_.released()) return;
    f();
    after();
  }
  // The release is tested first: no state is left to show then, only the window to close.
  // Otherwise the values and flags are written before the focus moves, so that a control just
  // enabled can take it.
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
      // The number goes in with the decimals of the box and the width of the value it replaces, as
      // a double carries neither.
      xb::Value v = xb::Value::Number(sp->value(), sp->decimals() > 0 ? sp->decimals() : -1);
      v.width = c.value().width;
      form_.edit_value(c, v);
    } else {
      QString typed;
      if (auto* le = qobject_cast<QLineEdit*>(w)) typed = le->text();
      else if (auto* pe = qobject_cast<QPlainTextEdit*>(w)) typed = pe->toPlainText();
      else typed = q(c.text());
      std::string text = typed.toStdString();
      // Text that was not changed is not written, so passing through a box causes no edit. Text
      // the bound type cannot take is not written either; after() then puts the bound value back
      // in the box.
      if (text != c.text()) form_.edit_text(c, text);
    }
    bool ok = form_.leave(c);
    // A refusal brings the focus back, on the next turn of the loop since Qt is still moving it
    // away. after() runs in either case because the handlers may have changed other controls.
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
    // With no focus, or with it on an unwatched widget such as a plain button, there is nothing to
    // write and the action may go ahead.
    QWidget* f = QApplication::focusWidget();
    auto it = by_widget_.find(f);
    if (it == by_widget_.end()) return true;
    return commit(*it->second);
  }

  // Several widgets may lead to one control, as a grid's view and viewport do. The raw pointers
  // hold because the widgets belong to the dialog.
  void watch(QWidget* w, Control& c) {
    by_widget_[w] = &c;
    w->installEventFilter(this);
  }

  // The widget that holds c: its container's, a page of its page frame,
  // else the dialog.
  QWidget* holder(const Control& c) {
    if (c.parent.empty()) return this;
    Control* p = form_.find(c.parent);
    if (!p) return this;
    auto it = widgets_.find(p);
    if (it == widgets_.end()) return this;
    if (auto* tabs = qobject_cast<QTabWidget*>(it->second.main)) {
      // Pages count from 1 and tabs from 0; page 0, the default, is taken as the first. Page 3 of
      // a frame with two tabs yields null, and the control lands on the dialog.
      QWidget* page = tabs->widget(std::max(c.page, 1) - 1);
      return page ? page : this;
    }
    return it->second.main;
  }

  // Creates the widgets and connects them; bound values are left to sync(), which run() reaches
  // through refresh() before the window is shown. The lambdas keep a reference to c, so a control
  // must stay at its address while the dialog lives.
  void build(Control& c) {
    Widgets ws;
    QRect r(c.left, c.top, std::max(c.width, 1), std::max(c.height, 1));
    QWidget* in = holder(c);
    switch (c.kind) {
      case ControlKind::kLabel: {
        auto* l = new QLabel(q(c.caption), in);
        l->setWordWrap(c.height > 2 * fontMetrics().height());
        ws.main = l;
        break;
      }
      case ControlKind::kTextBox: {
        auto* e = new QLineEdit(in);
        if (c.password) e->setEchoMode(QLineEdit::Password);
        // Without a limit of its own the box takes the mask's length: 9999/99 allows 7 characters.
        int max = c.max_length > 0 ? c.max_length : int(c.input_mask.size());
        if (max > 0) e->setMaxLength(max);
        ws.main = ws.edit = e;
        watch(e, c);
        break;
      }
      case ControlKind::kEditBox: {
        auto* e = new QPlainTextEdit(in);
        ws.main = ws.edit = e;
        watch(e, c);
        break;
      }
      case ControlKind::kCheckBox: {
        auto* b = new QCheckBox(q(c.caption), in);
        connect(b, &QCheckBox::clicked, this, [this, &c] {
          // Qt has already changed the tick when this runs. If the commit is refused, its after()
          // has set the tick back to the bound value, unless the form was released.
          if (!commit_focused()) return;
          act(c, [&] { form_.toggle(c); });
          refresh();
        });
        ws.main = b;
        watch(b, c);
        break;
      }
      case ControlKind::kComboBox: {
        auto* b = new QComboBox(in);
        b->setEditable(false);
        for (const std::string& it : c.items) b->addItem(q(it));
        // activated comes from the operator and not from setCurrentIndex() in sync(), so syncing_
        // need not be checked.
        connect(b, &QComboBox::activated, this, [this, &c](int i) { act(c, [&] { form_.choose(c, i); }); });
        ws.main = b;
        watch(b, c);
        break;
      }
      case ControlKind::kButton: {
        auto* b = new QPushButton(q(c.caption), in);
        // An auto-default button would take over as the default while it has the focus. The mark
        // stays with the is_default button instead, and EnterPresses serves the focused one.
        b->setAutoDefault(false);
        b->setDefault(c.is_default);
        connect(b, &QPushButton::clicked, this, [this, &c] {
          if (!commit_focused()) return;
          act(c, [&] { form_.click(c); });
        });
        // A button that changes with the focus (colours, bold caption).
        if (c.on_when || c.on_valid) watch(b, c);
        // Qt runs the filter installed last first, so Enter becomes a click before the dialog's
        // own filter sees the key.
        b->installEventFilter(&enter_presses_);
        ws.main = b;
        break;
      }
      case ControlKind::kPath: {
        auto* box = new QWidget(in);
        auto* lay = new QHBoxLayout(box);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(4);
        if (!c.caption.empty()) {
          ws.label = new QLabel(q(c.caption), box);
          // The label takes a third of the width, at most 130: 300 pixels give 100, 600 give 130.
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
          // The button does not take the focus, so what was typed in the path is still unwritten
          // when the click comes.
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
        auto* s = new SpinBox(in);
        s->mask = c.input_mask;
        // One handler is enough to route both arrows to Form::spin(), which makes the plain step
        // for a direction that has none.
        if (c.on_spin_up || c.on_spin_down)
          s->step_hook = [this, &c](bool up) {
            act(c, [&] { form_.spin(c, up); });
            return true;
          };
        xb::Value v = c.value();
        // Decimals come first, as Qt rounds the range and the value to them.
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
      case ControlKind::kListBox: {
        auto* l = new QListWidget(in);
        for (const std::string& it : c.items) l->addItem(q(it));
        // Unlike a combo box's activated, this signal also comes from clear() and setCurrentRow()
        // in sync(), hence the check. It is connected after the items are added, so filling the
        // list reports nothing.
        connect(l, &QListWidget::currentRowChanged, this, [this, &c](int i) {
          if (!syncing_) act(c, [&] { form_.choose(c, i); });
        });
        ws.main = l;
        watch(l, c);
        break;
      }
      case ControlKind::kOptionGroup:
      case ControlKind::kCommandGroup: {
        auto* box = new QWidget(in);
        auto* lay = new QVBoxLayout(box);
        lay->setContentsMargins(2, 2, 2, 2);
        for (size_t i = 0; i < c.items.size(); ++i) {
          int n = int(i) + 1;
          QAbstractButton* b = nullptr;
          if (c.kind == ControlKind::kOptionGroup) b = new QRadioButton(q(c.items[i]), box);
          else b = new QPushButton(q(c.items[i]), box);
          b->setObjectName(q(c.name + "_" + std::to_string(n)));
          lay->addWidget(b);
          connect(b, &QAbstractButton::clicked, this, [this, &c, n] {
            if (!commit_focused()) return;
            if (c.kind == ControlKind::kOptionGroup) {
              // choose() counts from 0 while n counts from 1: the third option is passed as 2.
              act(c, [&] { form_.choose(c, n - 1); });
            } else {
              // The number is stored before the click, so that on_click can read which button it
              // was: 3 for the third.
              c.set_value(xb::Value::Number(n, 0));
              act(c, [&] { form_.click(c); });
            }
          });
        }
        ws.main = box;
        break;
      }
      case ControlKind::kPageFrame: {
        auto* tabs = new QTabWidget(in);
        // The pages are added before the signal is connected, as adding the first makes it current
        // and would be reported as the operator's choice.
        for (const std::string& p : c.items) tabs->addTab(new QWidget(tabs), q(p));
        connect(tabs, &QTabWidget::currentChanged, this, [this, &c](int i) {
          if (!syncing_) act(c, [&] { form_.choose_page(c, i + 1); });
        });
        ws.main = tabs;
        break;
      }
      case ControlKind::kGrid: {
        // A grid control without a source becomes an empty widget; as it has no entry in
        // grid_models_, sync() skips the grid steps for it.
        if (!c.grid) {
          ws.main = new QWidget(in);
          break;
        }
        auto* v = new GridView(*c.grid, in);
        auto* m = new GridModel(*c.grid);
        // A view does not own its model, so the model is made its child to be deleted with it.
        m->setParent(v);
        v->setModel(m);
        v->setSelectionBehavior(QAbstractItemView::SelectRows);
        v->setSelectionMode(QAbstractItemView::SingleSelection);
        v->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
        v->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
        v->verticalHeader()->setDefaultSectionSize(c.grid->row_height > 0 ? c.grid->row_height
                                                                          : v->fontMetrics().height() + 6);
        v->verticalHeader()->hide();
        // Scrolling per item makes the scroll bar's value a row number, which scrolled() and
        // want_top depend on.
        v->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
        connect(v->verticalScrollBar(), &QScrollBar::valueChanged, this, [&c](int top) { c.grid->scrolled(top); });
        v->setHorizontalScrollBarPolicy(c.grid->horizontal_scroll ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        v->horizontalHeader()->setHighlightSections(false);
        v->horizontalHeader()->setContextMenuPolicy(Qt::CustomContextMenu);
        v->horizontalHeader()->setSectionsMovable(true);
        connect(v->horizontalHeader(), &QHeaderView::sectionMoved, this, [this, &c, v](int, int from, int to) {
          // The presenter keeps the order: the view's own move is undone and
          // the columns are read again in the presenter's order.
          QHeaderView* h = v->horizontalHeader();
          // Unblocked, the move back would arrive here as another move. With column 0 dragged to
          // place 2, moveSection(2, 0) restores the order and the form is told 0 and 2.
          h->blockSignals(true);
          h->moveSection(to, from);
          h->blockSignals(false);
          act(c, [&] { form_.move_column(c, from, to); });
        });
        connect(v->horizontalHeader(), &QWidget::customContextMenuRequested, this, [this, &c, v](const QPoint& pt) {
          // The logical index is also the display place, because each drag is undone in the view.
          // Beyond the last column it is -1.
          int col = v->horizontalHeader()->logicalIndexAt(pt);
          if (col < 0) return;
          act(c, [&] { form_.header_right_click(c, col); });
        });
        v->setContextMenuPolicy(Qt::CustomContextMenu);
        connect(v, &QWidget::customContextMenuRequested, this, [this, &c, v](const QPoint& pt) {
          QModelIndex i = v->indexAt(pt);
          if (!i.isValid()) return;
          act(c, [&] { form_.cell_right_click(c, i.row(), i.column()); });
        });
        connect(v->selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this, &c](const QModelIndex& now, const QModelIndex&) {
                  // A model reset leaves no current cell, and sync() sets one itself; neither is a
                  // move of the operator.
                  if (syncing_ || syncing_grid_ || !now.isValid()) return;
                  act(c, [&] { form_.activate_cell(c, now.row(), now.column()); });
                });
        ws.main = v;
        watch(v, c);
        // Mouse events of a scroll area go to its viewport, keys and focus to the view, so both
        // are watched.
        watch(v->viewport(), c);
        grid_models_[&c] = m;
        break;
      }
      case ControlKind::kImage: {
        auto* l = new QLabel(in);
        if (!c.picture.empty()) l->setPixmap(QPixmap(q(c.picture)));
        ws.main = l;
        break;
      }
      case ControlKind::kShape:
      case ControlKind::kContainer:
      case ControlKind::kToolbar: {
        auto* f = new QFrame(in);
        if (c.kind == ControlKind::kShape) f->setFrameShape(QFrame::Box);
        ws.main = f;
        break;
      }
      case ControlKind::kLine: {
        auto* f = new QFrame(in);
        // The longer side decides: 200 by 2 is a horizontal line. The cursor below points across
        // the line, the way it would be dragged.
        f->setFrameShape(c.width >= c.height ? QFrame::HLine : QFrame::VLine);
        f->setFrameShadow(QFrame::Plain);
        if (c.on_mouse_down) f->setCursor(c.width >= c.height ? Qt::SplitVCursor : Qt::SplitHCursor);
        ws.main = f;
        watch(f, c);
        break;
      }
      case ControlKind::kHyperlink: {
        auto* l = new QLabel(q(c.caption), in);
        QFont f = l->font();
        f.setUnderline(true);
        l->setFont(f);
        l->setCursor(Qt::PointingHandCursor);
        ws.main = l;
        watch(l, c);
        break;
      }
      case ControlKind::kTimer: {
        auto* t = new QTimer(this);
        connect(t, &QTimer::timeout, this, [this, &c] { act(c, [&] { form_.timer(c); }); });
        timers_[&c] = t;
        // The hidden widget is there so that main is set; sync() returns for timers before it
        // would make it visible.
        ws.main = new QWidget(in);
        ws.main->hide();
        break;
      }
    }
    ws.main->setGeometry(r);
    if (c.kind != ControlKind::kPath) ws.main->setObjectName(q(c.name));
    if (!c.tab_stop) (ws.edit ? ws.edit : ws.main)->setFocusPolicy(c.kind == ControlKind::kLabel ? Qt::NoFocus : Qt::ClickFocus);
    widgets_[&c] = ws;
  }

  // Runs from refresh() with syncing_ set. It copies the control's state into the widgets and
  // writes nothing to the bound value, so a handler can change caption, place, flags or value and
  // see it on the next refresh.
  void sync(Control& c, Widgets& ws) {
    if (c.kind == ControlKind::kTimer) {
      QTimer* t = timers_[&c];
      // Refreshes follow the operator's actions, so a running timer with the same interval is left
      // alone; starting it again each time would keep putting off its timeout.
      if (c.interval_ms > 0 && (!t->isActive() || t->interval() != c.interval_ms)) t->start(c.interval_ms);
      if (c.interval_ms <= 0) t->stop();
      return;
    }
    ws.main->setGeometry(QRect(c.left, c.top, std::max(c.width, 1), std::max(c.height, 1)));
    ws.main->setVisible(c.visible);
    ws.main->setEnabled(c.enabled);
    ws.main->setToolTip(q(c.tooltip));
    switch (c.kind) {
      case ControlKind::kLabel: static_cast<QLabel*>(ws.main)->setText(q(c.caption)); break;
      case ControlKind::kTextBox:
      case ControlKind::kPath: {
        auto* e = static_cast<QLineEdit*>(ws.edit);
        QString t = q(c.text());
        // Equal text is not set again, since setText() moves the cursor to the end. The box being
        // typed in is left alone, as its text is not yet in the control.
        if (e->text() != t && e != typing_) e->setText(t);
        e->setReadOnly(c.read_only);
        if (ws.label) ws.label->setText(q(c.caption));
        break;
      }
      case ControlKind::kEditBox: {
        auto* e = static_cast<QPlainTextEdit*>(ws.edit);
        QString t = q(c.text());
        // setPlainText() loses the cursor and the undo history, so it is called only for a
        // different text.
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
      case ControlKind::kButton: {
        auto* b = static_cast<QPushButton*>(ws.main);
        b->setText(q(c.caption));
        QFont f = b->font();
        f.setBold(c.bold);
        b->setFont(f);
        if (c.fore_color >= 0) {
          QPalette p = b->palette();
          p.setColor(QPalette::ButtonText, color_of(c.fore_color));
          b->setPalette(p);
        }
        break;
      }
      case ControlKind::kSpinner: {
        auto* s = static_cast<QDoubleSpinBox*>(ws.edit);
        s->setValue(c.value().as_double());
        break;
      }
      case ControlKind::kListBox: {
        auto* l = static_cast<QListWidget*>(ws.main);
        if (l->count() != int(c.items.size())) {
          l->clear();
          for (size_t k = 0; k < c.items.size(); ++k) {
            auto* item = new QListWidgetItem(q(c.items[k]), l);
            if (k < c.item_pictures.size() && !c.item_pictures[k].empty()) item->setIcon(QIcon(q(c.item_pictures[k])));
          }
        }
        l->setCurrentRow(c.combo_index());
        break;
      }
      case ControlKind::kOptionGroup: {
        int i = c.combo_index();
        auto bs = ws.main->findChildren<QRadioButton*>();
        // findChildren() gives the buttons in the order they were created, which is that of the
        // items: the bound number 2 gives index 1, the second button.
        for (int k = 0; k < bs.size(); ++k) bs[k]->setChecked(k == i);
        break;
      }
      case ControlKind::kPageFrame: {
        auto* tabs = static_cast<QTabWidget*>(ws.main);
        tabs->setCurrentIndex(int(c.value().as_double()) - 1);
        break;
      }
      case ControlKind::kGrid: {
        auto it = grid_models_.find(&c);
        if (it == grid_models_.end()) break;
        auto* v = static_cast<QTableView*>(ws.main);
        GridSource& g = *c.grid;
        // A reset drops the current cell, so it must come before the cell is set again below.
        if (it->second->stale()) {
          it->second->rebuild();
          for (int k = 0; k < g.columns(); ++k)
            if (g.column_width(k) > 0) v->setColumnWidth(k, g.column_width(k));
        }
        v->horizontalHeader()->setVisible(g.show_headers);
        // Taken and cleared together, so a wish for the top row counts for one refresh. It wins
        // over scrolling to the current cell, which could move the view elsewhere.
        int64_t top = g.want_top;
        g.want_top = -1;
        v->setShowGrid(g.grid_lines);
        int64_t row = g.current_row();
        if (row >= 0 && row < it->second->rowCount({})) {
          QModelIndex idx = it->second->index(int(row), std::max(0, g.current_column()));
          if (v->currentIndex() != idx) {
            syncing_grid_ = true;
            v->setCurrentIndex(idx);
            syncing_grid_ = false;
            if (top < 0) v->scrollTo(idx);
          }
        }
        if (top >= 0) v->verticalScrollBar()->setValue(int(top));
        // Values can change in the source without a signal from the model, so header and cells are
        // repainted in any case.
        v->horizontalHeader()->viewport()->update();
        v->viewport()->update();
        break;
      }
      case ControlKind::kHyperlink: static_cast<QLabel*>(ws.main)->setText(q(c.caption)); break;
      case ControlKind::kLine: {
        // Without a colour of its own the line takes the window's: there,
        // but not seen.
        QPalette p = ws.main->palette();
        p.setColor(QPalette::WindowText, c.fore_color >= 0 ? color_of(c.fore_color) : palette().color(QPalette::Window));
        ws.main->setPalette(p);
        break;
      }
      default: break;
    }
    // A child widget paints no background of its own by default, so the colour needs
    // setAutoFillBackground() to be seen.
    if (c.back_color >= 0 && (c.kind == ControlKind::kShape || c.kind == ControlKind::kContainer)) {
      QPalette p = ws.main->palette();
      p.setColor(QPalette::Window, color_of(c.back_color));
      ws.main->setAutoFillBackground(true);
      ws.main->setPalette(p);
    }
  }

  Form& form_;
  std::map<Control*, Widgets> widgets_;
  std::map<QObject*, Control*> by_widget_;
  EnterPresses enter_presses_;
  std::map<Control*, GridModel*> grid_models_;
  std::map<Control*, QTimer*> timers_;
  // Marks the setCurrentIndex() call in sync(), so that it is not reported to the form as a move.
  bool syncing_grid_ = false;
  // The widget whose key is being handled, null otherwise; it is compared with the line edits in
  // sync().
  QWidget* typing_ = nullptr;
  bool syncing_ = false;
  bool closing_ = false;
};

}  // namespace

void show_form_dialog(Form& form, QWidget* parent) {
  {
    // The dialog is destroyed at the end of this block, before end() may rethrow a handler's
    // error, so the caller deals with it when the window is gone.
    FormDialog dlg(form, parent);
    dlg.run();
  }
  form.end();
}

}  // namespace ui::qt
