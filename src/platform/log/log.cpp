/*
 * Sends log lines to a file and the terminal, or to a sink that replaces both. The printf-style
 * functions format into a buffer of their own thread and pass the line to write(), which takes the
 * lock and hands it on; plain() takes the same lock for text of several lines. One State, guarded
 * by its mutex, holds the sink, program name, threshold and open file. An open file gets lines of
 * every level and is turned over before it would pass its limit, while the threshold holds back
 * only system lines on stderr.
 */
#include "platform/log/log.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>

namespace pavonar::log {
namespace {

// Fields are read and written with the mutex held; helpers that take a State& rely on their caller
// for that.
struct State {
  std::mutex mutex;
  Sink sink;
  std::string program = "pavonar";
  Level threshold = Level::debug;
  // The full log's file.
  std::filesystem::path file_path;
  // -1 while no file is open; write_to_file() then does nothing.
  int file = -1;
  std::size_t file_bytes = 0;
  std::size_t file_max_bytes = kFileMaxBytes;
};

const char* level_name(Stream stream, Level level) {
  if (stream == Stream::out) return "out";
  switch (level) {
    case Level::debug: return "debug";
    case Level::info: return "info";
    case Level::notice: return "notice";
    case Level::warning: return "warning";
    case Level::error: return "error";
  }
  return "info";
}

// Opens (or reopens) the file for appending; -1 when it cannot be opened.
bool open_file(State& s) {
  if (s.file >= 0) ::close(s.file);
  // O_APPEND puts each write at the current end of the file, and O_CLOEXEC keeps the descriptor
  // out of programs started by exec. The folder must exist, since O_CREAT makes only the file.
  s.file = ::open(s.file_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (s.file < 0) return false;
  struct stat st {};
  // Counting starts from the size on disk, so lines kept from an earlier run count towards the
  // limit.
  s.file_bytes = ::fstat(s.file, &st) == 0 ? static_cast<std::size_t>(st.st_size) : 0;
  return true;
}

void write_all(int fd, std::string_view bytes) {
  // A write may take only part of the bytes; the loop offers the rest again.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // a full disk loses log lines, never the program
    bytes.remove_prefix(static_cast<size_t>(n));
  }
}

State& state() {
  // Never destroyed: threads that are still finishing while the process exits may log.
  static State* const s = new State();
  return *s;
}

// Formats into `out`, reusing its capacity: frequent log lines allocate nothing once warm.
void vformat_into(std::string& out, const char* fmt, va_list args) {
  va_list copy;
  // The first pass uses up the copy, leaving args fresh for a second one.
  va_copy(copy, args);
  if (out.capacity() < 256) out.reserve(256);
  // Stretches the string over its whole capacity so that vsnprintf can write there; the + 1 below
  // is for the terminating NUL.
  out.resize(out.capacity());
  int n = std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
  va_end(copy);
  if (n < 0) {
    out.clear();
    return;
  }
  // n is the full length wanted. With a size of 256 and a result of 300 characters the first pass
  // is cut short, so the string grows to 300 and is formatted again.
  if (static_cast<size_t>(n) > out.size()) {
    out.resize(static_cast<size_t>(n));
    std::vsnprintf(out.data(), out.size() + 1, fmt, args);
  }
  out.resize(static_cast<size_t>(n));
}

std::string vformat(const char* fmt, va_list args) {
  std::string text;
  vformat_into(text, fmt, args);
  return text;
}

// "YYYY-MM-DD hh:mm:ss.mmm" into `out`.
void append_timestamp(std::string& out) {
  auto now = std::chrono::system_clock::now();
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm tm{};
  localtime_r(&t, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d.%03lld", tm.tm_year + 1900,
                        tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
                        static_cast<long long>(ms));
  out.append(buf, n > 0 ? static_cast<size_t>(n) : 0);
}

}  // namespace

// Turns text into a single line: one trailing line break is dropped, the length is capped, and
// control characters are written as visible escapes, so a line feed inside the text cannot start a
// new log line.
std::string outside(std::string_view text) {
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  std::size_t left_out = 0;
  if (text.size() > kOutsideMaxBytes) {
    // Back to the start of a character; bytes that are no UTF-8 are cut where they are.
    std::size_t end = kOutsideMaxBytes;
    while (end > kOutsideMaxBytes - 3 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    left_out = text.size() - end;
    text = text.substr(0, end);
  }
  std::string safe;
  safe.reserve(text.size() + 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
    // Doubled, so that a backslash followed by n in the text stays distinct from an escaped line
    // feed.
    if (c == '\\') {
      safe += "\\\\";
    } else if (c == '\n') {
      safe += "\\n";
    } else if (c == '\r') {
      safe += "\\r";
    } else if (c == '\t') {
      safe += "\\t";
    } else if (c < 0x20 || c == 0x7f) {
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      safe += escape;
    } else if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
               static_cast<unsigned char>(text[i + 1]) <= 0x9f) {
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(text[++i]));
      safe += escape;
    } else {
      safe += static_cast<char>(c);
    }
  }
  if (left_out > 0) safe += "…(" + std::to_string(left_out) + " more bytes)";
  return safe;
}

