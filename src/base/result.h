// Failures are values: every operation returns its result or one message text for the user.
#pragma once

#include <expected>
#include <string>
#include <utility>

#include <fmt/format.h>

namespace kanvo {

template <class T>
using Result = std::expected<T, std::string>;

// An operation that returns nothing on success.
using Status = Result<void>;

inline std::unexpected<std::string> fail(std::string message) {
  return std::unexpected<std::string>(std::move(message));
}

// fail_fmt("读取 zip 失败：{}", detail)
template <class... Args>
std::unexpected<std::string> fail_fmt(fmt::format_string<Args...> pattern, Args&&... args) {
  return std::unexpected<std::string>(fmt::format(pattern, std::forward<Args>(args)...));
}

inline Status ok() { return {}; }

}  // namespace kanvo
