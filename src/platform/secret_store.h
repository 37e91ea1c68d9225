// The login key's protected store on this desktop: the Secret Service, through libsecret.
#pragma once

#include <memory>

#include "platform/platform_ports.h"

namespace kanvo::platform {

// Items are generic secrets with the attributes "service" and "account". When no Secret
// Service answers (no session bus, locked or missing daemon) reads and adds fail; nothing
// falls back to a file.
std::shared_ptr<KeyStore> make_secret_service_key_store();

}  // namespace kanvo::platform
