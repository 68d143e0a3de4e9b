// Runs a test body on several threads that start together and waits for
// them all: the shared start for the tests that race calls on one handle.
#ifndef TARNW_RUNTIME_TESTS_SUPPORT_ONTHREADS_H
#define TARNW_RUNTIME_TESTS_SUPPORT_ONTHREADS_H

#include <atomic>
#include <thread>
#include <vector>

namespace tarnw_test {

// body(thread) on count threads, released at once when all have started.
template <typename Body>
void onThreads(int count, Body body) {
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < count; t++)
    threads.emplace_back([&, t] {
      ready++;
      while (ready.load() < count) std::this_thread::yield();
      body(t);
    });
  for (std::thread &t : threads) t.join();
}

}  // namespace tarnw_test

#endif
