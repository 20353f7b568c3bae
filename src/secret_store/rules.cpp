// The secret store's texts and the platform-neutral rules that produce them.
#include "secret_store/keyring.h"
#include "secret_store/secret_store.h"

#include <array>

namespace tessel::secret_store {

namespace text {
constexpr std::string_view kNoEntry = "No matching entry found in secure storage";
constexpr std::string_view kNoAccess = "Couldn't access platform secure storage: ";
constexpr std::string_view kFailure = "Platform secure storage failure: ";
constexpr std::string_view kNotUtf8 = "Data is not UTF-8 encoded";
constexpr std::string_view kOpen = "keychain_open: ";
constexpr std::string_view kRead = "keychain_read: ";
constexpr std::string_view kWrite = "keychain_write: ";
constexpr std::string_view kDelete = "keychain_delete: ";
// Already carries its step prefix, so it must not pass through step_failure(), which would add a
// second one.
constexpr std::string_view kEmptyValue = "keychain_write: empty value";
}  // namespace text

// The message is dropped for NoEntry and BadEncoding. For InvalidAttribute it is the whole text,
// so it has to be a full sentence such as the one invalid_attribute_text() builds.
std::string layer_text(const LayerError& error) {
  switch (error.condition) {
    case Condition::NoEntry:
      return std::string(text::kNoEntry);
    case Condition::NoStorageAccess:
      return std::string(text::kNoAccess) + error.message;
    case Condition::PlatformFailure:
      return std::string(text::kFailure) + error.message;
    case Condition::BadEncoding:
      return std::string(text::kNotUtf8);
    case Condition::InvalidAttribute:
      return error.message;
  }
  // Reached only by a value outside the enumerators, which then reads like a PlatformFailure.
  return std::string(text::kFailure) + error.message;
}

// Puts the step before the layer text: Read with NoStorageAccess and the message "The item is
// locked" gives "keychain_read: Couldn't access platform secure storage: The item is locked".
std::string step_failure(Step step, const LayerError& error) {
  std::string_view prefix = text::kRead;
  switch (step) {
    case Step::Open: prefix = text::kOpen; break;
    case Step::Read: prefix = text::kRead; break;
    case Step::Write: prefix = text::kWrite; break;
    case Step::Delete: prefix = text::kDelete; break;
  }
  return std::string(prefix) + layer_text(error);
}

std::string empty_value_failure() { return std::string(text::kEmptyValue); }

std::string invalid_attribute_text(std::string_view attribute) {
  return "Attribute '" + std::string(attribute) + "' is invalid: it must not be empty";
}

// Zero, the success status, is not singled out and would come back as PlatformFailure, so the
// caller must test for it first.
Condition keychain_status_condition(std::int32_t os_status) {
  switch (os_status) {
    case -25300:  // errSecItemNotFound
      return Condition::NoEntry;
    case -25291:  // errSecNotAvailable
    case -25292:  // errSecReadOnly
    case -25294:  // errSecNoSuchKeychain
    case -25295:  // errSecInvalidKeychain
      return Condition::NoStorageAccess;
    default:
      return Condition::PlatformFailure;
  }
}

// Never returns NoEntry: a missing item has to be recognised by the caller, for example from an
// empty search result.
Condition secret_service_condition(std::string_view name) {
  // The bus cannot deliver to a secret service, or the service refuses because it is locked.
  static constexpr std::array<std::string_view, 13> kUnreachable = {
      "org.freedesktop.DBus.Error.ServiceUnknown",
      "org.freedesktop.DBus.Error.NameHasNoOwner",
      "org.freedesktop.DBus.Error.NoServer",
      "org.freedesktop.DBus.Error.Disconnected",
      "org.freedesktop.DBus.Error.NoReply",
      "org.freedesktop.DBus.Error.Timeout",
      "org.freedesktop.DBus.Error.TimedOut",
      "org.freedesktop.DBus.Error.NoNetwork",
      "org.freedesktop.DBus.Error.AuthFailed",
      "org.freedesktop.DBus.Error.AccessDenied",
      "org.freedesktop.DBus.Error.FileNotFound",
      "org.freedesktop.DBus.Error.LimitsExceeded",
      "org.freedesktop.Secret.Error.IsLocked",
  };
  // Names are compared whole and case-sensitively; only the Spawn family below is matched by
  // prefix, which covers its members without listing them.
  for (std::string_view n : kUnreachable)
    if (name == n) return Condition::NoStorageAccess;
  // Activation of the service failed (org.freedesktop.DBus.Error.Spawn.ExecFailed, ...).
  if (name.starts_with("org.freedesktop.DBus.Error.Spawn.")) return Condition::NoStorageAccess;
  // Everything else lands here, an empty name included. "org.freedesktop.DBus.Error.InvalidArgs",
  // for example, is in neither group: the service was reached but rejected the call.
  return Condition::PlatformFailure;
}

}  // namespace tessel::secret_store
