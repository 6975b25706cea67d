// A robot for the offscreen Qt tests: steps run in order on the GUI thread
// against the active modal window. A step's test says whether the window is
// the one it waits for; its action then answers it. A window no step
// handles is closed after a while so that a test cannot hang.
#pragma once

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <vector>

class Robot {
 public:
  struct Step {
    std::function<bool(QWidget*)> is;
    std::function<void(QWidget*)> act;
  };
  explicit Robot(std::vector<Step> steps) : steps_(std::move(steps)) {
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    timer_.start(20);
  }
  bool finished() const { return next_ == steps_.size(); }
  bool rescued() const { return rescued_; }

 private:
  void tick() {
    QWidget* m = QApplication::activeModalWidget();
    if (!m) return;
    if (next_ < steps_.size() && steps_[next_].is(m)) {
      ticks_ = 0;
      // Acted on from a fresh timer event: a timer does not fire again
      // while its own handler runs a nested modal loop.
      QPointer<QWidget> w = m;
      size_t i = next_++;
      QTimer::singleShot(0, &timer_, [this, w, i] {
        if (w) steps_[i].act(w);
      });
      return;
    }
    if (++ticks_ > 250) {
      rescued_ = true;
      ticks_ = 0;
      if (auto* d = qobject_cast<QDialog*>(m)) d->reject();
      else m->close();
    }
  }
  std::vector<Step> steps_;
  size_t next_ = 0;
  int ticks_ = 0;
  bool rescued_ = false;
  QTimer timer_;
};
