// The interface a host program implements when it embeds the framework: its
// main frame (field captions, printer control codes, its toolbar, the forms
// it registered with their data sessions), the application-wide toolbar, the
// rights object and procedure, and the progress listener of exports.
//
// The framework asks host() whether a piece exists before using it; yearmove
// installs no host, so every piece answers "none". The application-wide
// variables that the framework reads as they stand (msgcap, cAppIcon, i_opr,
// verzeX, qb_verze and the printer settings) get defaults through
// define_host_defaults(), so that a missing one is never an error.
//
// Threads: one thread at a time, as the whole run.
#pragma once

#include <memory>
#include <string>

#include "engine/memvars.h"

namespace qb_class {

// A toolbar that can be enabled and disabled (the frame's `tool`, or the
// application-wide one).
class HostToolbar {
 public:
  virtual ~HostToolbar() = default;
  virtual void set_enabled(bool on) = 0;
  // The value shown in the toolbar's form selector (`combo1`).
  virtual std::string combo1() const { return {}; }
};

// A form the frame registered (`aFORM`).
struct HostForm {
  std::string name;
  std::string caption;
  int datasession = 1;
};

// The host's main frame `frm_app`.
class HostFrame {
 public:
  virtual ~HostFrame() = default;
  // The caption of a table's field.
  virtual std::string VRAT_VL_POL(const std::string& table, const std::string& field) = 0;
  // The printer control-code text for a selector.
  virtual std::string RIDICI_KODY(const std::string& selector) = 0;
  // The frame's toolbar; nullptr when it has none.
  virtual HostToolbar* tool() { return nullptr; }
  // The number of registered forms (`posledni`) and form i, 1-based (`aFORM`).
  virtual int posledni() const { return 0; }
  virtual HostForm aFORM(int i) const = 0;
};

// The rights object `oSecurity` (class `security`).
class HostSecurity {
 public:
  virtual ~HostSecurity() = default;
  // True when the logged-in user holds the right.
  virtual bool has_right(const std::string& right) const = 0;
};

// The progress listener (`progress`) attached to the report exporter.
class ProgressListener {
 public:
  virtual ~ProgressListener() = default;
  virtual void update(double percent, const std::string& text) = 0;
};

// What a host provides; every piece may be missing.
class Host {
 public:
  virtual ~Host() = default;
  virtual HostFrame* frm_app() { return nullptr; }
  virtual HostToolbar* tool() { return nullptr; }
  virtual HostSecurity* oSecurity() { return nullptr; }
  // The rights procedure `pravauz`: edits the user's rights; false when the
  // host has none.
  virtual bool pravauz(double user) {
    (void)user;
    return false;
  }
  // A new progress listener; nullptr when the host has no such class.
  virtual std::unique_ptr<ProgressListener> progress() { return nullptr; }
};

// The installed host; nullptr when none (yearmove).
Host* host();
// REQUIRES: h outlives its installation (nullptr removes it).
void set_host(Host* h);

// The host's frame, toolbar and rights object, or nullptr.
inline HostFrame* host_frame() { return host() ? host()->frm_app() : nullptr; }
inline HostToolbar* host_tool() { return host() ? host()->tool() : nullptr; }
inline HostSecurity* host_security() { return host() ? host()->oSecurity() : nullptr; }

// Defines the variables read as they stand, each only when it is not
// defined yet: msgcap the given caption (the application object's),
// cAppIcon and the version texts empty, i_opr true, the printer settings
// empty.
void define_host_defaults(xb::VarRegistry& vars, const std::string& caption = {});

}  // namespace qb_class
