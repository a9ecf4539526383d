// The termination signals' watch, in child processes (death tests): which signal ends the
// process, and when it does not.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "window_shell/termination.h"

namespace dulvo::window_shell {
namespace {

using namespace std::chrono_literals;

constexpr auto DEADLINE = 300ms;

struct Case {
  std::string name;
  bool loop_takes_it_up;  // whether the first signal reaches a running loop
  bool exiting;           // an orderly exit was asked for before the signals
  std::vector<int> signals;
  int ends_with;  // the signal that ends the process; 0: it lives on
};

void PrintTo(const Case& c, std::ostream* out) { *out << c.name; }

// Sends the signals, then waits well past the deadline; says so and exits 0 if still alive.
[[noreturn]] void run_case(const Case& c) {
  watch_termination_signals(
      [&c](int) {
        if (c.exiting) ::_exit(9);  // an exit under way never hands a signal to the loop
        if (c.loop_takes_it_up) signal_taken_up();
      },
      DEADLINE);
  if (c.exiting) exit_under_way();
  for (int signal : c.signals) {
    ::kill(::getpid(), signal);
    std::this_thread::sleep_for(50ms);
  }
  std::this_thread::sleep_for(DEADLINE * 5);
  std::fputs("lived on\n", stderr);
  ::_exit(0);
}

class TerminationWatch : public ::testing::TestWithParam<Case> {};

TEST_P(TerminationWatch, EndsTheProcessWithTheRightSignal) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const Case& c = GetParam();
  if (c.ends_with == 0) {
    EXPECT_EXIT(run_case(c), ::testing::ExitedWithCode(0), "lived on");
  } else {
    EXPECT_EXIT(run_case(c), ::testing::KilledBySignal(c.ends_with), "");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Signals, TerminationWatch,
    ::testing::Values(
        Case{"first_taken_up_leaves_the_exit_to_the_loop", true, false, {SIGTERM}, 0},
        Case{"first_not_taken_up_ends_at_the_deadline", false, false, {SIGTERM}, SIGTERM},
        Case{"second_after_the_loop_took_the_first", true, false, {SIGTERM, SIGINT}, SIGINT},
        // Not the first's end at the deadline: the second's, at once.
        Case{"second_while_the_first_waits_for_the_loop", false, false, {SIGHUP, SIGINT}, SIGINT},
        Case{"first_during_an_orderly_exit", false, true, {SIGHUP}, SIGHUP}),
    [](const ::testing::TestParamInfo<Case>& param) { return param.param.name; });

[[noreturn]] void end_during_a_hold() {
  watch_termination_signals([](int) {}, DEADLINE);
  exit_under_way();
  std::atomic<bool> held{false};
  std::thread writer([&held] {
    const EndHold hold;
    held = true;
    std::this_thread::sleep_for(DEADLINE * 2);
    std::fputs("section finished\n", stderr);
  });
  while (!held) std::this_thread::sleep_for(1ms);
  ::kill(::getpid(), SIGTERM);
  writer.join();
  std::this_thread::sleep_for(DEADLINE * 5);
  ::_exit(0);
}

TEST(TerminationWatch, AnEndWaitsForTheHeldSectionThenStillComes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(end_during_a_hold(), ::testing::KilledBySignal(SIGTERM), "section finished");
}

}  // namespace
}  // namespace dulvo::window_shell
