#pragma once

// The media subsystem's own texts: failure words of media save and the log line pieces.
namespace tessel::dm_media::text {

inline constexpr char kLogPrefix[] = "[dmmedia] ";
inline constexpr char kLogEnv[] = "TESSEL_MEDIA_LOG";
inline constexpr char kArrow[] = " \xE2\x86\x92 ";  // " → "

inline constexpr char kStreamPath[] = "/api/dm/messages/image?msg=";
inline constexpr char kWorkspaceHeader[] = "X-Workspace-Id";
inline constexpr char kDefaultFileName[] = "voice.m4a";

// dm_media_save failures.
inline constexpr char kNoSession[] = "no_session";
inline constexpr char kBadId[] = "bad_id";
inline constexpr char kDialogFailed[] = "dialog_failed";
inline constexpr char kNothingSaved[] = "nothing_saved";
inline constexpr char kBadPath[] = "bad_path";
inline constexpr char kNetwork[] = "network";
inline constexpr char kHttpPrefix[] = "http_";
inline constexpr char kBody[] = "body";
inline constexpr char kWriteJoin[] = "write_join";
inline constexpr char kWrite[] = "write";

}  // namespace tessel::dm_media::text