namespace {

// "<time> <program>[<pid>] " into `out`.
void append_prefix(std::string& out, const State& s) {
  append_timestamp(out);
  out += ' ';
  out += s.program;
  out += '[';
  char pid[16];
  // Asked for on each line, so a forked child shows its own id.
  int n = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
  out.append(pid, n > 0 ? static_cast<size_t>(n) : 0);
  out += "] ";
}

void write_to_file(State& s, Stream stream, Level level, std::string_view line) {
  if (s.file < 0) return;
  thread_local std::string text;
  text.clear();
  append_prefix(text, s);
  text += level_name(stream, level);
  text += ": ";
  text.append(line);
  text.push_back('\n');
  // An empty file takes a line of any length, which avoids turning over for nothing. With a limit
  // of 100, 80 + 20 bytes still fit, while 90 + 20 turn the file over first.
  if (s.file_bytes > 0 && s.file_bytes + text.size() > s.file_max_bytes) {
    // The older half goes to "<file>.1"; a file that cannot be turned over starts anew.
    std::filesystem::path older = s.file_path;
    older += ".1";
    if (std::rename(s.file_path.c_str(), older.c_str()) != 0 && ::ftruncate(s.file, 0) != 0) return;
    if (!open_file(s)) return;
  }
  write_all(s.file, text);
  s.file_bytes += text.size();
}

}  // namespace

void write(Stream stream, std::string_view line, Level level) {
  // One line per call: a trailing line break (LF or CR LF) is the line's own end.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  // The sink runs with the lock held, so it must not log or call the setters here: the mutex is
  // not recursive.
  if (s.sink) {
    s.sink(stream, line);
    return;
  }
  write_to_file(s, stream, level, line);
  // Checked after the file write, so a line too minor for the terminal is still in the file.
  if (stream == Stream::system && level < s.threshold) return;
  thread_local std::string text;
  text.clear();
  if (stream == Stream::system) append_prefix(text, s);
  text.append(line);
  text.push_back('\n');
  std::FILE* file = stream == Stream::system ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

// The file or sink gets the text line by line without blank lines, while stderr gets it whole,
// with no prefix or threshold. "a\n\nb" is logged as "a" and "b". One lock spans it all, so lines
// from other threads cannot fall in between.
void plain(Level level, std::string_view text) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (std::string_view rest = text; !rest.empty();) {
    const auto end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty()) continue;
    if (s.sink)
      s.sink(Stream::system, line);
    else
      write_to_file(s, Stream::system, level, line);
  }
  if (s.sink) return;
  std::fwrite(text.data(), 1, text.size(), stderr);
  if (!text.empty() && text.back() != '\n') std::fputc('\n', stderr);
  std::fflush(stderr);
}

namespace {

// Formatting happens before write() takes the lock, so threads do not wait for each other's
// formatting.
void vwrite(Stream stream, Level level, const char* fmt, va_list args) {
  thread_local std::string line;
  vformat_into(line, fmt, args);
  write(stream, line, level);
}

}  // namespace

#define PAVONAR_LOG_FUNCTION(name, stream, level) \
  void name(const char* fmt, ...) {               \
    va_list args;                                 \
    va_start(args, fmt);                          \
    vwrite(stream, level, fmt, args);             \
    va_end(args);                                 \
  }

PAVONAR_LOG_FUNCTION(nslog, Stream::system, Level::info)
PAVONAR_LOG_FUNCTION(debug, Stream::system, Level::debug)
PAVONAR_LOG_FUNCTION(notice, Stream::system, Level::notice)
PAVONAR_LOG_FUNCTION(warning, Stream::system, Level::warning)
PAVONAR_LOG_FUNCTION(error, Stream::system, Level::error)
PAVONAR_LOG_FUNCTION(out, Stream::out, Level::info)

#undef PAVONAR_LOG_FUNCTION

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

// An empty sink brings back the file and terminal output.
void set_sink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void set_terminal_threshold(Level level) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.threshold = level;
}

bool verbose_from_environment() {
  const char* value = std::getenv("PAVONAR_VERBOSE");
  // Unset, empty and exactly "0" mean no; other values, even "false", mean yes.
  return value && *value && std::string_view(value) != "0";
}

bool set_file(const std::filesystem::path& path, std::size_t max_bytes) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.file >= 0) ::close(s.file);
  // Reset before open_file(), which would otherwise close the same descriptor number a second
  // time.
  s.file = -1;
  s.file_path = path;
  s.file_max_bytes = max_bytes;
  if (path.empty()) return true;
  return open_file(s);
}

// Empty also when a path was set but could not be opened.
std::filesystem::path file_path() {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  return s.file < 0 ? std::filesystem::path() : s.file_path;
}

void set_up_program(const std::string& program, bool verbose, const std::filesystem::path& state_dir) {
  // The name and threshold come first, so that a warning about the file already carries the right
  // program name.
  set_program_name(program);
  set_terminal_threshold(verbose ? Level::debug : Level::notice);
  const auto path = state_dir / (program + ".log");
  if (!set_file(path))
    warning("The log file %s cannot be written (%s); the full log is not kept", path.c_str(), std::strerror(errno));
}

void set_program_name(std::string name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.program = std::move(name);
}

}  // namespace pavonar::log
