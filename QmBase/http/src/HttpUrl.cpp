/*
 * Offers two helpers for the request and file transfers: IsHttpUrl parses a URL with libcurl's URL
 * API and accepts only the schemes http and https, in any case. SetCommonOptions gives an easy
 * handle its job, URL, protocol limits, redirect rules and no-signal mode.
 */
#include "HttpUrl.h"

#include <curl/curl.h>
#include <strings.h>

#include "HttpService.h"

namespace qmbase_http {

bool IsHttpUrl(const char* url) {
  if (url == nullptr || *url == '\0') return false;
  // libcurl's global state is set up first, because this check can run before any transfer has
  // started.
  InitCurl();
  CURLU* u = curl_url();
  if (u == nullptr) return false;
  bool ok = false;
  char* scheme = nullptr;
  // The scheme is read only if the whole URL parses, so "http//missing-colon" or an empty host
  // part gives false.
  if (curl_url_set(u, CURLUPART_URL, url, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
    ok = strcasecmp(scheme, "http") == 0 || strcasecmp(scheme, "https") == 0;
  }
  curl_free(scheme);
  curl_url_cleanup(u);
  return ok;
}

void SetCommonOptions(CURL* easy, HttpJob* job, const char* url) {
  // Run uses this pointer to find the job of each transfer that has finished.
  curl_easy_setopt(easy, CURLOPT_PRIVATE, job);
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
}

}  // namespace qmbase_http
