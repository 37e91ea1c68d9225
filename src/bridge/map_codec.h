// Reading a JSON object whose members all hold one kind of value, as a record field.
#pragma once

#include <map>
#include <string>

#include "bridge/bridge_args.h"

namespace kanvo::bridge {

// Keys in ascending byte order; every member must read as V.
template <class V>
struct ArgCodec<std::map<std::string, V>> {
  static std::string expected() { return "a map"; }
  static Result<std::map<std::string, V>> decode(const Json& v) {
    if (!v.is_object()) return fail(invalid_type(v, expected()));
    std::map<std::string, V> out;
    for (const auto& [key, element] : v.items()) {
      auto item = ArgCodec<V>::decode(element);
      if (!item) return fail(std::move(item.error()));
      out.emplace(key, std::move(*item));
    }
    return out;
  }
};

}  // namespace kanvo::bridge
