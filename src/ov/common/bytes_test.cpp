// The binary saving form's reader: exact values back, and every kind of damage refused.
#include "ov/common/bytes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "ov/common/errors.h"

namespace ov {
namespace {

TEST(Bytes, ValuesComeBackBitForBit) {
  ByteWriter w;
  const std::uint64_t ints[] = {0, 127, 128, std::numeric_limits<std::uint64_t>::max()};
  for (const auto v : ints) w.u64(v);
  w.f64(-0.0);
  w.f64(std::numeric_limits<double>::quiet_NaN());
  w.text("θ\n");
  const std::string data = std::move(w).finish();
  ByteReader r(data, "test data");
  for (const auto v : ints) EXPECT_EQ(r.u64(), v);
  EXPECT_TRUE(std::signbit(r.f64()));
  EXPECT_TRUE(std::isnan(r.f64()));
  EXPECT_EQ(r.text(), "θ\n");
  EXPECT_TRUE(r.at_end());
  r.finish();
}

// A payload whose checksum fits its body, so that the reader itself meets the body.
std::string sealed(std::string_view body) {
  ByteWriter w;
  for (const char c : body) w.u8(static_cast<std::uint8_t>(c));
  return std::move(w).finish();
}

TEST(Bytes, DamageIsAValueError) {
  ByteWriter w;
  w.text("abc");
  const std::string data = std::move(w).finish();
  for (std::size_t cut = 0; cut < data.size(); ++cut) {
    EXPECT_THROW(ByteReader(data.substr(0, cut), "x"), ValueError);
  }
  std::string flipped = data;
  flipped[1] ^= 4;
  EXPECT_THROW(ByteReader(flipped, "x"), ValueError);

  const auto read_text = [](std::string_view body) {
    const std::string s = sealed(body);
    ByteReader r(s, "x");
    return r.text();
  };
  EXPECT_THROW(read_text("\x05"
                         "ab"),
               ValueError);                                      // count beyond the data
  EXPECT_THROW(read_text("\x02\xC3\x28"), ValueError);           // not UTF-8
  EXPECT_THROW(read_text("\x03\xED\xA0\x80"), ValueError);       // a surrogate
  EXPECT_THROW(read_text(std::string(11, '\xFF')), ValueError);  // integer beyond 64 bits
  const std::string extra = sealed(
      "\x01"
      "a!");
  ByteReader r(extra, "x");
  EXPECT_EQ(r.text(), "a");
  EXPECT_THROW(r.finish(), ValueError);
}

}  // namespace
}  // namespace ov
