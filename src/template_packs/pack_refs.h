// Resource references of a draft: relative paths below a "Resources" folder, found in any
// string of the parsed draft. Template packing and share packages both collect them, each
// with its own needle.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/json.h"

namespace kanvo::template_packs {

// The needles: a folder packs what follows "/Resources/", a share package what follows
// "Resources/" anywhere (so "xResources/a.png" counts only for the latter).
inline constexpr std::string_view kPackResourcesNeedle = "/Resources/";
inline constexpr std::string_view kShareResourcesNeedle = "Resources/";

struct ResourceRef {
  std::string text;                    // as first met
  std::vector<std::string> spellings;  // every exact spelling folded into it, first one first
};

// References unique ignoring ASCII case, in the order met.
class ResourceRefs {
 public:
  // Appends a new reference, or remembers another spelling of one already held.
  void add(std::string_view candidate);
  const std::vector<ResourceRef>& items() const { return items_; }
  std::size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  // The texts, stable-sorted by their ASCII-lowercased bytes.
  std::vector<std::string> sorted_texts() const;

 private:
  std::vector<ResourceRef> items_;
  std::unordered_map<std::string, std::size_t> by_folded_;
};

// Walks arrays in order and object values in ascending key order (keys are never read), with
// an explicit stack so a deep draft cannot exhaust the thread's stack. In each string,
// backslashes read as "/"; after every `needle` the text up to white space, a quote, "#" or
// "?" is a candidate, its leading slashes dropped; empty candidates and those with a ".."
// segment are left out. The search goes on right after each needle, so a candidate holding
// the needle again gives a second one.
void collect_resource_refs(const Json& value, std::string_view needle, ResourceRefs& refs);

// The candidates of one string, as above, handed to `refs`.
void collect_string_resource_refs(std::string_view text, std::string_view needle, ResourceRefs& refs);

}  // namespace kanvo::template_packs
