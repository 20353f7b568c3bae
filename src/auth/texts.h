#pragma once

// The sign-in flows' own failure texts; the page shows them after its own prefix, and
// recognises "apple_not_configured".
namespace tessel::auth::text {

inline constexpr const char kLoopbackAddress[] = "loopback 주소 실패";
inline constexpr const char kTimedOut[] = "로그인 시간이 초과됐습니다.";
inline constexpr const char kNoCode[] = "인증 코드를 받지 못했습니다.";
inline constexpr const char kNoOtt[] = "인증 정보를 받지 못했습니다.";
inline constexpr const char kLoginFailed[] = "로그인 실패";
inline constexpr const char kAppleNotConfigured[] = "apple_not_configured";
inline constexpr const char kAppleLoginFailed[] = "apple_login_failed";
// The answer of a sign-in the page cancelled (the page has moved on and ignores it).
inline constexpr const char kCancelled[] = "signin_cancelled";
inline constexpr const char kListenerStart[] = "loopback listener could not start";
// Prefix of every failure to start the browser (the page says the browser could not be opened).
inline constexpr const char kBrowserOpenFailed[] = "browser_open_failed: ";

}  // namespace tessel::auth::text
