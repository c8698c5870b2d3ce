// The logger's configuration reader: the "logger" section of an ini file another program
// (or a person) wrote, loaded over a configuration record.
#include <logger/log_cfg.h>

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string file = vantrel_fuzz::WriteTempFile("logger.ini", data, size);
  Log_Cfg_T<> cfg;
  cfg.section = "logger";
  log_cfg_load(cfg, file.c_str());
  return 0;
}
