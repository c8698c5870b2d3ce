#pragma once
// What every export does around its operation: reach the kernel, run the operation with
// no exception leaving it, delete the calling thread's temporary files (cleaning exports
// only), write the end line, and give the operation's result unchanged.
#include <exception>
#include <string>

#include "brenmo_knl.h"
#include "logger/logger.h"
#include "lw.h"

enum class Cleanup { kTempFiles, kNone };

// A path of the caller (ANSI code page) as the library's UTF-8; empty for null.
std::string brenmo_path(const char* ansi);

template <class Op>
int brenmo_export(const char* name, Cleanup cleanup, Op&& op) {
  int result;
  try {
    result = op(brenmo_knl::instance());
  } catch (const std::exception& e) {
    log_error("::%s() | occur a exception : %s", name, e.what());
    result = lw::kFailed;
  } catch (...) {
    log_error("::%s() | occur a exception : %s", name, "unknown");
    result = lw::kFailed;
  }
  if (cleanup == Cleanup::kTempFiles) brenmo_knl::instance().clean_tmp_file();
  log_info("::%s() | one handle end.\n\n", name);
  return result;
}
