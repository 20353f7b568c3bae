#pragma once
// The platform adapter of the secret store: a keyring that holds generic passwords named by
// service and account, and the platform-neutral rules that turn its failures into texts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tessel::secret_store {

// What kind of failure a keyring reported. Every backend maps its own error codes onto these,
// and layer_text() renders them the same way on every platform.
enum class Condition {
  NoEntry,          // no item with this service and account
  NoStorageAccess,  // the keyring cannot be reached: no service, locked, no default collection
  PlatformFailure,  // any other failure of the keyring
  BadEncoding,      // the stored data is not valid UTF-8
  InvalidAttribute, // an empty service or account name
};

struct LayerError {
  Condition condition;
  std::string message;  // the system's own message (unused for NoEntry and BadEncoding)
};

// The one text of a keyring failure, e.g.
// "Couldn't access platform secure storage: The default collection is locked".
std::string layer_text(const LayerError& error);

// The step of an operation that failed, and the failure text the page receives:
// "keychain_read: " + layer_text(error).
enum class Step { Open, Read, Write, Delete };
std::string step_failure(Step step, const LayerError& error);

// macOS Security framework: the condition of a non-zero OSStatus.
Condition keychain_status_condition(std::int32_t os_status);

// Secret Service (D-Bus): the condition of a D-Bus error name such as
// "org.freedesktop.DBus.Error.ServiceUnknown" or "org.freedesktop.Secret.Error.IsLocked".
Condition secret_service_condition(std::string_view dbus_error_name);


// The name of one item.
struct ItemName {
  std::string service;
  std::string account;
  std::string label;  // shown by keyring managers; not part of the item's identity
};

// A platform's keyring of generic passwords. Each call opens what it needs afresh and
// releases it before returning; implementations keep no state between calls and may be
// called from any thread, including one that runs a GUI main loop.
class Keyring {
 public:
  virtual ~Keyring() = default;

  // The item's data byte for byte, or an error (Condition::NoEntry when there is none).
  virtual std::variant<std::string, LayerError> read(const ItemName& name) = 0;

  // Creates the item, or replaces its data when it exists. A failure leaves any previous
  // item as it was.
  virtual std::optional<LayerError> write(const ItemName& name, std::string_view data) = 0;

  // Removes the item (Condition::NoEntry when there was none).
  virtual std::optional<LayerError> remove(const ItemName& name) = 0;
};

}  // namespace tessel::secret_store
