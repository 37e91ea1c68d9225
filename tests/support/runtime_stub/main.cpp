// Answers as python3, ffmpeg or ffprobe, chosen by the name it is started under (ASCII case
// ignored). The file "<name>.mode" beside it picks the behaviour:
//   (missing) or "ok"  the tool's usual banner on standard output, exit 0
//   "fail"             a complaint on standard error, exit 1
//   "mute"             nothing at all, exit 0
//   "print TEXT"       TEXT on standard output, exit 0
//   "exit N TEXT"      TEXT on standard error, exit N
//   "flood"            a megabyte on each output stream, interleaved, exit 0
//   "jpeg"             as ffmpeg making a still: a small JPEG written to the last argument, exit 0
//   "empty"            an empty file written to the last argument, exit 0
//   "sleep"            sleeps until it is killed
//   "touch-jpeg"       touches the input (the argument after "-i", without "file:"), then "jpeg"
//   "pcm PATH"         the bytes of the file PATH on standard output (as ffmpeg decoding to
//                      pipe:1), exit 0; exit 1 when PATH cannot be read
// In TEXT, a backslash followed by "n" stands for a line feed.
// When KANVO_RUNTIME_STUB_LOG names a file, each run appends its name and arguments to it,
// one line per run with the arguments separated by tabs. When KANVO_RUNTIME_STUB_COPIES names a
// file, each run appends how many copies of the stub (itself included) were running as it
// started; every copy holds a lock on a file of its own in "<that file>.d" while it lives.
#include <cctype>
#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utime.h>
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

// Registers this copy and returns how many copies run now, this one included. Each copy keeps
// its lock file open (and locked) until it ends, however it ends.
int count_running_copies(const std::string& record) {
  const std::string folder = record + ".d";
  ::mkdir(folder.c_str(), 0700);
  const std::string own = folder + "/" + std::to_string(::getpid());
  const int fd = ::open(own.c_str(), O_CREAT | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) return -1;
  int running = 1;
  if (DIR* dir = ::opendir(folder.c_str())) {
    while (dirent* entry = ::readdir(dir)) {
      const std::string name = entry->d_name;
      if (name == "." || name == ".." || folder + "/" + name == own) continue;
      const int other = ::open((folder + "/" + name).c_str(), O_RDWR | O_CLOEXEC);
      if (other < 0) continue;
      if (::flock(other, LOCK_EX | LOCK_NB) != 0) ++running;
      ::close(other);
    }
    ::closedir(dir);
  }
  return running;
}

// What ffmpeg writes for a still: enough of a JPEG for the signature checks.
bool write_jpeg(const std::string& path) {
  static const unsigned char kJpeg[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 'J', 'F', 'I', 'F', 0x00, 0x01,
                                        0x01, 0x00, 0x00, 0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 0xD9};
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(kJpeg), sizeof kJpeg);
  return static_cast<bool>(out);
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

  // The mode is read before this copy counts as running: a test that waits for a running copy
  // may then move the stub's folder away without changing what the copy does.
  const std::string mode = read_mode(program);
  if (const char* record = std::getenv("KANVO_RUNTIME_STUB_COPIES")) {
    const int running = count_running_copies(record);
    std::ofstream(record, std::ios::app) << running << '\n';
  }

  const std::string last = argc > 1 ? argv[argc - 1] : "";
  if (mode == "jpeg") return write_jpeg(last) ? 0 : 1;
  if (mode == "empty") {
    std::ofstream(last, std::ios::binary | std::ios::trunc);
    return 0;
  }
  if (mode == "sleep") {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  if (mode == "touch-jpeg") {
    for (int i = 1; i + 1 < argc; ++i) {
      if (std::string(argv[i]) != "-i") continue;
      std::string input = argv[i + 1];
      if (input.starts_with("file:")) input = input.substr(5);
      // A modification time well away from the current one, so the change shows at any clock
      // resolution.
      struct utimbuf times{1'000'000'000, 1'000'000'000};
      ::utime(input.c_str(), &times);
    }
    return write_jpeg(last) ? 0 : 1;
  }
  if (mode == "fail") {
    std::cerr << name << ": stub told to fail\n";
    return 1;
  }
  if (mode == "mute") return 0;
  if (mode.starts_with("pcm ")) {
    std::ifstream in(mode.substr(4), std::ios::binary);
    if (!in) return 1;
    char chunk[65536];
    while (in.read(chunk, sizeof chunk) || in.gcount() > 0) std::cout.write(chunk, in.gcount());
    std::cout.flush();
    return std::cout ? 0 : 1;
  }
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
