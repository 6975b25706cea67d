// libcurl, loaded on first use: runs that send no mail and reach no FTP
// server do not load it nor the many libraries it needs. The library's
// header gives the types and constants; its functions are called through
// the table here.
#pragma once

#include <curl/curl.h>

#include <string>

namespace qb_class {

struct CurlApi {
  CURL* (*easy_init)();
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...);
  CURLcode (*easy_perform)(CURL*);
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...);
  void (*easy_cleanup)(CURL*);
  const char* (*easy_strerror)(CURLcode);
  char* (*easy_escape)(CURL*, const char*, int);
  void (*free)(void*);
  curl_slist* (*slist_append)(curl_slist*, const char*);
  void (*slist_free_all)(curl_slist*);
  curl_mime* (*mime_init)(CURL*);
  void (*mime_free)(curl_mime*);
  curl_mimepart* (*mime_addpart)(curl_mime*);
  CURLcode (*mime_data)(curl_mimepart*, const char*, size_t);
  CURLcode (*mime_filedata)(curl_mimepart*, const char*);
  CURLcode (*mime_filename)(curl_mimepart*, const char*);
  CURLcode (*mime_type)(curl_mimepart*, const char*);
  CURLcode (*mime_encoder)(curl_mimepart*, const char*);
  CURLcode (*mime_headers)(curl_mimepart*, curl_slist*, int);
};

// Loads libcurl once per process (and makes its global set-up) and returns
// its functions; null when it cannot be loaded, *error (when given) saying
// why.
const CurlApi* load_curl(std::string* error = nullptr);

// The loaded functions. REQUIRES: load_curl() has succeeded.
const CurlApi& curl();

}  // namespace qb_class
