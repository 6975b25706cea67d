// The Qt window: the direct Ui (GUI thread), the main window with status
// and progress, the wait window, and the hand-over from the job's thread.
#include "platform/qt/qt_ui.h"
#include "platform/qt/qt_print.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>
#include <QMetaObject>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <exception>
#include <map>
#include <thread>

#include "platform/form.h"
#include "platform/qt/qt_views.h"

namespace ui::qt {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }

// The window beside which the run works: status line and progress.
class MainWindow : public QWidget {
 public:
  // The bar runs over 1000 steps, so one step is a tenth of a percent. The progress row starts
  // hidden and shows between progress_begin and progress_end; the status line stays visible
  // throughout.
  MainWindow() {
    setWindowTitle(QStringLiteral("yearmove"));
    auto* lay = new QVBoxLayout(this);
    status_ = new QLabel(this);
    status_->setObjectName("status");
    status_->setWordWrap(true);
    title_ = new QLabel(this);
    title_->setObjectName("progress_title");
    bar_ = new QProgressBar(this);
    bar_->setObjectName("progress_bar");
    bar_->setRange(0, 1000);
    text_ = new QLabel(this);
    text_->setObjectName("progress_text");
    lay->addWidget(status_);
    lay->addStretch();
    lay->addWidget(title_);
    lay->addWidget(bar_);
    lay->addWidget(text_);
    show_progress(false);
    resize(520, 180);
  }
  void set_status(const std::string& s) { status_->setText(q(s)); }
  void progress_begin(const std::string& t) {
    title_->setText(q(t));
    bar_->setValue(0);
    text_->clear();
    show_progress(true);
  }
  // The bar rounds to tenths while its label rounds down to whole percent, and both clamp first.
  // With p = 99.96 the bar stands at 1000 but the label reads "99 %", so 100 is not announced
  // before it is reached.
  void progress(double p, const std::string& t) {
    bar_->setValue(int(std::lround(std::clamp(p, 0.0, 100.0) * 10)));
    bar_->setFormat(QString::number(int(std::floor(std::clamp(p, 0.0, 100.0)))) + " %");
    text_->setText(q(t));
  }
  void progress_end() { show_progress(false); }
  // Read by closeEvent to refuse closing. run_with_qt sets it before the worker starts and clears
  // it after the join.
  std::atomic<bool> running{false};

 protected:
  void closeEvent(QCloseEvent* e) override {
    // The run cannot be left half done from the window's close box.
    if (running) e->ignore();
    else e->accept();
  }

 private:
  void show_progress(bool on) {
    title_->setVisible(on);
    bar_->setVisible(on);
    text_->setVisible(on);
  }
  QLabel* status_;
  QLabel* title_;
  QProgressBar* bar_;
  QLabel* text_;
};

// A small window that never takes the focus. It ends on a key or click
// anywhere in the application.
class WaitWindow : public QLabel {
 public:
  // No parent and no focus: showing the window must not take the keyboard from whatever the
  // operator is using. Since no parent deletes it, QtUi does.
  WaitWindow()
      : QLabel(nullptr, Qt::ToolTip | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                            Qt::WindowDoesNotAcceptFocus) {
    setObjectName("wait_window");
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setMargin(10);
    setStyleSheet("QLabel { background: #ffffe1; color: black; border: 1px solid #808080; }");
  }
};

void set_icon(QMessageBox& box, int type) {
  switch (BoxKind::icon(type)) {
    case kIconStop: box.setIcon(QMessageBox::Critical); break;
    case kIconQuestion: box.setIcon(QMessageBox::Question); break;
    case kIconExclamation: box.setIcon(QMessageBox::Warning); break;
    case kIconInformation: box.setIcon(QMessageBox::Information); break;
    default: box.setIcon(QMessageBox::NoIcon); break;
  }
}

