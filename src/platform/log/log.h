#pragma once
// Log lines: the system log goes to stderr, standard output to stdout, one whole line per
// call, safe from any thread. Tests can capture both through a sink.

#include <functional>
#include <string>
#include <string_view>

namespace pavonar::log {

enum class Stream { system, out };

// printf-style formatting; a trailing line break is added when missing.
void nslog(const char* format, ...) __attribute__((format(printf, 1, 2)));
void out(const char* format, ...) __attribute__((format(printf, 1, 2)));

void write(Stream stream, std::string_view line);

// Text from outside (a peer's request line or User-Agent, a device's name) made safe for a
// log line: a line end at its very end is dropped, and every other control character (C0,
// DEL and C1, the last as UTF-8), as well as the backslash, is written as an escape ("\n",
// "\r", "\t", "\\", "\x1b", "\u009b"). So no outside text can start a line of its own or
// drive the terminal.
std::string outside(std::string_view text);

// printf-style formatting into a std::string.
std::string format(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Replaces where lines go (nullptr restores stderr/stdout). The sink is called under the
// log's lock, so lines from several threads never interleave.
using Sink = std::function<void(Stream, std::string_view line)>;
void set_sink(Sink sink);

// The program name shown in front of system-log lines.
void set_program_name(std::string name);

}  // namespace pavonar::log
