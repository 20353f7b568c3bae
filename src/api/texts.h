#pragma once

// The service client's own texts and defaults, in one place. Failure texts reach the page
// unchanged; the page matches some of them by substring.
namespace tessel::api::text {

// Failures of the commands themselves (the HTTP client's texts come from api/http.h).
inline constexpr const char* kRequestFailed = "request_failed";
inline constexpr const char* kLoginFailed = "login_failed";
inline constexpr const char* kCreateWorkspaceFailed = "워크스페이스 생성 실패";
inline constexpr const char* kWorkerTokenFailed = "worker-token 발급 실패";

// Defaults of the account summary and of a normalized workspace.
inline constexpr const char* kFallbackWsName = "TESSEL";
inline constexpr const char* kUnnamedWorkspace = "워크스페이스";
inline constexpr const char* kRoleOwner = "owner";
inline constexpr const char* kRoleAdmin = "admin";
inline constexpr const char* kRoleMember = "member";
inline constexpr const char* kDefaultPlan = "free";
inline constexpr const char* kDefaultStatus = "none";

// What the password sign-in tells the service about the client.
inline constexpr const char* kClientKind = "native";

}  // namespace tessel::api::text
