// Answers as python3, ffmpeg or ffprobe, chosen by the name it is started under (ASCII case
// ignored). The file "<name>.mode" beside it picks the behaviour:
//   (missing) or "ok"  the tool's usual banner on standard output, exit 0
//   "fail"             a complaint on standard error, exit 1
//   "mute"             nothing at all, exit 0
//   "print TEXT"       TEXT on standard output, exit 0
//   "exit N TEXT"      TEXT on standard error, exit N
//   "flood"            a megabyte on each output stream, interleaved, exit 0
// In TEXT, a backslash followed by "n" stands for a line feed.
// When KANVO_RUNTIME_STUB_LOG names a file, each run appends its name and arguments to it,
// one line per run with the arguments separated by tabs.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

namespace {

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string unescape(const std::string& text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out.push_back('\n');
      ++i;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

std::string read_mode(const std::string& program) {
  std::ifstream in(program + ".mode");
  std::string mode;
  if (in) std::getline(in, mode);
  return mode.empty() ? "ok" : mode;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string program = argc > 0 ? argv[0] : "";
  const std::size_t slash = program.rfind('/');
  const std::string name = lower(slash == std::string::npos ? program : program.substr(slash + 1));

  if (const char* log = std::getenv("KANVO_RUNTIME_STUB_LOG")) {
    std::ofstream out(log, std::ios::app);
    out << name;
    for (int i = 1; i < argc; ++i) out << '\t' << argv[i];
    out << '\n';
  }

  const std::string mode = read_mode(program);
  if (mode == "fail") {
    std::cerr << name << ": stub told to fail\n";
    return 1;
  }
  if (mode == "mute") return 0;
  if (mode.starts_with("print ")) {
    std::cout << unescape(mode.substr(6));
    return 0;
  }
  if (mode.starts_with("exit ")) {
    const std::size_t space = mode.find(' ', 5);
    const int status = std::atoi(mode.substr(5, space - 5).c_str());
    if (space != std::string::npos) std::cerr << unescape(mode.substr(space + 1));
    return status;
  }
  if (mode == "flood") {
    const std::string chunk(4096, 'x');
    for (int i = 0; i < 256; ++i) {
      std::cout << chunk << std::flush;
      std::cerr << chunk << std::flush;
    }
    return 0;
  }
  if (name.starts_with("python")) {
    std::cout << "3.9.18 (stub)\n";
  } else if (name == "ffprobe") {
    std::cout << "ffprobe version 6.1-stub Copyright (c) the stub\n";
  } else {
    std::cout << "ffmpeg version 6.1-stub Copyright (c) the stub\n";
  }
  return 0;
}
