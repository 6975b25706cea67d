// The browse window: a QTableView over a model that reads and writes the
// BrowseSource.
#include <QAbstractTableModel>
#include <QBrush>
#include <QDialog>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

#include <exception>

#include "platform/qt/qt_views.h"

namespace ui::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// Table model over a BrowseSource, which it holds by reference for the length of one dialog. The
// row and column counts are read once in the constructor, so the source must keep its shape while
// the window is open; cells, deletion marks and headings are asked for again whenever the view
// wants them.
class BrowseModel : public QAbstractTableModel {
 public:
  BrowseModel(BrowseSource& src, QWidget* owner) : src_(src), owner_(owner) {
    // If the source throws here, a count not yet read stays 0 and the window opens without cells.
    guard([&] {
      cols_ = src_.columns();
      rows_ = src_.rows();
    });
  }

  int rowCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : int(rows_); }
  int columnCount(const QModelIndex& parent) const override { return parent.isValid() ? 0 : cols_; }

  QVariant data(const QModelIndex& i, int role) const override {
    if (!i.isValid()) return {};
    if (role == Qt::DisplayRole || role == Qt::EditRole) {
      QVariant r;
      guard([&] { r = q(value_text(src_.get(i.row(), i.column()))); });
      return r;
    }
    if (role == Qt::ForegroundRole) {
      bool del = false;
      guard([&] { del = src_.row_deleted(i.row()); });
      if (del) return QBrush(Qt::gray);
    }
    if (role == Qt::TextAlignmentRole) {
      xb::Type t = xb::Type::Char;
      guard([&] { t = src_.column_type(i.column()); });
      if (t == xb::Type::Number || t == xb::Type::Currency)
        return int(Qt::AlignRight | Qt::AlignVCenter);
    }
    return {};
  }

  QVariant headerData(int section, Qt::Orientation o, int role) const override {
    if (role != Qt::DisplayRole) return {};
    if (o == Qt::Vertical) {
      bool del = false;
      guard([&] { del = src_.row_deleted(section); });
      // Rows count from 0 inside and from 1 on screen: a deleted row at section 2 is headed 3*.
      return QString::number(section + 1) + (del ? "*" : "");
    }
    QVariant r;
    guard([&] { r = q(src_.column_name(section)); });
    return r;
  }

  Qt::ItemFlags flags(const QModelIndex& i) const override {
    Qt::ItemFlags f = QAbstractTableModel::flags(i);
    bool ro = true;
    guard([&] { ro = src_.column_read_only(i.column()); });
    if (!ro) f |= Qt::ItemIsEditable;
    return f;
  }

  bool setData(const QModelIndex& i, const QVariant& v, int role) override {
    if (!i.isValid() || role != Qt::EditRole) return false;
    bool ok = false;
    guard([&] {
      // The present value shows the parser what type to produce; an undefined one gives no type,
      // so the column's is used. A return inside this lambda leaves only the lambda, with ok still
      // false, and setData() then reports the refusal to the view.
      xb::Value like = src_.get(i.row(), i.column());
      if (like.type == xb::Type::Undefined) like.type = src_.column_type(i.column());
      xb::Value nv;
      if (!parse_value_text(v.toString().toStdString(), like, {}, &nv)) {
        QMessageBox::warning(owner_, owner_->windowTitle(), QStringLiteral("Neplatná hodnota."));
        return;
      }
      if (!src_.set(i.row(), i.column(), nv)) {
        std::string why = src_.error();
        QMessageBox::warning(owner_, owner_->windowTitle(),
                             why.empty() ? QStringLiteral("Hodnotu nelze uložit.") : q(why));
        return;
      }
      ok = true;
    });
    if (ok) emit dataChanged(i, i);
    return ok;
  }

 private:
  // Errors of the table are shown, never thrown through Qt.
  template <class F>
  void guard(F f) const {
    // The message box runs its own event loop, in which the table repaints and may fail again for
    // the same reason. reporting_ drops errors raised while a box is open, otherwise boxes would
    // pile up.
    try {
      f();
    } catch (const std::exception& e) {
      if (!reporting_) {
        reporting_ = true;
        QMessageBox::critical(owner_, owner_ ? owner_->windowTitle() : QString(), q(e.what()));
        reporting_ = false;
      }
    }
  }

  BrowseSource& src_;
  QWidget* owner_;
  int cols_ = 0;
  int64_t rows_ = 0;
  mutable bool reporting_ = false;
};

// Enter edits the current cell (F2 and a double click are the view's own).
class BrowseView : public QTableView {
 public:
  using QTableView::QTableView;

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    // During an edit Enter must reach the base class, and a read-only cell has nothing to open, so
    // both go on to QTableView.
    if ((e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter) && state() != EditingState &&
        currentIndex().isValid() && (model()->flags(currentIndex()) & Qt::ItemIsEditable)) {
      edit(currentIndex());
      return;
    }
    QTableView::keyPressEvent(e);
  }
};

}  // namespace

void show_browse_dialog(BrowseSource& src, const std::string& caption, QWidget* parent) {
  QDialog dlg(parent);
  dlg.setWindowTitle(q(caption));
  dlg.setModal(true);
  // The title is set before this, since the constructor may already report an error under it. The
  // dialog owns the model's messages, not the model, which lives on the stack until exec() has
  // returned.
  BrowseModel model(src, &dlg);
  auto* lay = new QVBoxLayout(&dlg);
  auto* view = new BrowseView(&dlg);
  view->setObjectName("browse_grid");
  view->setModel(&model);
  view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
  // A key does not start an edit by itself: Enter, F2 or a double click do.
  view->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
  view->verticalHeader()->setDefaultSectionSize(view->fontMetrics().height() + 6);
  view->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
  QFontMetrics fm(view->font());
  for (int c = 0; c < model.columnCount({}); ++c) {
    int w = 0;
    try {
      w = src.column_width(c);
    } catch (const std::exception&) {
    }
    // At least 4 and at most 40 characters, measured with the letter M: width 10 with a heading of
    // 5 gives 10, width 60 gives 40. A failed column_width() counts as 0.
    int chars = std::max<int>({w, int(src.column_name(c).size()), 4});
    view->setColumnWidth(c, fm.horizontalAdvance(QString(std::min(chars, 40), 'M')) + 12);
  }
  lay->addWidget(view);
  auto* row = new QHBoxLayout;
  row->addStretch();
  auto* close = new QPushButton(QStringLiteral("Zavřít"), &dlg);
  close->setObjectName("browse_close");
  // Otherwise the dialog would make this its default button, and an Enter the table does not use
  // would close the window.
  close->setAutoDefault(false);
  QObject::connect(close, &QPushButton::clicked, &dlg, &QDialog::accept);
  row->addWidget(close);
  lay->addLayout(row);
  dlg.resize(800, 500);
  dlg.exec();
}

}  // namespace ui::qt
