// Scratch that decoders reuse across shots and calls: a thread takes one for a stretch of work
// and gives it back, so nothing is allocated per shot and each scratch is used by one thread at
// a time.
#pragma once

#include <memory>
#include <mutex>
#include <utility>
#include <vector>

namespace ov_qec {

template <typename Scratch>
class WorkspacePool {
 public:
  // Holds a scratch for its lifetime; `make` builds one when none is free.
  class Lease {
   public:
    template <typename Make>
    Lease(WorkspacePool& pool, Make&& make) : pool_(pool) {
      {
        std::lock_guard lock(pool_.mutex_);
        if (!pool_.free_.empty()) {
          s_ = std::move(pool_.free_.back());
          pool_.free_.pop_back();
        }
      }
      if (!s_) s_ = make();
    }
    ~Lease() {
      std::lock_guard lock(pool_.mutex_);
      pool_.free_.push_back(std::move(s_));
    }
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    Scratch& operator*() { return *s_; }

   private:
    WorkspacePool& pool_;
    std::unique_ptr<Scratch> s_;
  };

 private:
  std::mutex mutex_;
  std::vector<std::unique_ptr<Scratch>> free_;
};

}  // namespace ov_qec
