#pragma once
// The Linux keyring: the freedesktop Secret Service (GNOME Keyring, KWallet, KeePassXC) through
// libsecret. The item lives in the service's default collection with the attributes
// `service` and `account`; its data is stored as text/plain bytes.

#include "secret_store/keyring.h"

#include <chrono>
#include <memory>
#include <string>

namespace tessel::secret_store {

struct SecretServiceOptions {
  // How long the service's unlock prompt may stay open before it is dismissed and the
  // collection counts as locked. The prompt is the desktop's own; the caller blocks meanwhile.
  std::chrono::milliseconds unlock_wait{std::chrono::seconds(120)};
  // How long a call may wait for the service apart from the prompt: a service that has not
  // answered by then (hung, or busy for minutes) is given up, and the call fails with
  // Condition::NoStorageAccess. The prompt's time is added while it is open.
  std::chrono::milliseconds answer_wait{std::chrono::seconds(25)};
};

// The message of a call given up by `answer_wait`.
inline constexpr const char kNoAnswerInTime[] = "The secret service did not answer in time";

// The service is found on the session bus of the environment (DBUS_SESSION_BUS_ADDRESS and
// the platform's defaults), looked up again by every call. Every call runs on a main context
// of its own, so it neither needs nor disturbs the caller's main loop (a GTK main loop
// included) and never deadlocks on it. A collection that is locked is unlocked through the service's prompt; when it stays
// locked the call fails with Condition::NoStorageAccess rather than reporting "no item".
std::unique_ptr<Keyring> make_secret_service_keyring(SecretServiceOptions options = {});

}  // namespace tessel::secret_store
