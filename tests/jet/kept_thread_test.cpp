// A kept thread runs its work beside the caller's thread, join() waits for
// it and passes on what it threw; the thread is kept for later work, so
// that work begun one piece after another does not start a thread each; a
// child forked with threads kept runs its work on threads of its own.

#include "base/kept_thread.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <thread>

namespace morvane::jet {
namespace {

TEST(KeptThread, RunsTheWorkBesideAndJoinWaitsForIt) {
  std::atomic<bool> done{false};
  std::thread::id ranOn;
  KeptThread thread([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ranOn = std::this_thread::get_id();
    done = true;
  });
  thread.join();
  EXPECT_TRUE(done);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(KeptThread, JoinPassesOnWhatTheWorkThrewOnce) {
  KeptThread thread([] { throw std::runtime_error("failed beside"); });
  EXPECT_THROW(thread.join(), std::runtime_error);
  EXPECT_NO_THROW(thread.join());
  // One that is not joined is awaited as it goes, what it threw let go.
  { KeptThread unjoined([] { throw std::runtime_error("failed beside"); }); }
}

TEST(KeptThread, ThreadsAreKeptForWorkThatComesLater) {
  std::set<std::thread::id> threads;
  constexpr int kPieces = 20;
  for (int i = 0; i < kPieces; ++i) {
    std::thread::id ranOn;
    KeptThread thread([&ranOn] { ranOn = std::this_thread::get_id(); });
    thread.join();
    threads.insert(ranOn);
    // Time for the thread to be idle again before the next piece comes.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_LT(threads.size(), std::size_t{kPieces} / 2);
}

TEST(KeptThread, ManyAtOnceEachRunsItsOwnWork) {
  constexpr int kAtOnce = 16;
  std::atomic<int> sum{0};
  std::atomic<int> running{0};
  std::atomic<int> mostAtOnce{0};
  {
    std::vector<KeptThread> threads;
    for (int i = 1; i <= kAtOnce; ++i)
      threads.emplace_back([&, i] {
        const int now = ++running;
        for (int most = mostAtOnce; now > most && !mostAtOnce.compare_exchange_weak(most, now);) {
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        --running;
        sum += i;
      });
  }
  EXPECT_EQ(sum, kAtOnce * (kAtOnce + 1) / 2);
  EXPECT_GT(mostAtOnce, 1) << "the pieces ran one after another";
}

TEST(KeptThread, AForkedChildRunsItsWorkOnThreadsOfItsOwn) {
  {
    KeptThread warm([] {});
    warm.join();
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(5));  // idle, kept
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int ran = 0;
    KeptThread thread([&ran] { ran = 7; });
    thread.join();
    ::_exit(ran == 7 ? 0 : 1);
  }
  int status = 0;
  pid_t ended = 0;
  for (int waited = 0; waited < 500 && (ended = ::waitpid(child, &status, WNOHANG)) == 0; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  if (ended == 0) {
    ::kill(child, SIGKILL);
    ::waitpid(child, &status, 0);
    FAIL() << "the child's work never ran";
  }
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
}  // namespace morvane::jet
