// Logging facade storage.
#include "ov/common/log.h"

#include <mutex>

namespace ov {
namespace {
std::mutex sink_mutex;
// A function-local static is built on first use, so the sink exists before any caller reaches it.
LogSink& sink() {
  static LogSink s;
  return s;
}
}  // namespace

void set_log_sink(LogSink s) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  sink() = std::move(s);
}

bool log_enabled() noexcept {
  std::lock_guard<std::mutex> lock(sink_mutex);
  return static_cast<bool>(sink());
}

void log_write(LogLevel level, std::string_view target, std::string_view message) {
  std::lock_guard<std::mutex> lock(sink_mutex);
  // The sink runs while the mutex is held, so records from different threads reach it one at a
  // time.
  if (sink()) sink()(level, target, message);
}

}  // namespace ov
