// The bridge from the core's logging facade to Python's logging: records of one target are
// collected during a call and handed to the named Python logger afterwards, and only when that
// logger would emit INFO records (asked once per call, so a quiet logger costs nothing).
#pragma once

#include <string>
#include <vector>

#include "ov/bindings/kit/python.h"

namespace ov_bind {

class LogCapture {
 public:
  // Asks logging.getLogger(logger).isEnabledFor(INFO); when it is, installs a sink collecting
  // the messages of target `target` until emit() or destruction.
  LogCapture(const char* logger, const char* target);
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // Removes the sink and passes the collected messages, in order, to logger.info. Throws
  // PyErrSet when a handler raises.
  void emit();

 private:
  Ref logger_;  // null when INFO is not enabled
  std::vector<std::string> messages_;
  bool installed_ = false;
};

}  // namespace ov_bind
