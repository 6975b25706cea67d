// Progress of a step over one table's rows, for the operator: the Ui's
// progress window titled with the table, "rows done of rows to do" as its
// text. Shown only for tables of more than kMinRows rows; the Ui hears of
// it at most once per whole percent, so a row costs an increment and a
// comparison.
//
// Threads: used by the run's thread only, like the Ui it talks to.
#pragma once

#include <cstdint>
#include <limits>
#include <string>

namespace ui {
class Ui;
}

namespace ym {

class RowProgress {
 public:
  static constexpr uint64_t kMinRows = 10000;

  // Shows nothing when total is kMinRows or fewer.
  RowProgress(ui::Ui& ui, const std::string& table, uint64_t total);
  ~RowProgress();
  RowProgress(const RowProgress&) = delete;
  RowProgress& operator=(const RowProgress&) = delete;

  void tick() {
    if (++done_ >= next_) update();
  }
  void add(uint64_t n) {
    done_ += n;
    if (done_ >= next_) update();
  }
  bool shown() const { return ui_ != nullptr; }

 private:
  void update();

  ui::Ui* ui_ = nullptr;
  std::string table_;
  uint64_t total_ = 0, done_ = 0;
  uint64_t next_ = std::numeric_limits<uint64_t>::max();
};

// "12 345 z 50 000 řádků"
std::string rows_of_text(uint64_t done, uint64_t total);

}  // namespace ym
