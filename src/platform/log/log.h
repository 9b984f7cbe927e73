#pragma once
// Log lines: the system log goes to stderr, standard output to stdout, one whole line per
// call, safe from any thread. Tests can capture both through a sink.
//
// System-log lines have a level. The terminal shows those at its threshold and above (all of
// them until a program sets a threshold: the tools and tests see everything); the programs
// show notices, warnings and errors unless run verbose. A program may also keep the full
// log, every line of both streams, in a file of bounded size.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace pavonar::log {

enum class Stream { system, out };

// debug: lines per frame, per request, per connection or per second; info: the steps of a
// run; notice: the few lines a user of the terminal wants (the server's port); warning: a
// problem the program works around; error: something that failed.
enum class Level { debug, info, notice, warning, error };

// printf-style formatting; a trailing line break is added when missing. nslog is `info`.
void nslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
void notice(const char* format, ...) __attribute__((format(printf, 1, 2)));
void warning(const char* format, ...) __attribute__((format(printf, 1, 2)));
void error(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));

void write(Stream stream, std::string_view line, Level level = Level::info);

// Text for the person at the terminal (a program's reason for ending, its usage), written to
// stderr as it is, one or more lines with no time or program in front, whatever the
// threshold: the app reads a broadcast's reason from its stderr so. The file keeps each of
// its lines like any other line, with `level`; a sink gets each line.
void plain(Level level, std::string_view text);

// System-log lines below `level` stay off the terminal (they still reach the sink and the file).
void set_terminal_threshold(Level level);
// PAVONAR_VERBOSE set to anything but "" or "0".
bool verbose_from_environment();
// What a program does at its start: the name in front of its lines, the terminal's threshold
// (notice, or debug when `verbose`), and the full log in `<state dir>/<program>.log`.
void set_up_program(const std::string& program, bool verbose, const std::filesystem::path& state_dir);

// The full log: every line from now on is appended to `path` (with time, program and level);
// when the file passes `max_bytes` it becomes `path.1` (replacing an older one) and a new
// file starts, so the two together never hold much more than twice that. False when the file
// cannot be opened (the log then goes on without it). An empty path stops the file.
inline constexpr std::size_t kFileMaxBytes = 8 * 1024 * 1024;
bool set_file(const std::filesystem::path& path, std::size_t max_bytes = kFileMaxBytes);
std::filesystem::path file_path();

// Text from outside (a peer's request line or User-Agent, a device's name) made safe for a
// log line: a line end at its very end is dropped, and every other control character (C0,
// DEL and C1, the last as UTF-8), as well as the backslash, is written as an escape ("\n",
// "\r", "\t", "\\", "\x1b", "\u009b"). So no outside text can start a line of its own or
// drive the terminal. A text longer than kOutsideMaxBytes is cut there (never inside a
// character) and ends in "…" with the number of bytes left out, so no peer can fill the log.
inline constexpr std::size_t kOutsideMaxBytes = 300;
std::string outside(std::string_view text);

// printf-style formatting into a std::string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (nullptr restores stderr/stdout); it gets every line, whatever its
// level. The sink is called under the log's lock, so lines from several threads never
// interleave.
using Sink = std::function<void(Stream, std::string_view line)>;
void set_sink(Sink sink);

// The program name shown in front of system-log lines.
void set_program_name(std::string name);

}  // namespace pavonar::log
