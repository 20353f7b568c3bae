/*
 * Fixed strings, where an ending of colon and space marks a prefix that the caller completes and
 * the others stand whole.
 */
#pragma once

// The recorder's own texts: command failures and diagnostic log lines.
namespace tessel::recorder::texts {

inline constexpr const char* kAlreadyRecording = "already_recording";

inline constexpr const char* kNoInputDevice = "[rec] 입력 장치 없음";
inline constexpr const char* kConfigFailed = "[rec] 입력 설정 실패: ";
inline constexpr const char* kUnsupportedFormat = "[rec] 지원하지 않는 샘플 포맷";
inline constexpr const char* kStreamCreateFailed = "[rec] 스트림 생성 실패: ";
inline constexpr const char* kStreamStartFailed = "[rec] 스트림 시작 실패: ";
inline constexpr const char* kStreamError = "[rec] 스트림 오류: ";
// Used when the request ended in an error without a response; the next text is for a status
// outside 200 to 299.
inline constexpr const char* kUploadError = "[rec] 조각 전송 오류: ";
inline constexpr const char* kUploadFailed = "[rec] 조각 전송 실패: ";
inline constexpr const char* kRecordingEnded = "[rec] 녹음 종료";

}  // namespace tessel::recorder::texts
