// The framework's process-wide state: the application object `qb`, the
// current data session, the registry of framework classes and forms that
// are created by name, and the names of the running program units written
// into the error log.
//
// The main line creates one App; while it lives, qb() is its QB_PROC. The
// application-wide variables are the engine's one registry, xb::app_vars().
//
// Threads: the run is one line of calls; nothing here is thread-safe.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/memvars.h"
#include "engine/session.h"

namespace ui {
class Ui;
}

namespace qb_class {

class QbProc;

// --- Framework classes created by name -----------------------------------

// An object of a framework class (what `exist` hands back).
class Object {
 public:
  virtual ~Object() = default;
  // The class name in capitals.
  virtual std::string class_name() const = 0;
};

// A framework form: show() makes it visible, shows it through the Ui and
// returns when it is released (a modal form: when the operator closes it).
class FormObject : public Object {
 public:
  virtual void show(ui::Ui& ui) = 0;
};

using ClassFactory = std::function<std::unique_ptr<Object>()>;

// Registers a class under its name (trimmed, compared in capitals);
// registering a name again replaces its factory.
void register_class(const std::string& name, ClassFactory factory);
void unregister_class(const std::string& name);
bool class_registered(const std::string& name);
// Creates an object of the class. Throws xb::Error 1733 when no class of
// that name is registered; a factory's own errors pass through.
std::unique_ptr<Object> create_object(const std::string& name);

// Family's "Class definition is not found."
constexpr int kErrClassNotFound = 1733;

// --- Data sessions --------------------------------------------------------

// SET DATASESSION: the number of the current data session (1 at start).
int current_datasession();
// REQUIRES: n >= 1.
void set_datasession(int n);
xb::Session& current_session();

// --- Application-wide variables -------------------------------------------

inline xb::VarRegistry& vars() { return xb::app_vars(); }

// --- The application object -----------------------------------------------

// Owns the run's QB_PROC and makes it the global `qb` for its lifetime; the
// variable `qb` (type O, class QB_PROC) is defined meanwhile.
// REQUIRES: no other App exists.
class App {
 public:
  // work_dir: the working folder (native path) in which the error log is
  // written and relative file names are resolved.
  App(ui::Ui& ui, std::string work_dir);
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  QbProc& qb() { return *qb_; }

 private:
  std::unique_ptr<QbProc> qb_;
};

// The application object. REQUIRES: has_qb().
QbProc& qb();
bool has_qb();

// --- Program units for the call stack of the error log --------------------

// Names the running unit for its scope: ProgramUnit u("I2012WP.INIT");
class ProgramUnit {
 public:
  explicit ProgramUnit(std::string name);
  ~ProgramUnit();
  ProgramUnit(const ProgramUnit&) = delete;
  ProgramUnit& operator=(const ProgramUnit&) = delete;
};

// The running units from the outermost, each preceded by ":".
std::string call_stack();

}  // namespace qb_class
