/*
 * Keeps the process-wide state in function-local statics reached through small accessors: the
 * class factories, the session number, the application object and the stack of unit names. App
 * publishes its QB_PROC through the global pointer first, then defines the variables and registers
 * the mail classes; its destructor withdraws the pointer and the variable `qb`. Class names pass
 * through one key function when registered, looked up or removed, so case and outer blanks do not
 * matter.
 */
#include "qb_class/app.h"
#include "qb_class/host.h"
#include "qb_class/qb_mail.h"

#include <map>

#include "engine/error.h"
#include "qb_class/qb_proc.h"

namespace qb_class {

namespace {

std::string key_of(const std::string& name) { return upper_text(trim_text(name)); }

std::map<std::string, ClassFactory>& classes() {
  static std::map<std::string, ClassFactory> c;
  return c;
}

int& datasession_number() {
  static int n = 1;
  return n;
}

QbProc*& global_qb() {
  static QbProc* q = nullptr;
  return q;
}

std::vector<std::string>& units() {
  static std::vector<std::string> u;
  return u;
}

}  // namespace

void register_class(const std::string& name, ClassFactory factory) { classes()[key_of(name)] = std::move(factory); }

void unregister_class(const std::string& name) { classes().erase(key_of(name)); }

bool class_registered(const std::string& name) { return classes().count(key_of(name)) != 0; }

std::unique_ptr<Object> create_object(const std::string& name) {
  auto it = classes().find(key_of(name));
  // A name registered with an empty factory is also reported as not found, instead of failing in
  // the call below.
  if (it == classes().end() || !it->second)
    throw xb::Error(kErrClassNotFound, "Class definition " + key_of(name) + " is not found.");
  return it->second();
}

int current_datasession() { return datasession_number(); }

void set_datasession(int n) {
  if (n < 1) throw xb::Error(xb::kErrFunctionArg, "Invalid data session number");
  datasession_number() = n;
}

xb::Session& current_session() { return xb::session(datasession_number()); }

App::App(ui::Ui& ui, std::string work_dir) : qb_(std::make_unique<QbProc>(ui, std::move(work_dir))) {
  global_qb() = qb_.get();
  xb::Value v;
  v.type = xb::Type::Object;
  v.str = "QB_PROC";
  vars().set("qb", v);
  define_host_defaults(vars(), qb_->fmtext);
  register_mail_classes();
}

App::~App() {
  // The destructor body runs before qb_ is destroyed, so the global pointer is cleared while the
  // object still exists.
  if (global_qb() == qb_.get()) {
    global_qb() = nullptr;
    vars().release("qb");
  }
}

QbProc& qb() {
  if (!global_qb()) throw xb::Error(xb::kErrVarNotFound, "Variable 'QB' is not found.");
  return *global_qb();
}

bool has_qb() { return global_qb() != nullptr; }

ProgramUnit::ProgramUnit(std::string name) { units().push_back(upper_text(name)); }

ProgramUnit::~ProgramUnit() {
  // Removes the last name, whichever unit is ending, so units must end in the reverse order of
  // their start.
  if (!units().empty()) units().pop_back();
}

std::string call_stack() {
  std::string r;
  for (const auto& u : units()) r += ":" + u;
  return r;
}

}  // namespace qb_class
