// The parallel loop helper: every index once, exceptions carried back to the caller; the task
// queue of recursive walks.
#include "ov/common/parallel.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <stdexcept>
#include <vector>

#include "ov/common/errors.h"

namespace ov {
namespace {

TEST(ParallelFor, VisitsEveryIndexOnceLikeItsSerialTwin) {
  std::vector<int> par(10007, 0), ser(10007, 0);
  parallel_for(0, 10007, [&](std::int64_t i) { par[i] += static_cast<int>(i % 7) + 1; });
  serial_for(0, 10007, [&](std::int64_t i) { ser[i] += static_cast<int>(i % 7) + 1; });
  EXPECT_EQ(par, ser);
}

TEST(ParallelFor, RethrowsTheFailureOnTheCallingThread) {
  EXPECT_THROW(parallel_for(0, 1000,
                            [](std::int64_t i) {
                              if (i == 517) OV_FAIL("iteration {} failed", i);
                            }),
               InternalFailure);
  try {
    parallel_for(0, 64, [](std::int64_t) { throw std::runtime_error("every one fails"); });
    FAIL() << "expected an exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "every one fails");
  }
}

// A failing iteration cancels the others at their next interrupt point instead of letting them
// run their whole share; the failure, not the cancellation, reaches the caller.
TEST(ParallelFor, AFailureStopsTheOtherIterationsAtTheirInterruptPoints) {
  omp_set_num_threads(2);
  std::atomic<int> ran_out{0};
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  EXPECT_THROW(parallel_for(0, 2,
                            [&](std::int64_t i) {
                              if (i == 1) throw std::runtime_error("stop");
                              while (std::chrono::steady_clock::now() < deadline) interrupt_point();
                              ++ran_out;
                            }),
               std::runtime_error);
  EXPECT_EQ(ran_out.load(), 0);
  interrupt_point();  // the loop is over: nothing left to cancel on this thread
}

TEST(ParallelReduce, SameBitsAsItsSerialTwinForAnyThreadCount) {
  // Terms of wildly different magnitudes, so that any change of summation order shows.
  std::vector<double> x(100003);
  for (std::size_t i = 0; i < x.size(); ++i) x[i] = (i % 3 == 0 ? 1e16 : 1.0) / double(i + 1);
  auto block_sum = [&](std::int64_t b, std::int64_t e) {
    double s = 0.0;
    for (std::int64_t i = b; i < e; ++i) s += x[static_cast<std::size_t>(i)];
    return s;
  };
  const double serial = serial_reduce(std::int64_t(x.size()), 4096, 0.0, block_sum);
  for (int threads : {1, 2, 3, 7}) {
    omp_set_num_threads(threads);
    const double par = parallel_reduce(std::int64_t(x.size()), 4096, 0.0, block_sum);
    EXPECT_EQ(std::memcmp(&par, &serial, sizeof par), 0) << threads << " threads";
  }
  EXPECT_EQ(parallel_reduce(0, 16, 2.5, block_sum), 2.5);
}

// A binary tree of depth d walked through the queue: a node offers its left child when some worker
// may be idle and walks it itself otherwise. Every node is visited once for any worker count, and
// the queue never holds more tasks than workers.
struct Node {
  int depth = 0;
};

TEST(TaskQueue, WalksEveryNodeOnceWithOfferedSubtrees) {
  constexpr int kDepth = 14;
  for (int workers : {1, 2, 3, 8}) {
    omp_set_num_threads(workers);
    TaskQueue<Node> queue(workers);
    std::vector<std::atomic<long>> visits(static_cast<std::size_t>(workers));
    std::atomic<int> queued{0}, most_queued{0};
    std::function<void(int, Node)> walk = [&](int w, Node node) {
      ++visits[static_cast<std::size_t>(w)];
      if (node.depth == kDepth) return;
      const Node child{node.depth + 1};
      if (queue.wants_task()) {
        const int now = ++queued;
        int seen = most_queued.load();
        while (now > seen && !most_queued.compare_exchange_weak(seen, now)) {
        }
        queue.push(child);
      } else {
        walk(w, child);
      }
      walk(w, child);
    };
    queue.push(Node{0});
    queue.run([&](int w, Node node) {
      --queued;
      walk(w, node);
    });
    long total = 0;
    for (const auto& v : visits) total += v.load();
    EXPECT_EQ(total, (2L << kDepth) - 1) << workers << " workers";
    EXPECT_LE(most_queued.load(), workers);
    if (workers == 1) {
      EXPECT_EQ(most_queued.load(), 0);
    }
    // A second run on the same queue starts clean.
    std::atomic<int> again{0};
    queue.push(Node{kDepth});
    queue.run([&](int, Node) { ++again; });
    EXPECT_EQ(again.load(), 1);
  }
}

// A failing task ends the run on every worker, including those waiting for work, and its error
// reaches the caller; a running task sees stopped().
TEST(TaskQueue, AFailureEndsTheRunAndReachesTheCaller) {
  omp_set_num_threads(4);
  TaskQueue<int> queue(4);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  queue.push(0);
  EXPECT_THROW(queue.run([&](int, int task) {
    if (task == 0) {
      queue.push(1);
      queue.push(2);
      return;
    }
    if (task == 1) throw std::runtime_error("task failed");
    while (!queue.stopped() && std::chrono::steady_clock::now() < deadline) interrupt_point();
  }),
               std::runtime_error);
  EXPECT_LT(std::chrono::steady_clock::now(), deadline);
  interrupt_point();
}

}  // namespace
}  // namespace ov
