#include "platform/foundation/user_defaults.h"

#include <cctype>
#include <climits>
#include <cmath>
#include <cstdlib>

#include "platform/foundation/paths.h"
#include "platform/foundation/settings_store.h"

namespace pavonar::foundation {

using Json = nlohmann::ordered_json;

class UserDefaults::Impl {
 public:
  explicit Impl(const std::string& name)
      : name(name), store(paths::settings_dir() / (name + ".sqlite")) {}
  std::string name;
  SettingsStore store;
};

namespace {

// A stored text that is not JSON (a hand edit, a script's mistake) reads as absent, and so
// does JSON null. The parser would stop at a NUL byte and accept what came before it.
std::optional<Json> parsed(const std::optional<std::string>& text) {
  if (!text || text->find('\0') != std::string::npos) return std::nullopt;
  Json value = Json::parse(*text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded() || value.is_null()) return std::nullopt;
  return value;
}

// The platform's reading of a text as a flag: "YES", "true", "1", "+2" are true.
bool text_as_bool(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
  if (i == text.size()) return false;
  char first = text[i];
  if (first == 'Y' || first == 'y' || first == 'T' || first == 't') return true;
  if (first == '+' || first == '-') ++i;
  while (i < text.size() && text[i] == '0') ++i;
  return i < text.size() && text[i] >= '1' && text[i] <= '9';
}

long long clamp_to_integer(double value) {
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(LLONG_MAX)) return LLONG_MAX;
  if (value <= static_cast<double>(LLONG_MIN)) return LLONG_MIN;
  return static_cast<long long>(value);
}

// Texts that cannot be encoded as JSON strings (bad UTF-8) are stored with U+FFFD in place
// of the bad bytes rather than lost.
std::string to_text(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

}  // namespace

std::shared_ptr<UserDefaults> UserDefaults::standard() { return suite("standard"); }

std::shared_ptr<UserDefaults> UserDefaults::suite(const std::string& name) {
  return std::shared_ptr<UserDefaults>(new UserDefaults(std::make_unique<Impl>(name)));
}

UserDefaults::UserDefaults(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
UserDefaults::~UserDefaults() = default;

const std::string& UserDefaults::name() const { return impl_->name; }

bool UserDefaults::bool_for_key(const std::string& key) const {
  auto value = object_for_key(key);
  if (!value) return false;
  if (value->is_boolean()) return value->get<bool>();
  if (value->is_number_integer()) return value->get<long long>() != 0;
  if (value->is_number_unsigned()) return value->get<unsigned long long>() != 0;
  if (value->is_number_float()) return value->get<double>() != 0.0;
  if (value->is_string()) return text_as_bool(value->get_ref<const std::string&>());
  return false;
}

long long UserDefaults::integer_for_key(const std::string& key) const {
  auto value = object_for_key(key);
  if (!value) return 0;
  if (value->is_boolean()) return value->get<bool>() ? 1 : 0;
  if (value->is_number_unsigned()) {
    auto n = value->get<unsigned long long>();
    return n > static_cast<unsigned long long>(LLONG_MAX) ? LLONG_MAX : static_cast<long long>(n);
  }
  if (value->is_number_integer()) return value->get<long long>();
  if (value->is_number_float()) return clamp_to_integer(value->get<double>());
  if (value->is_string()) {
    // Leading blanks, a sign and digits, as the platform reads "750" or " 42ms".
    return std::strtoll(value->get_ref<const std::string&>().c_str(), nullptr, 10);
  }
  return 0;
}

std::optional<std::string> UserDefaults::string_for_key(const std::string& key) const {
  auto value = object_for_key(key);
  if (!value) return std::nullopt;
  if (value->is_string()) return value->get<std::string>();
  if (value->is_boolean()) return value->get<bool>() ? "1" : "0";
  if (value->is_number()) return value->dump();
  return std::nullopt;
}

std::optional<nlohmann::ordered_json> UserDefaults::object_for_key(const std::string& key) const {
  return parsed(impl_->store.read(key));
}

void UserDefaults::set_bool(const std::string& key, bool value) {
  impl_->store.write(key, value ? "true" : "false");
}

void UserDefaults::set_integer(const std::string& key, long long value) {
  impl_->store.write(key, std::to_string(value));
}

void UserDefaults::set_string(const std::string& key, const std::string& value) {
  impl_->store.write(key, to_text(Json(value)));
}

void UserDefaults::set_object(const std::string& key, const nlohmann::ordered_json& value) {
  // Storing nothing removes the key, as setting a nil object does on the platform.
  if (value.is_null() || value.is_discarded())
    impl_->store.remove(key);
  else
    impl_->store.write(key, to_text(value));
}

bool UserDefaults::synchronize() { return impl_->store.checkpoint(); }

std::optional<std::string> UserDefaults::problem() { return impl_->store.problem(); }

}  // namespace pavonar::foundation
