// Python logging bridge. The core never calls Python while it works: messages wait in a list
// until the call has returned.
#include "ov/bindings/kit/logging.h"

#include "ov/bindings/kit/errors.h"
#include "ov/common/log.h"

namespace ov_bind {

LogCapture::LogCapture(const char* logger, const char* target) {
  Ref logging(check(PyImport_ImportModule("logging")));
  Ref log(check(PyObject_CallMethod(logging.get(), "getLogger", "s", logger)));
  Ref enabled(check(PyObject_CallMethod(log.get(), "isEnabledFor", "i", 20)));  // INFO
  const int on = PyObject_IsTrue(enabled.get());
  if (on < 0) throw PyErrSet{};
  if (!on) return;
  logger_ = std::move(log);
  const std::string wanted = target;
  ov::set_log_sink([this, wanted](ov::LogLevel level, std::string_view t, std::string_view m) {
    if (level <= ov::LogLevel::Info && t == wanted) messages_.emplace_back(m);
  });
  installed_ = true;
}

LogCapture::~LogCapture() {
  if (installed_) ov::set_log_sink({});
}

void LogCapture::emit() {
  if (installed_) {
    ov::set_log_sink({});
    installed_ = false;
  }
  if (!logger_) return;
  for (const auto& m : messages_) {
    Ref done(check(PyObject_CallMethod(logger_.get(), "info", "ss#", "%s", m.data(),
                                       static_cast<Py_ssize_t>(m.size()))));
  }
  messages_.clear();
}

}  // namespace ov_bind
