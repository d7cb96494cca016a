// Interrupt points: the host's check runs only inside a scope, on that thread, at most every
// few milliseconds, and what it throws reaches the caller.
#include "ov/common/interrupt.h"

#include <gtest/gtest.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace ov {
namespace {

int checks = 0;
void counting_check() { ++checks; }
void stopping_check() { throw std::runtime_error("stop"); }

TEST(InterruptPoint, ChecksOnlyInsideAScopeAndNotTooOften) {
  set_interrupt_check(&counting_check);
  checks = 0;
  interrupt_point();
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  interrupt_point();
  EXPECT_EQ(checks, 0);  // no scope: never
  {
    InterruptScope scope;
    for (int i = 0; i < 1000; ++i) interrupt_point();
    EXPECT_LE(checks, 1);  // a thousand quick calls cost at most one check
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    interrupt_point();
    EXPECT_GE(checks, 1);
    std::thread other([] {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      interrupt_point();  // another thread is outside the scope
    });
    const int before = checks;
    other.join();
    EXPECT_EQ(checks, before);
  }
  set_interrupt_check(nullptr);
}

TEST(InterruptPoint, WhatTheCheckThrowsReachesTheCaller) {
  set_interrupt_check(&stopping_check);
  InterruptScope scope;
  std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_THROW(interrupt_point(), std::runtime_error);
  set_interrupt_check(nullptr);
}

}  // namespace
}  // namespace ov
