#pragma once
// The hub's log: logger "PZmcServerLog", console plus the file in the "logs" folder.
#include <Poco/Logger.h>

#include <string>

namespace PZmc {

// Sets the log up once; later calls do nothing. A file that cannot be written leaves the
// console alone in use; logging never throws at its callers.
void SetupLogger(const std::string& file_path);

// Writes every queued line and ends the log's writer thread; call before the program ends.
void ShutdownLogger();

Poco::Logger& Log();

// Log().information(text) for the lines of every frame: the same line, without the system
// call for the process id that each new Poco::Message makes.
void LogInformation(const std::string& text);

// printf-style text for log lines.
std::string Fmt(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace PZmc
