// Waveform peaks and silence periods of a task's recording: decoded once by FFmpeg into 8000 Hz
// mono 16-bit samples, reduced to 1800 peaks and a list of silent stretches, and kept in the
// task folder as speech/peaks.json and speech/silence_periods.json.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/json.h"
#include "workbench_service/json_answer.h"

namespace kanvo::workbench_service {

// The little-endian 16-bit samples of FFmpeg's output, read in place (a final odd byte is
// dropped); the bytes must outlive the view.
class PcmSamples {
 public:
  explicit PcmSamples(std::string_view bytes) : bytes_(bytes) {}
  std::size_t size() const { return bytes_.size() / 2; }
  std::int16_t operator[](std::size_t i) const {
    if constexpr (std::endian::native == std::endian::little) {
      std::int16_t sample;
      std::memcpy(&sample, bytes_.data() + 2 * i, sizeof sample);
      return sample;
    } else {
      const auto low = static_cast<unsigned char>(bytes_[2 * i]);
      const auto high = static_cast<unsigned char>(bytes_[2 * i + 1]);
      return static_cast<std::int16_t>(static_cast<std::uint16_t>(low | (high << 8)));
    }
  }

 private:
  std::string_view bytes_;
};

inline PcmSamples pcm_samples(std::string_view bytes) { return PcmSamples(bytes); }

// The 1800 bucket peaks, each the largest magnitude in its bucket rounded to 3 decimals.
Json build_peaks(const PcmSamples& samples);

// The silent stretches as {start, end, duration} objects, in time order.
Json build_silence_periods(const PcmSamples& samples, double duration);

// The answer of POST /ai-editing/workbench/api/media-analysis for this query, with the FFmpeg
// executable found for this request (or nothing).
JsonAnswer media_analysis_response(std::string_view query, const std::filesystem::path& index_path,
                                   const std::optional<std::filesystem::path>& ffmpeg);

}  // namespace kanvo::workbench_service
