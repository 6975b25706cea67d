#include "platform/window_module.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>
#include <ostream>

namespace ui {

std::string window_module_path() {
  std::error_code ec;
  std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec || exe.empty()) return {};
  return (exe.parent_path() / kWindowModuleFile).string();
}

bool window_module_present() {
  std::string path = window_module_path();
  return !path.empty() && access(path.c_str(), R_OK) == 0;
}

WindowRun load_window_module(std::ostream& err) {
  static std::once_flag once;
  static WindowRunFn run = nullptr;
  static std::string failure;
  std::call_once(once, [] {
    std::string path = window_module_path();
    if (path.empty() || access(path.c_str(), F_OK) != 0) return;
    // Every symbol bound now: a module that does not fit the executable
    // fails here with the loader's message, not in the middle of a run.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
      failure = dlerror();
      return;
    }
    using Entry = WindowRunFn (*)();
    auto entry = reinterpret_cast<Entry>(dlsym(handle, kWindowModuleEntry));
    if (entry) run = entry();
    if (!run) failure = path + ": " + kWindowModuleEntry + " chybí";
    // The module stays loaded: the toolkit does not support unloading.
  });
  if (!failure.empty()) {
    static std::once_flag said;
    std::call_once(said, [&] { err << "yearmove: modul okna nelze načíst: " << failure << "\n"; });
  }
  if (!run) return {};
  return run;
}

}  // namespace ui