// Shows each request at once with Qt widgets. It is a QObject so that it can filter the
// application's events while a wait window is up.
class QtUi : public QObject, public Ui {
 public:
  // main_ stays null when parent is null or some other widget. Status and progress calls then do
  // nothing, while the boxes and dialogs still work.
  explicit QtUi(QWidget* parent) : parent_(parent), main_(dynamic_cast<MainWindow*>(parent)) {}
  ~QtUi() override { delete wait_; }

  bool print_pages(const PrintPages& job, bool preview) override { return print_with_qt(parent_, job, preview); }

  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file) override {
    QMessageBox box(parent_);
    box.setWindowTitle(q(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(q(text));
    set_icon(box, type);
    if (!icon_file.empty() && QFileInfo::exists(q(icon_file))) box.setWindowIcon(QIcon(q(icon_file)));
    // Maps each button back to its answer code, because exec() does not return those codes for
    // buttons added by hand. The box owns the buttons, so the pointers are good until it goes out
    // of scope.
    std::map<QAbstractButton*, int> answers;
    int def = BoxKind::default_answer(type), esc = BoxKind::escape_answer(type);
    for (int a : BoxKind::buttons(type)) {
      QMessageBox::ButtonRole role = a == kCancel || a == kAbort ? QMessageBox::RejectRole
                                     : a == kNo                  ? QMessageBox::NoRole
                                     : a == kYes                 ? QMessageBox::YesRole
                                                                 : QMessageBox::AcceptRole;
      QPushButton* b = box.addButton(q(BoxKind::button_caption(a)), role);
      // The object name carries the answer number, which lets a test find a button without relying
      // on its caption.
      b->setObjectName(QString("answer_%1").arg(a));
      answers[b] = a;
      if (a == def) box.setDefaultButton(b);
      if (a == esc) box.setEscapeButton(b);
    }
    box.exec();
    auto it = answers.find(box.clickedButton());
    // A box closed without a known button counts as the escape answer. For a kBoxYesNo box that is
    // kNo.
    return it == answers.end() ? esc : it->second;
  }

  void summary_box(const std::string& text, int type, const std::string& caption,
                   const std::string& file) override {
    QMessageBox box(parent_);
    box.setObjectName("summary_box");
    box.setWindowTitle(q(caption));
    box.setTextFormat(Qt::PlainText);
    box.setText(q(text));
    set_icon(box, type);
    QPushButton* open = box.addButton(QStringLiteral("Otevřít protokol"), QMessageBox::ActionRole);
    open->setObjectName("summary_open");
    QPushButton* ok = box.addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
    ok->setObjectName("summary_ok");
    // OK is both the default and the escape button, so Enter, Esc and the close box all leave
    // without opening the file.
    box.setDefaultButton(ok);
    box.setEscapeButton(ok);
    box.exec();
    // The file is opened after the box has closed. open_address waits for the opener to exit, and
    // the GUI thread is held for that time.
    if (box.clickedButton() == open) open_address(file);
  }

  void wait_window(const std::string& text, Wait how) override {
    // The window and the application-wide event filter are made together on first use. Later calls
    // reuse both, so the filter is not installed again.
    if (!wait_) {
      wait_ = new WaitWindow;
      qApp->installEventFilter(this);
    }
    wait_->setText(q(text));
    wait_->adjustSize();
    // The position depends on the window's width, so this has to follow adjustSize().
    place_wait();
    wait_->show();
    wait_->raise();
    if (how.mode == Wait::kNoWait) return;
    // A nested loop keeps the GUI painting and taking events while this call waits. It ends by
    // timeout, by a key or click seen in eventFilter, or by wait_clear.
    QEventLoop loop;
    hold_ = &loop;
    // The timer is bound to the loop object: if a key ends the wait early, the pending timeout
    // dies with the loop. Seconds become milliseconds, so 2.5 gives 2500, and a negative time
    // counts as 0.
    if (how.mode == Wait::kSeconds) QTimer::singleShot(int(std::max(0.0, how.seconds) * 1000), &loop, &QEventLoop::quit);
    loop.exec();
    // The loop lives on this stack frame. hold_ must be cleared before returning, or a later key
    // press would call quit() on a dead object.
    hold_ = nullptr;
    if (wait_) wait_->hide();
  }

  // Hides the window and also ends a running wait, so that the wait_window call holding it
  // returns.
  void wait_clear() override {
    if (wait_) wait_->hide();
    if (hold_) hold_->quit();
  }

  void status(const std::string& text) override {
    if (main_) main_->set_status(text);
  }

  std::string input_box(const std::string& prompt, const std::string& caption,
                        const std::string& proposal) override {
    QInputDialog dlg(parent_);
    dlg.setObjectName("input_box");
    dlg.setWindowTitle(q(caption));
    dlg.setLabelText(q(prompt));
    dlg.setTextValue(q(proposal));
    dlg.setOkButtonText(QStringLiteral("OK"));
    dlg.setCancelButtonText(QStringLiteral("Storno"));
    // Cancel gives an empty string, the same as OK on an empty field; the caller cannot tell the
    // two apart.
    if (dlg.exec() != QDialog::Accepted) return {};
    return dlg.textValue().toStdString();
  }

  std::string pick_folder(const std::string& text, const std::string& caption,
                          const std::string& start) override {
    QFileDialog dlg(parent_, q(caption.empty() ? text : caption), q(start));
    dlg.setObjectName("folder_dialog");
    dlg.setFileMode(QFileDialog::Directory);
    dlg.setOption(QFileDialog::ShowDirsOnly, true);
    dlg.setLabelText(QFileDialog::Accept, QStringLiteral("Vybrat"));
    dlg.setLabelText(QFileDialog::Reject, QStringLiteral("Storno"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    std::string s = dlg.selectedFiles().first().toStdString();
    // The result ends in a slash so that a file name can be appended directly: "/data/in" becomes
    // "/data/in/", while the root "/" stays as it is. An empty result means cancelled.
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
  }

  std::string pick_file(const FileRequest& req) override {
    QString filter;
    if (!req.extensions.empty()) {
      QStringList pats;
      // Extensions come as a semicolon list without dots: "dbf; txt" becomes "*.dbf *.txt". An
      // empty list leaves the dialog without a filter.
      for (const QString& e : q(req.extensions).split(';', Qt::SkipEmptyParts)) pats << "*." + e.trimmed();
      filter = QStringLiteral("Soubory (%1);;Všechny soubory (*)").arg(pats.join(' '));
    }
    QFileDialog dlg(parent_, q(req.caption.empty() ? req.text : req.caption), q(req.start), filter);
    dlg.setObjectName("file_dialog");
    dlg.setAcceptMode(req.save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
    // Saving may name a file that does not exist yet; opening demands an existing one.
    dlg.setFileMode(req.save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
    dlg.setLabelText(QFileDialog::Reject, QStringLiteral("Storno"));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return {};
    return dlg.selectedFiles().first().toStdString();
  }

  void browse(BrowseSource& src, const std::string& caption) override { show_browse_dialog(src, caption, parent_); }
  void show_form(Form& form) override { show_form_dialog(form, parent_); }
  int popup_menu(const std::vector<MenuItem>& items) override {
    // While a modal dialog is open, Qt blocks input to the windows behind it, so the menu has to
    // belong to that dialog to be usable.
    QMenu menu(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : parent_);
    menu.setObjectName("popup_menu");
    std::vector<QAction*> acts;
    for (const MenuItem& m : items) {
      if (m.separator) {
        // Separators take a place in acts too, which keeps its indexes equal to those of items.
        // With a separator at index 1, choosing the entry after it returns 2.
        acts.push_back(menu.addSeparator());
        continue;
      }
      QAction* a = menu.addAction(QString::fromStdString(m.caption));
      a->setEnabled(m.enabled);
      acts.push_back(a);
    }
    // exec() gives null when the menu is dismissed; the test on chosen below turns that into -1.
    QAction* chosen = menu.exec(QCursor::pos());
    for (size_t i = 0; i < acts.size(); ++i)
      if (acts[i] == chosen && chosen) return int(i);
    return -1;
  }

  void progress_begin(const std::string& title) override {
    if (main_) main_->progress_begin(title);
  }
  void progress(double percent, const std::string& text) override {
    if (main_) main_->progress(percent, text);
  }
  void progress_end() override {
    if (main_) main_->progress_end();
  }

  // Sees the events of the whole application once the first wait window was made. A key or click
  // hides a visible wait window, also one that holds nothing. The event is passed on, so the same
  // key still reaches the widget it was meant for.
  bool eventFilter(QObject* o, QEvent* e) override {
    if (wait_ && wait_->isVisible() &&
        (e->type() == QEvent::KeyPress || e->type() == QEvent::MouseButtonPress)) {
      wait_->hide();
      if (hold_) hold_->quit();
    }
    return QObject::eventFilter(o, e);
  }

 private:
  // Puts the window near the top right corner of the parent, or of the primary screen when the
  // parent is hidden or null. A frame with its right edge at 619 and a wait window 200 wide give x
  // = 399.
  void place_wait() {
    QRect area;
    if (parent_ && parent_->isVisible()) area = parent_->frameGeometry();
    else if (QScreen* s = QGuiApplication::primaryScreen()) area = s->availableGeometry();
    wait_->move(area.right() - wait_->width() - 20, area.top() + 40);
  }

  QWidget* parent_;
  MainWindow* main_;
  WaitWindow* wait_ = nullptr;
  // Set while wait_window runs its nested loop, null otherwise; not owned.
  QEventLoop* hold_ = nullptr;
};

// The Ui of the job's thread: every call runs on the GUI thread.
class MarshalUi : public Ui {
 public:
  // Keeps references without owning them, so both objects must outlive the job. context serves to
  // name the GUI thread and to receive the queued calls.
  MarshalUi(Ui& gui, QObject* context) : gui_(gui), ctx_(context) {}

  bool print_pages(const PrintPages& job, bool preview) override {
    // Capturing by reference works here because call() blocks: the arguments stay alive on the
    // job's stack until the GUI thread is done with them.
    return call([&] { return gui_.print_pages(job, preview); });
  }

  int message_box(const std::string& text, int type, const std::string& caption,
                  const std::string& icon_file) override {
    return call([&] { return gui_.message_box(text, type, caption, icon_file); });
  }
  void summary_box(const std::string& text, int type, const std::string& caption,
                   const std::string& file) override {
    // The dummy 0 gives call() a value to store, since it cannot declare a result of type void.
    call([&] { gui_.summary_box(text, type, caption, file); return 0; });
  }
  void wait_window(const std::string& text, Wait how) override {
    // A posted call may run after this function has returned, so it captures copies of text and
    // how. A wait that holds the run goes through call() and blocks the job as well.
    if (how.mode == Wait::kNoWait) post([this, text, how] { gui_.wait_window(text, how); });
    else call([&] { gui_.wait_window(text, how); return 0; });
  }
  void wait_clear() override {
    // Posted through the same queue as the wait window itself, so a clear cannot overtake an
    // earlier show.
    post([this] { gui_.wait_clear(); });
  }
  void status(const std::string& text) override {
    post([this, text] { gui_.status(text); });
  }
  std::string input_box(const std::string& prompt, const std::string& caption,
                        const std::string& proposal) override {
    return call([&] { return gui_.input_box(prompt, caption, proposal); });
  }
  std::string pick_folder(const std::string& text, const std::string& caption,
                          const std::string& start) override {
    return call([&] { return gui_.pick_folder(text, caption, start); });
  }
  std::string pick_file(const FileRequest& req) override {
    return call([&] { return gui_.pick_file(req); });
  }
  void browse(BrowseSource& src, const std::string& caption) override {
    call([&] { gui_.browse(src, caption); return 0; });
  }
  void show_form(Form& form) override {
    call([&] { gui_.show_form(form); return 0; });
  }
  int popup_menu(const std::vector<MenuItem>& items) override {
    return call([&] { return gui_.popup_menu(items); });
  }
  void progress_begin(const std::string& title) override {
    // Forgets the last state so that the first report of a new step is posted even if it equals
    // the last one of the step before.
    last_percent_ = -1;
    last_text_.clear();
    post([this, title] { gui_.progress_begin(title); });
  }
  void progress(double percent, const std::string& text) override {
    // Posted only when the shown state changes: a step may report every row.
    int p = int(std::floor(percent * 10));
    // Compares tenths of a percent: 45.61 and 45.68 both give 456, so with the same text the
    // second is dropped. This keeps a fast step from flooding the GUI's event queue.
    if (p == last_percent_ && text == last_text_) return;
    last_percent_ = p;
    last_text_ = text;
    post([this, percent, text] { gui_.progress(percent, text); });
  }
  void progress_end() override {
    post([this] { gui_.progress_end(); });
  }

 private:
  bool on_gui() const { return QThread::currentThread() == ctx_->thread(); }

  // Runs f on the GUI thread and returns its result to the caller. The result type must be default
  // constructible, as it is created before f has run.
  template <class F>
  auto call(F f) -> decltype(f()) {
    // A blocking queued call from the GUI thread to itself would wait forever, so there f runs
    // directly.
    if (on_gui()) return f();
    decltype(f()) result{};
    std::exception_ptr err;
    QMetaObject::invokeMethod(
        ctx_,
        [&] {
          // An exception must not travel through Qt's event loop. It is caught on the GUI thread,
          // carried over in err and thrown again on the calling thread.
          try {
            result = f();
          } catch (...) {
            err = std::current_exception();
          }
        },
        Qt::BlockingQueuedConnection);
    if (err) std::rethrow_exception(err);
    return result;
  }

  // Runs f later on the GUI thread without waiting, or at once when already there. f must own what
  // it uses, apart from objects that outlive the queue.
  template <class F>
  void post(F f) {
    if (on_gui()) f();
    else QMetaObject::invokeMethod(ctx_, std::move(f), Qt::QueuedConnection);
  }

  Ui& gui_;
  QObject* ctx_;
  int last_percent_ = -1;
  std::string last_text_;
};

}  // namespace

std::unique_ptr<Ui> make_direct_ui(QWidget* parent) { return std::make_unique<QtUi>(parent); }

int run_with_qt(int argc, char** argv, std::function<int(Ui&)> job) {
  // QApplication keeps a reference to argc, so the copy is declared before own and outlives it.
  int qargc = argc;
  std::unique_ptr<QApplication> own;
  if (!QApplication::instance()) own = std::make_unique<QApplication>(qargc, argv);
  bool quit_on_close = QApplication::quitOnLastWindowClosed();
  // Otherwise the closing of the last visible window could quit the application and end the loop
  // below while the worker still runs. The old setting is put back at the end, also before an
  // exception is rethrown.
  QApplication::setQuitOnLastWindowClosed(false);

  int rc = 0;
  std::exception_ptr err;
  {
    // The window, both Uis and the loop are declared before the worker that uses them, and the
    // join comes before they are destroyed.
    MainWindow win;
    win.show();
    QtUi direct(&win);
    MarshalUi marshal(direct, &win);
    win.running = true;
    QEventLoop loop;
    std::thread worker([&] {
      try {
        rc = job(marshal);
      } catch (...) {
        err = std::current_exception();
      }
      // Sent after a normal end and after an exception alike; without it the GUI thread would stay
      // in exec() for good.
      QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
    });
    // The quit may be posted before the loop runs; it is queued, so exec()
    // still sees it.
    loop.exec();
    // rc and err are written by the worker without a lock. The join makes them ready to read here.
    worker.join();
    win.running = false;
    // Work posted by the job's last calls is done before the window goes.
    QCoreApplication::processEvents();
  }
  QApplication::setQuitOnLastWindowClosed(quit_on_close);
  if (err) std::rethrow_exception(err);
  return rc;
}

}  // namespace ui::qt
