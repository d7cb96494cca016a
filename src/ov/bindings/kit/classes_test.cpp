// Registration keeps one signature per handler for the process: the same text may serve two
// places, a different text for the same handler is refused instead of rebinding the first.
#include "ov/bindings/kit/classes.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace {

PyObject* handler(PyObject*, const ov_bind::Args&) { return nullptr; }

TEST(Registration, OneSignaturePerHandler) {
  const ov_bind::Signature* first =
      ov_bind::register_signature(ov_bind::handler_signature<&handler>, "f($self, a, b)");
  EXPECT_EQ(first->name, "f");
  EXPECT_EQ(first->params, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(ov_bind::register_signature(ov_bind::handler_signature<&handler>, "f($self, a, b)"),
            first);
  EXPECT_THROW(ov_bind::register_signature(ov_bind::handler_signature<&handler>, "g($self, a)"),
               std::logic_error);
  EXPECT_EQ(ov_bind::handler_signature<&handler>->text, "f($self, a, b)");
}

}  // namespace
