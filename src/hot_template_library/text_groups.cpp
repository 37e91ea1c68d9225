// Grouping of hot-template text slots by start time.
#include "hot_template_library/text_groups.h"

#include <algorithm>
#include <map>
#include <string>
#include <tuple>

#include <fmt/format.h>

#include "video_template_analysis/reading_rules.h"

namespace kanvo::hot_template_library {

namespace vta = video_template_analysis;

namespace {

// Inclusive, and used both for grouping and in every hint and policy object, so the reported
// threshold is the one applied.
constexpr std::uint64_t kThresholdMs = 5;
constexpr std::string_view kPolicyMeaning =
    "start_ms 相同或误差不超过 threshold_ms 的启用文字槽，视为同一个一级内容组；该字段只辅助 Agent "
    "理解文案结构，不改变最终替换槽位。";

// Empty when the slot has no index that reads as an unsigned number; such a slot can sit in a
// group but is never listed.
std::optional<std::uint64_t> slot_number(const Json& slot) {
  const Json* index = json_get(slot, "index");
  return index ? json_value_u64(*index) : std::nullopt;
}

}  // namespace

// Groups first, then turns each group into a hint. The map holds pointers into text_slots and is
// keyed by the start of the slot that opened the group, which gives the ascending order of the
// hints.
std::vector<Json> hot_template_text_group_hints(const std::vector<Json>& text_slots) {
  std::map<std::uint64_t, std::vector<const Json*>> groups;
  for (const Json& slot : text_slots) {
    const std::uint64_t start = vta::read_integer_member(slot, "start_ms");
    // upper_bound finds the first key above start, so the entry before it has a key no greater
    // than start and the unsigned subtraction cannot wrap. The distance is taken from the opening
    // slot, not the last one added: starts 1000, 1004, 1006 give the groups {1000, 1004} and
    // {1006}.
    auto it = groups.upper_bound(start);
    if (it != groups.begin() && start - std::prev(it)->first <= kThresholdMs) {
      std::prev(it)->second.push_back(&slot);
    } else {
      groups[start].push_back(&slot);
    }
  }

  std::vector<Json> hints;
  for (auto& [key, members] : groups) {
    if (members.size() < 2) continue;
    struct Ordered {
      std::uint64_t track;
      std::uint64_t segment;
      std::uint64_t index;
      const Json* slot;
    };
    std::vector<Ordered> ordered;
    std::uint64_t end_ms = 0;
    for (const Json* slot : members) {
      ordered.push_back({vta::read_integer_member(*slot, "track_index"),
                         vta::read_integer_member(*slot, "segment_index"), vta::read_integer_member(*slot, "index"),
                         slot});
      // The latest start among the members, not the time a text disappears.
      end_ms = std::max(end_ms, vta::read_integer_member(*slot, "start_ms"));
    }
    // Track, then segment, then index decides the order of slot_indices, which the summary relies
    // on for its two-slot line; full ties keep their input order.
    std::stable_sort(ordered.begin(), ordered.end(), [](const Ordered& a, const Ordered& b) {
      return std::tie(a.track, a.segment, a.index) < std::tie(b.track, b.segment, b.index);
    });
    Json indices = Json::array();
    for (const Ordered& o : ordered) {
      if (const auto number = slot_number(*o.slot)) indices.push_back(*number);
    }
    // Checked again because members without a usable index have dropped out since the first size
    // check.
    if (indices.size() < 2) continue;
    Json hint = Json::object();
    // Built from the start in ms, not a running number: 40 gives time_group_040, 1000 gives
    // time_group_1000.
    hint["group_id"] = fmt::format("time_group_{:03}", key);
    hint["basis"] = "same_or_near_start_ms";
    hint["start_ms"] = key;
    hint["end_ms"] = end_ms;
    hint["threshold_ms"] = kThresholdMs;
    hint["slot_indices"] = std::move(indices);
    hint["role"] = "同一出现时间的一级内容组";
    hints.push_back(std::move(hint));
  }
  return hints;
}

std::vector<Json> hot_template_text_group_summary(const std::vector<Json>& hints) {
  std::vector<Json> lines;
  // n numbers the hints by position, so a skipped hint leaves a gap in the printed numbers.
  for (std::size_t n = 1; n <= hints.size(); ++n) {
    const Json* indices = json_arr(hints[n - 1], "slot_indices");
    if (indices == nullptr) continue;
    std::vector<std::uint64_t> numbers;
    for (const Json& entry : *indices) {
      if (const auto number = json_value_u64(entry)) numbers.push_back(*number);
    }
    if (numbers.empty()) continue;
    // With exactly two slots the first in sorted order is worded as the title and the second as
    // the content list; other counts get a plain list.
    if (numbers.size() == 2) {
      lines.emplace_back(fmt::format("第{}组：slot {} 标题，slot {} 内容清单", n, numbers[0], numbers[1]));
    } else {
      lines.emplace_back(fmt::format("第{}组：slots {}", n, fmt::join(numbers, ",")));
    }
  }
  return lines;
}

Json hot_template_text_grouping_policy() {
  Json policy = Json::object();
  policy["enabled"] = true;
  policy["basis"] = "start_ms";
  policy["threshold_ms"] = kThresholdMs;
  policy["meaning"] = kPolicyMeaning;
  return policy;
}

}  // namespace kanvo::hot_template_library
