#pragma once

// The self-updater's own texts: failure texts the page receives and the diagnostic log lines.
namespace tessel::update::text {

// Failure texts.
inline constexpr char kTooSmall[] = "다운로드 크기가 비정상적으로 작습니다.";
inline constexpr char kDigestMismatch[] = "sha256 불일치 — 손상/위조 의심으로 설치를 중단합니다.";
inline constexpr char kSignatureBase64[] = "서명 base64 디코드 실패: ";
inline constexpr char kSignatureUtf8[] = "서명 텍스트 디코드 실패: ";
inline constexpr char kSignatureParse[] = "서명 파싱 실패: ";
inline constexpr char kPublicKey[] = "공개키 디코드 실패: ";
inline constexpr char kSignatureInvalid[] = "서명 검증 실패 — 진위 확인 불가로 설치를 거부합니다.";
// The trusted comment of a valid signature does not vouch for what the manifest offers:
// "서명된 버전(<signed>)이 업데이트 정보의 버전과 달라 설치를 거부합니다." (the manifest's own
// text is not repeated: it is outside input of any length).
inline constexpr char kSignedVersionHead[] = "서명된 버전(";
inline constexpr char kSignedVersionTail[] = ")이 업데이트 정보의 버전과 달라 설치를 거부합니다.";
inline constexpr char kSignedPlatformHead[] = "서명된 플랫폼(";
inline constexpr char kSignedPlatformMiddle[] = ")이 이 설치본의 플랫폼(";
inline constexpr char kSignedTail[] = ")과 달라 설치를 거부합니다.";
inline constexpr char kSignedNoVersion[] =
    "서명에 버전이 없습니다 — 이전 릴리스 스크립트로 서명된 패키지라 설치를 거부합니다.";
inline constexpr char kSignedUnreadable[] = "서명된 버전 정보를 읽을 수 없어 설치를 거부합니다: ";
inline constexpr char kUnitPath[] = "앱 번들 경로 해석 실패";
inline constexpr char kNotPortable[] = "portable .app 번들이 아님 — mac 자동업데이트 중단.";
inline constexpr char kNoParent[] = "앱 부모 경로 없음";
inline constexpr char kTranslocated[] =
    "MAC_UPDATE_NEEDS_REINSTALL: 앱이 격리(App Translocation) 위치에서 실행 중이라 자동 업데이트를 "
    "적용할 수 없습니다. 응용 프로그램 폴더로 옮겨 실행하거나 dmg 로 재설치해 주세요.";
inline constexpr char kNotWritable[] =
    "MAC_UPDATE_NEEDS_REINSTALL: 설치 폴더에 쓰기 권한이 없어 자동 업데이트를 적용할 수 없습니다. "
    "dmg 로 재설치해 주세요.";
inline constexpr char kTarFailed[] = "tar 해제 실패";
inline constexpr char kNoNewUnit[] = "새 .app 번들을 찾지 못함";
inline constexpr char kMoveFailedHead[] = "MAC_UPDATE_NEEDS_REINSTALL: 번들 이동 실패(";
inline constexpr char kReplaceFailedHead[] = "MAC_UPDATE_NEEDS_REINSTALL: 번들 교체 실패(";
inline constexpr char kReinstallTail[] = "). dmg 로 재설치해 주세요.";
// A copy installed by a package manager (not a portable folder): the page shows that its updates
// come from there. Matched by the page on the word before the colon.
inline constexpr char kPackageManaged[] = "UPDATES_FROM_PACKAGE_MANAGER: 이 설치본은 패키지 관리자가 업데이트합니다.";

// Diagnostic log lines (module "updater").
inline constexpr char kLogTranslocated[] = "mac update: app is translocated (read-only), self-replace 불가: {}";
inline constexpr char kLogNotWritable[] = "mac update: 설치 폴더 쓰기 불가({}): {}";
inline constexpr char kLogUnpacking[] = "mac update: tar 해제 → {}";
inline constexpr char kLogTarFailed[] = "mac update: tar 해제 실패";
inline constexpr char kLogMoveFailed[] = "mac update: rename(app→old) 실패: {}";
inline constexpr char kLogReplaceFailed[] = "mac update: rename(new→app) 실패, 롤백: {}";
inline constexpr char kLogReplaced[] = "mac update: 번들 교체 완료, 재실행(open -n)";
inline constexpr char kLogFlushFailed[] = "update: 새 버전을 디스크에 기록하지 못함: {}";
inline constexpr char kLogExchangeFailed[] = "update: exchange(new↔app) 실패: {}";
inline constexpr char kLogRestored[] = "update: 중단된 설치 복구 — {} ← {}";
inline constexpr char kLogRestoreFailed[] = "update: 중단된 설치 복구 실패({}): {}";
inline constexpr char kLogLeftoversRemoved[] = "update: 이전 설치의 작업 파일 {}개 삭제({})";

// Diagnostic log lines (module "floor file").
inline constexpr char kLogFloorPath[] = "installed floor: no usable configuration folder: {}";
inline constexpr char kLogFloorWrite[] = "installed floor: cannot write {}: {}";

}  // namespace tessel::update::text
