#include "platform/log/log.h"

#include <unistd.h>

#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace pavonar::log {
namespace {

struct State {
  std::mutex mutex;
  Sink sink;
  std::string program = "pavonar";
};

State& state() {
  // Never destroyed: threads that are still finishing while the process exits may log.
  static State* const s = new State();
  return *s;
}

// Formats into `out`, reusing its capacity: frequent log lines allocate nothing once warm.
void vformat_into(std::string& out, const char* fmt, va_list args) {
  va_list copy;
  va_copy(copy, args);
  if (out.capacity() < 256) out.reserve(256);
  out.resize(out.capacity());
  int n = std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
  va_end(copy);
  if (n < 0) {
    out.clear();
    return;
  }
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

std::string outside(std::string_view text) {
  if (text.ends_with("\r\n"))
    text.remove_suffix(2);
  else if (text.ends_with('\n'))
    text.remove_suffix(1);
  std::string safe;
  safe.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    char escape[8];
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
  return safe;
}

void write(Stream stream, std::string_view line) {
  // One line per call: a trailing line break (LF or CR LF) is the line's own end.
  if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (s.sink) {
    s.sink(stream, line);
    return;
  }
  thread_local std::string text;
  text.clear();
  if (stream == Stream::system) {
    append_timestamp(text);
    text += ' ';
    text += s.program;
    text += '[';
    char pid[16];
    int n = std::snprintf(pid, sizeof pid, "%d", static_cast<int>(getpid()));
    text.append(pid, n > 0 ? static_cast<size_t>(n) : 0);
    text += "] ";
  }
  text.append(line);
  text.push_back('\n');
  std::FILE* file = stream == Stream::system ? stderr : stdout;
  std::fwrite(text.data(), 1, text.size(), file);
  std::fflush(file);
}

void nslog(const char* fmt, ...) {
  thread_local std::string line;
  va_list args;
  va_start(args, fmt);
  vformat_into(line, fmt, args);
  va_end(args);
  write(Stream::system, line);
}

void out(const char* fmt, ...) {
  thread_local std::string line;
  va_list args;
  va_start(args, fmt);
  vformat_into(line, fmt, args);
  va_end(args);
  write(Stream::out, line);
}

std::string format(const char* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  std::string text = vformat(fmt, args);
  va_end(args);
  return text;
}

void set_sink(Sink sink) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.sink = std::move(sink);
}

void set_program_name(std::string name) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.program = std::move(name);
}

}  // namespace pavonar::log
