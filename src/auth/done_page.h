#pragma once

// The page the browser shows when a sign-in redirect reaches the loopback listener: the same
// self-contained page whatever the outcome, in the language the browser lists first.
#include <string>
#include <string_view>

namespace tessel::auth {

// "ko", "ja", "zh" or "en" from an Accept-Language value: the first entry only, trimmed,
// lower-cased, by its first two bytes.
std::string page_language(std::string_view accept_language);

// The complete HTML document (sent with status 200 and "text/html; charset=utf-8").
std::string oauth_done_page(std::string_view accept_language);

// The short page a redirect gets when its sign-in was cancelled in the app (status 200,
// "text/html; charset=utf-8"): it says so, in the same languages.
std::string oauth_cancelled_page(std::string_view accept_language);

// The wordmark picture and the path data of its monogram (the wordmark's last path).
std::string_view wordmark_svg();
std::string_view monogram_path();

}  // namespace tessel::auth
