/*
 * Holds the process-wide pointer to the installed host, which it does not own, and gives defaults
 * to the variables the framework reads unchecked.
 */
#include "qb_class/host.h"

#include "engine/value.h"

namespace qb_class {

namespace {
Host* g_host = nullptr;
}

Host* host() { return g_host; }
void set_host(Host* h) { g_host = h; }

void define_host_defaults(xb::VarRegistry& vars, const std::string& caption) {
  auto def = [&vars](const char* name, xb::Value v) {
    // A value set earlier wins, so a repeated call overwrites nothing.
    if (!vars.exists(name)) vars.set(name, std::move(v));
  };
  def("msgcap", xb::Value::Char(caption));
  def("cAppIcon", xb::Value::Char(""));
  def("i_opr", xb::Value::Logical(true));
  def("verzeX", xb::Value::Char(""));
  def("qb_verze", xb::Value::Char(""));
  for (const char* p : {"ctf98", "ctfCESKY", "ctfcp", "ctfSTR", "ctfdl", "ctfdp", "ctfds"})
    def(p, xb::Value::Char(""));
}

}  // namespace qb_class
