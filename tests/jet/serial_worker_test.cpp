// A serial worker runs what it is handed on its own thread, in the order
// handed, however many wait; finish() waits for all of them and passes on
// the first failure, after which nothing more runs.

#include "base/serial_worker.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

namespace morvane::jet {
namespace {

TEST(SerialWorker, RunsTasksInTheOrderHandedOnItsOwnThread) {
  auto worker = SerialWorker::start(2);
  ASSERT_NE(worker, nullptr);
  std::vector<int> ran;  // touched by the worker's thread alone until finish()
  std::vector<std::thread::id> threads;
  for (int i = 0; i < 100; ++i)
    worker->hand([&ran, &threads, i] {
      ran.push_back(i);
      threads.push_back(std::this_thread::get_id());
    });
  worker->finish();
  ASSERT_EQ(ran.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[static_cast<std::size_t>(i)], i);
  for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
  // Handed more after a finish, it runs them too.
  worker->hand([&ran] { ran.push_back(100); });
  worker->finish();
  EXPECT_EQ(ran.back(), 100);
}

TEST(SerialWorker, FinishPassesOnTheFirstFailureAndRunsNothingAfterIt) {
  auto worker = SerialWorker::start(1);
  ASSERT_NE(worker, nullptr);
  std::vector<int> ran;
  worker->hand([&ran] { ran.push_back(1); });
  worker->hand([] { throw std::runtime_error("first"); });
  worker->hand([] { throw std::runtime_error("second"); });
  worker->hand([&ran] { ran.push_back(4); });
  try {
    worker->finish();
    FAIL() << "the failure was not passed on";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "first");
  }
  EXPECT_EQ(ran, std::vector<int>{1});
}

TEST(SerialWorker, EndingFinishesWhatWasHanded) {
  std::vector<int> ran;
  {
    auto worker = SerialWorker::start(1);
    ASSERT_NE(worker, nullptr);
    for (int i = 0; i < 10; ++i) worker->hand([&ran, i] { ran.push_back(i); });
  }
  EXPECT_EQ(ran.size(), 10u);
}

}  // namespace
}  // namespace morvane::jet
