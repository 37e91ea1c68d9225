// Test fixtures for the ZIP module: hand-assembled archives (any name, attribute, method or
// layout), outside tools run through the shell, and generated sample contents.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "support/raw_zip.h"
#include "zip/reader.h"

namespace kanvo::zip::testing {

// The hand-assembled archives live in the shared test support.
using kanvo::testing::compressed;
using kanvo::testing::crc32_of;
using kanvo::testing::raw_zip;
using kanvo::testing::RawEntry;
using kanvo::testing::RawOptions;
using kanvo::testing::stored;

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
