#pragma once
// The session secret store: one keyring item that keeps the page's session token across
// restarts. It does not interpret the secret; it is whatever text the page gives.

#include "core/answer.h"
#include "core/context.h"
#include "secret_store/keyring.h"

#include <optional>
#include <string>
#include <variant>

namespace tessel::secret_store {

// The account name of the one item; its service name is Config::bundle_id.
inline constexpr const char* kAccount = "chat-session-jwt-v1";

// The item this build stores the session in.
ItemName session_item(const Config& config);

// The three operations on the item. Each failure is one complete text with the prefix of the
// step that failed ("keychain_read: ...").
namespace imp {
using Failure = std::string;
std::variant<std::optional<std::string>, Failure> get(Keyring& keyring, const ItemName& item);
std::optional<Failure> set(Keyring& keyring, const ItemName& item, const std::string& value);
std::optional<Failure> delete_(Keyring& keyring, const ItemName& item);
}  // namespace imp

// Commands (sync). They use the Keyring registered in the context's registry.
Answer get(const Context& ctx);                        // session_secret_get: text or null
Answer set(const Context& ctx, const std::string& value);  // session_secret_set: null
Answer remove(const Context& ctx);                     // session_secret_delete: null

// "keychain_write: empty value"
std::string empty_value_failure();
// The layer's text for an empty service or account name.
std::string invalid_attribute_text(std::string_view attribute);

}  // namespace tessel::secret_store
