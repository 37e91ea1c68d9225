// libsecret stays inside this file: its headers pull in GLib, which nothing else needs.
#include "platform/secret_store.h"

#include <string>

#include <libsecret/secret.h>

namespace kanvo::platform {

namespace {

// Both lookup and store pass this schema, and libsecret matches on its name as well as on the
// attributes, so items saved under one name are not found under another. It is static because
// callers keep only the pointer, and the null attribute name ends the list.
const SecretSchema* login_key_schema() {
  static const SecretSchema schema = {
      "com.molan.tevani.KeyStore",
      SECRET_SCHEMA_NONE,
      {
          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
      },
      0, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  return &schema;
}

class SecretServiceKeyStore : public KeyStore {
 public:
  Read read(std::string_view service, std::string_view account) override {
    // A string_view need not end in a zero byte, while libsecret reads the attribute values as C
    // strings.
    const std::string s(service);
    const std::string a(account);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(login_key_schema(), nullptr, &error, "service",
                                                            s.c_str(), "account", a.c_str(), nullptr);
    // A lookup that matches nothing returns null without setting an error, so the error has to be
    // tested first; otherwise a failed lookup would pass for an absent key.
    if (error != nullptr) {
      g_error_free(error);
      if (value != nullptr) secret_value_unref(value);
      return {Found::Failure, {}};
    }
    if (value == nullptr) return {Found::None, {}};
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released. The explicit length
    // keeps zero bytes inside a key, and a null pointer becomes an empty string.
    Read read{Found::Item, std::string(bytes != nullptr ? bytes : "", bytes != nullptr ? length : 0)};
    secret_value_unref(value);
    return read;
  }

  // The Secret Service replaces an item with the same attributes, so look first: an item
  // that is already there is someone else's key, and theirs wins.
  Added add(std::string_view service, std::string_view account, std::string_view secret) override {
    const Read existing = read(service, account);
    if (existing.found == Found::Item) return Added::Duplicate;
    // A store that cannot be read is not taken as empty: nothing is written, since an existing
    // item might be replaced.
    if (existing.found == Found::Failure) return Added::Failure;
    const std::string s(service);
    const std::string a(account);
    SecretValue* value = secret_value_new(secret.data(), static_cast<gssize>(secret.size()), "application/octet-stream");
    GError* error = nullptr;
    const gboolean stored = secret_password_store_binary_sync(login_key_schema(), SECRET_COLLECTION_DEFAULT,
                                                              "墨岚 Kanvo login protection key", value, nullptr, &error,
                                                              "service", s.c_str(), "account", a.c_str(), nullptr);
    // Storing does not take over this reference, so it is dropped here once, ahead of both
    // outcomes.
    secret_value_unref(value);
    if (error != nullptr) {
      g_error_free(error);
      return Added::Failure;
    }
    return stored ? Added::Ok : Added::Failure;
  }
};

}  // namespace

std::shared_ptr<KeyStore> make_secret_service_key_store() { return std::make_shared<SecretServiceKeyStore>(); }

}  // namespace kanvo::platform
