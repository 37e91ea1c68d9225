/*
 * Finds resource paths that follow a given marker text in JSON string values and gathers them
 * without regard to ASCII case. collect_resource_refs walks the document and passes each string to
 * collect_string_resource_refs, which cuts out candidates and adds them to the caller's
 * ResourceRefs. The collection can be filled from several documents before sorted_texts reads it.
 */
#include "template_packs/pack_refs.h"

#include <algorithm>
#include <string>

#include "base/text.h"

namespace kanvo::template_packs {

namespace {

// Where a candidate starting at `pos` ends: the first white space (Unicode), quote, "#" or "?".
std::size_t candidate_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[pos]);
    if (c < 0x80) {
      // The range 0x09 to 0x0d covers tab, line feed, vertical tab, form feed and carriage return.
      if (c == '"' || c == '\'' || c == '#' || c == '?' || c == ' ' || (c >= 0x09 && c <= 0x0d)) return pos;
      ++pos;
      continue;
    }
    // Decoding moves a copy, so the end returned lies before a white-space character and never
    // inside a multi-byte one.
    std::size_t next = pos;
    if (is_unicode_white_space(next_scalar(text, next))) return pos;
    pos = next;
  }
  return pos;
}

// Compares whole segments: a/../b is caught, while a..b and .../b are not.
bool has_parent_segment(std::string_view candidate) {
  for (std::size_t start = 0;;) {
    const std::size_t slash = candidate.find('/', start);
    const std::string_view segment = candidate.substr(start, slash == std::string_view::npos ? slash : slash - start);
    if (segment == "..") return true;
    if (slash == std::string_view::npos) return false;
    start = slash + 1;
  }
}

}  // namespace

void ResourceRefs::add(std::string_view candidate) {
  // The map holds the item's index, taken before the push below. Adding A.png and then a.png gives
  // one item with the text A.png and both spellings.
  auto [it, inserted] = by_folded_.try_emplace(ascii_lower(candidate), items_.size());
  if (inserted) {
    items_.push_back({std::string(candidate), {std::string(candidate)}});
    return;
  }
  std::vector<std::string>& spellings = items_[it->second].spellings;
  if (std::find(spellings.begin(), spellings.end(), candidate) == spellings.end()) {
    spellings.emplace_back(candidate);
  }
}

std::vector<std::string> ResourceRefs::sorted_texts() const {
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(items_.size());
  for (const ResourceRef& ref : items_) keyed.emplace_back(ascii_lower(ref.text), ref.text);
  // Sorts by the folded key but returns the first spelling seen, so b.png and A.png come out as
  // A.png, b.png.
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  out.reserve(keyed.size());
  for (auto& [key, text] : keyed) out.push_back(std::move(text));
  return out;
}

void collect_string_resource_refs(std::string_view text, std::string_view needle, ResourceRefs& refs) {
  // An empty needle would be found at the same position again and again, and the loop would not
  // end.
  if (needle.empty()) return;
  std::string slashed;
  // Copies only when a backslash occurs; the copy is declared outside because text then points
  // into it. The needle is not converted, so it must be written with forward slashes.
  if (text.find('\\') != std::string_view::npos) {
    slashed.assign(text);
    std::replace(slashed.begin(), slashed.end(), '\\', '/');
    text = slashed;
  }
  for (std::size_t found = text.find(needle); found != std::string_view::npos; found = text.find(needle, found)) {
    // The search goes on right after the needle, not after the candidate. With needle res/, the
    // text res/a/res/b.png gives a/res/b.png and then b.png.
    found += needle.size();
    std::string_view candidate = text.substr(found, candidate_end(text, found) - found);
    while (!candidate.empty() && candidate.front() == '/') candidate.remove_prefix(1);
    if (candidate.empty() || has_parent_segment(candidate)) continue;
    refs.add(candidate);
  }
}

// Keeps its own stack instead of recursing, so deep nesting cannot exhaust the call stack. Object
// keys are not searched, only values.
void collect_resource_refs(const Json& value, std::string_view needle, ResourceRefs& refs) {
  struct Frame {
    Json::const_iterator next;
    Json::const_iterator end;
  };
  auto visit = [&](const Json& v, std::vector<Frame>& stack) {
    if (v.is_string()) {
      collect_string_resource_refs(v.get_ref<const std::string&>(), needle, refs);
    } else if ((v.is_array() || v.is_object()) && !v.empty()) {
      stack.push_back({v.cbegin(), v.cend()});
    }
  };
  std::vector<Frame> stack;
  visit(value, stack);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.next == top.end) {
      stack.pop_back();
      continue;
    }
    const Json& child = *top.next;
    // Moved on before the visit, which may reallocate the stack; child stays valid because it
    // refers to the document.
    ++top.next;
    visit(child, stack);  // may grow the stack: `top` is not used after this
  }
}

}  // namespace kanvo::template_packs
