// Input composites of the framework (class library `qb_get`): so far the
// path field `qb_getdir` with its `mincesta`.
//
// qb_getdir is a path control (label, path box, "..." button that is not a
// tab stop) added to a form, with these rules:
//   - the button, or a double-click in the box, opens the folder picker
//     ("Zvolte adresář"); a chosen folder becomes the path (with qb_soubor:
//     the folder + qb_soubor when that file is there, else "Soubor se na
//     zadané cestě nenachází."); a cancel leaves the path; the box gets the
//     focus;
//   - leaving the box with a path stores an existing folder (or file) in its
//     shortest form (mincesta) and offers to create a missing folder.
// Paths are the package's folder texts (backslashes, drive letters); the
// picker's native answer is turned into a full folder text by the drive map
// (see folder_text).
//
// Threads: as ui::Form, one thread at a time.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "engine/value.h"
#include "platform/form.h"

namespace qb_class {

class QbProc;

// The shortest form of a path: a value that is not text gives " "; else the
// trimmed path in upper case, and when it names an existing file or folder
// (relative texts against work_dir), its path relative to work_dir, a
// folder with a trailing backslash. A target on another drive of the drive
// map keeps its full form ("D:\DATA\"); the working folder itself is ".\".
// work_dir is a native folder.
std::string mincesta(const xb::Value& path, const std::string& work_dir);

// The full folder text of a native path: the drive of the drive map whose
// folder holds it (the deepest; C among equals), then the rest with
// backslashes: "/" -> "C:\" by default. A trailing separator is kept. A text
// that is not an absolute native path comes back unchanged.
std::string folder_text(const std::string& native);

class qb_getdir {
 public:
  static constexpr const char* kPrompt = "Zvolte adresář";
  static constexpr const char* kNoFile = "Soubor se na zadané cestě nenachází.";

  // Adds the path control to the form. REQUIRES: qb outlives the form.
  qb_getdir(ui::Form& form, QbProc& qb, const std::string& name, int left, int top, int width,
            int height, const std::string& caption = "Zadejte cestu:");

  ui::Control& control() const;

  // The name of a file that must lie in the chosen folder; "" (the default)
  // when the field takes a folder.
  void set_soubor(const std::string& file);
  const std::string& soubor() const;
  // The picker's start folder (a folder text, "" for the picker's default),
  // asked each time it opens.
  void set_start(std::function<std::string()> start);
  // Called after each use of the picker with its answer as a folder text
  // ("" when cancelled), after the path has been set.
  void set_on_pick(std::function<void(const std::string&)> f);

  // What the button and the double-click do.
  void pick();
  // The checks on leaving the box; the focus always leaves.
  void check();
  // mincesta against the working folder of qb.
  std::string mincesta(const xb::Value& path) const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace qb_class
