// The session secret store's operations and commands, the same on every keyring.
#include "secret_store/secret_store.h"

#include "core/text.h"

namespace tessel::secret_store {

ItemName session_item(const Config& config) {
  return ItemName{config.bundle_id, kAccount, config.product_name + " session"};
}

namespace {

// The handle on the item: only its names can be wrong, and with the fixed names they are not.
std::optional<LayerError> open(const ItemName& item) {
  if (item.service.empty()) return LayerError{Condition::InvalidAttribute, invalid_attribute_text("service")};
  if (item.account.empty()) return LayerError{Condition::InvalidAttribute, invalid_attribute_text("account")};
  return std::nullopt;
}

// The keyring adapter of this build. Without one nothing can be reached.
Keyring* keyring_of(const Context& ctx, Step step, std::string& failure) {
  Keyring* k = ctx.registry.find<Keyring>();
  if (k == nullptr)
    failure = step_failure(step, LayerError{Condition::NoStorageAccess, "no keyring on this platform"});
  return k;
}

}  // namespace

namespace imp {

// Three outcomes leave here: the stored text, an empty optional when there is no item, or a
// failure text that already carries its step's prefix, so callers pass it on unchanged.
std::variant<std::optional<std::string>, Failure> get(Keyring& keyring, const ItemName& item) {
  if (auto e = open(item)) return step_failure(Step::Open, *e);
  auto r = keyring.read(item);
  if (auto* e = std::get_if<LayerError>(&r)) {
    // A missing item is a normal result, not a failure. Other conditions, such as NoStorageAccess
    // for a locked collection, must stay failures, or the caller would take an unreachable session
    // for an absent one.
    if (e->condition == Condition::NoEntry) return std::optional<std::string>();
    return step_failure(Step::Read, *e);
  }
  std::string& data = std::get<std::string>(r);
  // Stored bytes need not be text. Without this check envelope_text would swap the bad bytes for
  // U+FFFD and the page would receive an altered secret as a success.
  if (!tessel::strings::is_utf8(data)) return step_failure(Step::Read, LayerError{Condition::BadEncoding, {}});
  return std::optional<std::string>(std::move(data));
}

std::optional<Failure> set(Keyring& keyring, const ItemName& item, const std::string& value) {
  // Refused before the keyring is touched, so an existing item keeps its value.
  if (value.empty()) return empty_value_failure();
  if (auto e = open(item)) return step_failure(Step::Open, *e);
  if (auto e = keyring.write(item, value)) return step_failure(Step::Write, *e);
  return std::nullopt;
}

std::optional<Failure> delete_(Keyring& keyring, const ItemName& item) {
  if (auto e = open(item)) return step_failure(Step::Open, *e);
  auto e = keyring.remove(item);
  // Deleting an item that does not exist counts as done, so a repeated delete succeeds.
  if (e && e->condition != Condition::NoEntry) return step_failure(Step::Delete, *e);
  return std::nullopt;
}

}  // namespace imp

Answer get(const Context& ctx) {
  std::string failure;
  Keyring* k = keyring_of(ctx, Step::Read, failure);
  if (k == nullptr) return Answer::fail(failure);
  auto r = imp::get(*k, session_item(ctx.config));
  if (auto* f = std::get_if<imp::Failure>(&r)) return Answer::fail(std::move(*f));
  auto& secret = std::get<std::optional<std::string>>(r);
  // No stored item is answered as a success with null, which the page can tell apart from a failed
  // read.
  if (!secret) return Answer::ok(nullptr);
  return Answer::ok(std::move(*secret));
}

Answer set(const Context& ctx, const std::string& value) {
  // Tested here as well as in imp::set, so that an empty value gets the same answer even when no
  // keyring is registered.
  if (value.empty()) return Answer::fail(empty_value_failure());
  std::string failure;
  Keyring* k = keyring_of(ctx, Step::Write, failure);
  if (k == nullptr) return Answer::fail(failure);
  if (auto f = imp::set(*k, session_item(ctx.config), value)) return Answer::fail(std::move(*f));
  return Answer::ok(nullptr);
}

Answer remove(const Context& ctx) {
  std::string failure;
  Keyring* k = keyring_of(ctx, Step::Delete, failure);
  if (k == nullptr) return Answer::fail(failure);
  if (auto f = imp::delete_(*k, session_item(ctx.config))) return Answer::fail(std::move(*f));
  return Answer::ok(nullptr);
}

}  // namespace tessel::secret_store
