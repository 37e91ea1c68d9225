// Test fixtures for the ZIP module: hand-assembled archives (any name, attribute, method or
// layout), outside tools run through the shell, and generated sample contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "zip/reader.h"

namespace kanvo::zip::testing {

struct RawEntry {
  std::string name;
  std::string payload;  // bytes as stored in the archive (already compressed)
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;  // uncompressed
  std::uint16_t made_by = (3 << 8) | 20;
  std::uint32_t external = 0;
  std::uint16_t flags = 0;
};

struct RawOptions {
  bool zip64 = false;            // every size and offset through ZIP64 records
  bool data_descriptor = false;  // sizes and CRC after the data, zero in the local header
  std::string prefix;            // bytes before the archive (as in self-extractors)
  std::string comment;
};

std::uint32_t crc32_of(const std::string& data);
// An entry whose payload is the data itself, method stored.
RawEntry stored(std::string name, std::string data, std::uint16_t host = 3, std::uint32_t external = 0);
// An entry with `payload` compressed by `method` from `data`.
RawEntry compressed(std::string name, const std::string& data, std::uint16_t method, std::string payload);
std::string raw_zip(const std::vector<RawEntry>& entries, const RawOptions& options = {});

std::string zstd_compress(const std::string& data);
std::string xz_compress(const std::string& data);

// Deterministic text-like content that compresses to about a third.
std::string sample_data(std::size_t size, std::uint32_t seed);

struct CommandResult {
  int status = -1;
  std::string output;
};
// Runs a command line through /bin/sh and collects its standard output.
CommandResult run_command(const std::string& command);
std::string shell_quote(const std::string& text);
bool have_program(const std::string& name);
// Opens an archive file with our reader.
Result<Archive> open_archive(const std::filesystem::path& path);
// Reads one entry whole through an 8 KiB buffer, as extraction does.
Result<std::string> read_entry(const Archive& archive, std::size_t index);

// The Python interpreter to run (the distribution's, which starts fastest), or empty.
std::string python();
// The Python helper next to the tests.
std::string zip_tool();

}  // namespace kanvo::zip::testing
