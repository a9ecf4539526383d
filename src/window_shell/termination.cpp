#include "window_shell/termination.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace dulvo::window_shell {
namespace {

constexpr std::array<int, 3> TERMINATION_SIGNALS = {SIGTERM, SIGINT, SIGHUP};

struct Watch {
  std::function<void(int)> deliver;
  std::chrono::milliseconds deadline{};
  std::atomic<bool> taken{false};
  std::atomic<bool> exiting{false};
};

// The end sections and whether the end is decided.
struct Holds {
  std::mutex mutex;
  std::condition_variable released;
  unsigned count = 0;
  bool ending = false;
};

// Never destroyed: the watch thread outlives every static destructor that std::exit runs.
Holds& holds() {
  static Holds* const shared = new Holds;
  return *shared;
}

std::atomic<Watch*> g_watch{nullptr};
// Written by the handlers; the watch thread reads the other end.
int g_signal_pipe[2] = {-1, -1};

// Async-signal-safe: one byte naming the signal. A full pipe already holds a signal to act on.
void on_signal(int signal) {
  const int saved = errno;
  const auto byte = static_cast<unsigned char>(signal);
  (void)!::write(g_signal_pipe[1], &byte, 1);
  errno = saved;
}

// Waits for the end sections, then dies of `signal` as if the program had never handled it.
[[noreturn]] void end_with(int signal) {
  Holds& open = holds();
  std::unique_lock lock(open.mutex);
  open.ending = true;
  open.released.wait(lock, [&open] { return open.count == 0; });
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
  ::raise(signal);
  ::_exit(128 + signal);  // not reached: the default action of these signals ends the process
}

int read_signal(int timeout_ms) {
  pollfd ready{g_signal_pipe[0], POLLIN, 0};
  const int rc = ::poll(&ready, 1, timeout_ms);
  if (rc <= 0) return 0;
  unsigned char byte = 0;
  return ::read(g_signal_pipe[0], &byte, 1) == 1 ? byte : 0;
}

void watch_thread(Watch& watch) {
  int first = 0;
  std::chrono::steady_clock::time_point deadline;
  for (;;) {
    int timeout_ms = -1;
    if (first != 0 && !watch.taken.load()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) end_with(first);
      timeout_ms = static_cast<int>(left.count()) + 1;
    }
    const int signal = read_signal(timeout_ms);
    if (signal == 0) continue;
    if (first != 0 || watch.exiting.load()) end_with(signal);
    first = signal;
    deadline = std::chrono::steady_clock::now() + watch.deadline;
    watch.deliver(signal);
  }
}

}  // namespace

void watch_termination_signals(std::function<void(int signal)> deliver, std::chrono::milliseconds deadline) {
  if (g_watch.load() != nullptr) return;
  if (::pipe2(g_signal_pipe, O_CLOEXEC) != 0) return;  // the signals keep their default action
  (void)::fcntl(g_signal_pipe[1], F_SETFL, O_NONBLOCK);
  (void)holds();
  // Never destroyed, as the holds.
  auto* watch = new Watch{};
  watch->deliver = std::move(deliver);
  watch->deadline = deadline;
  try {
    std::thread(watch_thread, std::ref(*watch)).detach();
  } catch (const std::system_error&) {
    return;  // no thread to watch: the signals keep their default action
  }
  g_watch.store(watch);
  struct sigaction action {};
  action.sa_handler = on_signal;
  action.sa_flags = SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int signal : TERMINATION_SIGNALS) ::sigaction(signal, &action, nullptr);
}

void signal_taken_up() {
  if (Watch* watch = g_watch.load()) watch->taken.store(true);
}

void exit_under_way() {
  if (Watch* watch = g_watch.load()) watch->exiting.store(true);
}

EndHold::EndHold() {
  Holds& open = holds();
  std::unique_lock lock(open.mutex);
  // Once the end is decided nothing new starts: this waits for the process to die.
  open.released.wait(lock, [&open] { return !open.ending; });
  ++open.count;
}

EndHold::~EndHold() {
  Holds& open = holds();
  std::lock_guard lock(open.mutex);
  if (--open.count == 0) open.released.notify_all();
}

}  // namespace dulvo::window_shell
