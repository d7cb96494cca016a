// Process-wide logging facade: components emit records to a target; no sink is installed by
// default, so records are dropped unless a host installs one.
#pragma once

#include <fmt/format.h>

#include <functional>
#include <string>
#include <string_view>

namespace ov {

enum class LogLevel { Error, Warn, Info, Debug, Trace };

using LogSink = std::function<void(LogLevel, std::string_view target, std::string_view message)>;

// Install (or, with an empty function, remove) the process-wide sink.
void set_log_sink(LogSink sink);
bool log_enabled() noexcept;
void log_write(LogLevel level, std::string_view target, std::string_view message);

template <typename... Args>
void log_info(std::string_view target, fmt::format_string<Args...> f, Args&&... args) {
  if (log_enabled()) log_write(LogLevel::Info, target, fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace ov
