/*
 * Maps launch sources to their text names and back through one table indexed by the enumerator's
 * value.
 */
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace dovex::execution {

// What started a run.
enum class LaunchSource { Manual, Runner, DovexRun, ScheduleSilent, SchedulePopup, BatchInternal };

// Must keep the enumerators' order: DovexRun is 2, so it reads "dovex_run".
inline constexpr std::array<std::string_view, 6> kLaunchSourceNames = {
    "manual", "runner", "dovex_run", "schedule_silent", "schedule_popup", "batch_internal"};

inline std::string_view to_string(LaunchSource source) {
  return kLaunchSourceNames[static_cast<std::size_t>(source)];
}

inline std::optional<LaunchSource> launch_source_from(std::string_view text) {
  for (std::size_t i = 0; i < kLaunchSourceNames.size(); ++i) {
    // The match is exact, so "Manual" or an empty text gives none.
    if (kLaunchSourceNames[i] == text) return static_cast<LaunchSource>(i);
  }
  return std::nullopt;
}

}  // namespace dovex::execution
