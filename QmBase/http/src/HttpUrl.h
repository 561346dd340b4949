// URL checks and transfer set-up shared by the request and the file services.
#pragma once

#include <curl/curl.h>

namespace qmbase_http {

class HttpJob;

// True for a well-formed absolute URL whose scheme is http or https.
bool IsHttpUrl(const char* url);

// The options every transfer of both services starts from: its job, the URL,
// http and https only (redirects included, at most 10), no signals.
void SetCommonOptions(CURL* easy, HttpJob* job, const char* url);

}  // namespace qmbase_http
