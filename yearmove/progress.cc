/*
 * Builds the progress text and paces the reports: the constructor opens the window and sends the
 * first one, each update sets the count at which the next is due, and the destructor closes the
 * window.
 */
#include "yearmove/progress.h"

#include <algorithm>

#include "platform/ui.h"

namespace ym {

namespace {

std::string grouped(uint64_t n) {
  std::string s = std::to_string(n), out;
  for (size_t i = 0; i < s.size(); ++i) {
    // A space goes in where the digits left are a multiple of three.
    if (i && (s.size() - i) % 3 == 0) out += ' ';
    out += s[i];
  }
  return out;
}

}  // namespace

std::string rows_of_text(uint64_t done, uint64_t total) {
  return grouped(done) + " z " + grouped(total) + " řádků";
}

RowProgress::RowProgress(ui::Ui& ui, const std::string& table, uint64_t total) : table_(table), total_(total) {
  if (total <= kMinRows) return;
  ui_ = &ui;
  ui_->progress_begin(table_);
  next_ = 0;
  update();
}

RowProgress::~RowProgress() {
  if (!ui_) return;
  try {
    ui_->progress_end();
  } catch (...) {
  }
}

void RowProgress::update() {
  uint64_t shown = std::min(done_, total_);
  ui_->progress(100.0 * double(shown) / double(total_), table_ + ": " + rows_of_text(shown, total_));
  // For 50 000 rows the step is 500, so a report at 730 sets the next for 1000.
  uint64_t step = std::max<uint64_t>(1, total_ / 100);
  // The last row is told too, whatever the step.
  next_ = done_ >= total_ ? std::numeric_limits<uint64_t>::max() : std::min(done_ - done_ % step + step, total_);
}

}  // namespace ym
