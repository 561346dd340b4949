// URL checks shared by the request and the file services.
#pragma once

namespace qmbase_http {

// True for a well-formed absolute URL whose scheme is http or https.
bool IsHttpUrl(const char* url);

}  // namespace qmbase_http
