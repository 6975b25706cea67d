/*
 * Binds the libcurl functions by name and hands them out as one table shared by the whole process.
 * load_curl() runs load() a single time and keeps the outcome, so a failure is as final as a
 * success and its text stays in failure for later callers. curl() returns the same table.
 */
#include "qb_class/curl_api.h"

#include <dlfcn.h>

#include <cstdlib>
#include <mutex>

namespace qb_class {

namespace {

CurlApi loaded{};
std::string failure;

template <class F>
bool bind(void* lib, const char* name, F* fn) {
  *fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!*fn) failure = std::string("libcurl: chybí ") + name;
  return *fn != nullptr;
}

bool load() {
  // The library's run-time name, found where the system's loader finds
  // libraries; never a path of the working folder.
  void* lib = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    failure = dlerror();
    return false;
  }
  // Filled as a local copy and stored in loaded after the global set-up succeeded, so loaded never
  // holds a half-bound table.
  CurlApi a{};
  CURLcode (*global_init)(long) = nullptr;
  // The chain stops at the first function that is missing, so failure names that one.
  if (!(bind(lib, "curl_global_init", &global_init) && bind(lib, "curl_easy_init", &a.easy_init) &&
        bind(lib, "curl_easy_setopt", &a.easy_setopt) && bind(lib, "curl_easy_perform", &a.easy_perform) &&
        bind(lib, "curl_easy_getinfo", &a.easy_getinfo) && bind(lib, "curl_easy_cleanup", &a.easy_cleanup) &&
        bind(lib, "curl_easy_strerror", &a.easy_strerror) && bind(lib, "curl_easy_escape", &a.easy_escape) &&
        bind(lib, "curl_free", &a.free) && bind(lib, "curl_slist_append", &a.slist_append) &&
        bind(lib, "curl_slist_free_all", &a.slist_free_all) && bind(lib, "curl_mime_init", &a.mime_init) &&
        bind(lib, "curl_mime_free", &a.mime_free) && bind(lib, "curl_mime_addpart", &a.mime_addpart) &&
        bind(lib, "curl_mime_data", &a.mime_data) && bind(lib, "curl_mime_filedata", &a.mime_filedata) &&
        bind(lib, "curl_mime_filename", &a.mime_filename) && bind(lib, "curl_mime_type", &a.mime_type) &&
        bind(lib, "curl_mime_encoder", &a.mime_encoder) && bind(lib, "curl_mime_headers", &a.mime_headers)))
    return false;
  if (global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    failure = "libcurl: curl_global_init selhal";
    return false;
  }
  loaded = a;
  return true;
}

}  // namespace

const CurlApi* load_curl(std::string* error) {
  static std::once_flag once;
  static bool ok = false;
  // Concurrent first callers wait here until load() has returned, so ok and failure are settled
  // before they are read.
  std::call_once(once, [] { ok = load(); });
  if (!ok && error) *error = failure;
  return ok ? &loaded : nullptr;
}

const CurlApi& curl() {
  const CurlApi* a = load_curl();
  if (!a) std::abort();
  return *a;
}

}  // namespace qb_class
