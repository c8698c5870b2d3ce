#pragma once
// The hub's log: logger "PZmcServerLog", console plus the file in the "logs" folder.
#include <Poco/Logger.h>

#include <cstdint>
#include <string>

namespace PZmc {

// Past this size the log file goes to the archives as at its weekly rotation.
constexpr uint64_t kLogRotateBytes = 64ull * 1024 * 1024;

// Sets the log up once; later calls do nothing. A file that cannot be opened, or a name that
// is no file of the log's own (a link, a hard link, a FIFO), leaves the console alone in use
// and says so there; logging never throws at its callers.
void SetupLogger(const std::string& file_path, uint64_t rotate_bytes = kLogRotateBytes);

// Writes every queued line and ends the log's writer thread; call before the program ends.
void ShutdownLogger();

Poco::Logger& Log();

// Log().information(text) for the lines of every frame: the same line, queued without a
// Poco::Message (whose making asks the system for the process id).
void LogInformation(std::string text);

// printf-style text for log lines.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace PZmc
