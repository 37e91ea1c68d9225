// Many short texts kept end to end in one buffer: a list of views that costs its bytes and one
// offset each, instead of a string (and an allocation) per text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kanvo {

class TextList {
 public:
  void reserve(std::size_t texts, std::size_t bytes) {
    ends_.reserve(texts);
    bytes_.reserve(bytes);
  }
  void add(std::string_view text) {
    bytes_ += text;
    ends_.push_back(bytes_.size());
  }
  std::size_t size() const { return ends_.size(); }
  std::string_view operator[](std::size_t i) const {
    const std::size_t begin = i == 0 ? 0 : ends_[i - 1];
    return std::string_view(bytes_).substr(begin, ends_[i] - begin);
  }
  bool operator==(const TextList&) const = default;

 private:
  std::string bytes_;
  std::vector<std::size_t> ends_;
};

}  // namespace kanvo
