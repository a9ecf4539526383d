#include "shell/updates.h"

#include <malloc.h>

#include <atomic>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "shell/shell_state.h"
#include "window_shell/async.h"
#include "window_shell/dialogs.h"

namespace dulvo::shell {
namespace {

constexpr std::string_view MESSAGE_BEFORE = "يتوفر إصدار جديد (";
constexpr std::string_view MESSAGE_AFTER = ") وقد تم تنزيله.\nهل تريد إعادة تشغيل التطبيق الآن لتثبيته؟";

// Whole seconds from the environment in a test build; the production build reads none.
unsigned delay_seconds([[maybe_unused]] const char* variable, unsigned fallback) {
#ifdef DULVO_TEST_BUILD
  const char* value = std::getenv(variable);
  if (value != nullptr && *value != '\0') {
    unsigned seconds = 0;
    const char* end = value + std::strlen(value);
    const auto [ptr, ec] = std::from_chars(value, end, seconds);
    if (ec == std::errc{} && ptr == end) return seconds;
  }
#endif
  return fallback;
}

// The loop's state between its timer waits on the worker thread.
class UpdateLoop : public std::enable_shared_from_this<UpdateLoop> {
 public:
  UpdateLoop(window_shell::App app, unsigned interval)
      : app_(std::move(app)), runtime_(window_shell::async_runtime(app_)), interval_(interval) {}

  void wait_then_cycle(unsigned seconds) {
    runtime_.sleep_for(seconds, [self = shared_from_this()] { self->cycle(); });
  }

 private:
  void cycle() {
    auto* facility = app_.try_state<update::UpdaterFacility>();
    if (facility == nullptr) return end_cycle();
    auto updater = update::Updater::build(facility->settings);
    if (!updater) return end_cycle();
    updater->check_for_update([self = shared_from_this()](update::Updater::CheckResult checked) {
      if (!checked || !checked->has_value()) return self->end_cycle();
      // What could not be installed here is neither downloaded nor offered.
      if (!update::can_install(*(*checked)->settings)) return self->end_cycle();
      self->download(std::move(**checked));
    });
  }

  void download(update::AvailableUpdate offered) {
    update::AvailableUpdate kept = offered;
    update::download_update(
        offered, [](std::size_t, std::optional<std::uint64_t>) {}, [] {},
        [self = shared_from_this(), kept = std::move(kept)](Result<update::StoredPackage> package) mutable {
          if (!package) return self->end_cycle();
          self->park(std::move(kept), std::move(*package));
          self->end_cycle();
        });
  }

  void park(update::AvailableUpdate offered, update::StoredPackage package) {
    const std::string version = offered.version;
    std::optional<PendingUpdate> older;
    shell_state(app_).pending_update.with([&](std::optional<PendingUpdate>& slot) {
      older = std::exchange(slot, PendingUpdate{std::move(offered), std::move(package)});
    });
    older.reset();  // the replaced package's file goes now, outside the lock

    window_shell::MessageDialog prompt{std::string(UPDATE_PROMPT_TITLE),  update_prompt_message(version),
                                       window_shell::MessageKind::Info,   std::string(UPDATE_PROMPT_OK),
                                       std::string(UPDATE_PROMPT_CANCEL), /*right_to_left=*/true};
    // Not posted: the update stays parked and no prompt is shown this cycle.
    (void)window_shell::show_message_dialog(
        app_, std::move(prompt), [app = app_](bool accepted) { on_update_prompt_answer(app, accepted); });
  }

  void end_cycle() {
    // The cycle's HTTP sessions are gone by now; what their TLS and proxy set-up grew the heap by
    // goes back to the system instead of staying resident for the hours until the next cycle.
    (void)malloc_trim(0);  // 0: nothing could be given back
    wait_then_cycle(interval_);
  }

  window_shell::App app_;
  window_shell::AsyncRuntime& runtime_;
  unsigned interval_;
};

}  // namespace

std::string update_prompt_message(std::string_view version) {
  std::string out(MESSAGE_BEFORE);
  out += version;
  out += MESSAGE_AFTER;
  return out;
}

void run_update_loop(window_shell::App app) {
  const unsigned first = delay_seconds("DULVO_TEST_FIRST_CHECK_DELAY", FIRST_CHECK_DELAY);
  const unsigned interval = delay_seconds("DULVO_TEST_CHECK_INTERVAL", CHECK_INTERVAL);
  window_shell::spawn_background(
      app, [app, first, interval] { std::make_shared<UpdateLoop>(app, interval)->wait_then_cycle(first); });
}

void apply_pending_update(window_shell::App& app, bool restart) {
  Shell& shell = shell_state(app);
  auto* facility = app.try_state<update::UpdaterFacility>();
  // At the session's end nobody may be there to authorise an installation: a package that needs
  // it is dropped (the next check offers it again), and one a prompt's thread is installing goes
  // on by itself, without this exit waiting for it.
  if (!restart && app.ending_for_signal() && facility != nullptr &&
      update::installs_with_authorisation(facility->settings->package_kind)) {
    // Its file goes outside the lock.
    std::optional<PendingUpdate> dropped = shell.pending_update.with(
        [](std::optional<PendingUpdate>& slot) { return std::exchange(slot, std::nullopt); });
    return;
  }
  // Held until the installation is over: an exit meanwhile waits for it instead of cutting it.
  std::unique_lock<std::mutex> installing;
  if (facility != nullptr) installing = std::unique_lock(facility->install_gate->mutex);
  std::optional<PendingUpdate> taken = shell.pending_update.with(
      [](std::optional<PendingUpdate>& slot) { return std::exchange(slot, std::nullopt); });
  if (!taken) return;
  shell.quitting.exchange(true, std::memory_order_seq_cst);
  if (!update::verify_update_signature(taken->update, taken->package)) return;
  const Status installed = update::install_update(taken->update, taken->package);
  taken.reset();  // the stored package and its directory go, whatever the result
  if (installing.owns_lock()) installing.unlock();
  if (!installed) return;
  if (restart) app.restart();
}

void on_update_prompt_answer(window_shell::App app, bool accepted) {
  if (accepted) apply_pending_update(app, true);
}

void on_run_event(window_shell::App& app, const window_shell::RunEvent& event) {
  if (event.kind == window_shell::RunEvent::Kind::Exit) apply_pending_update(app, false);
}

}  // namespace dulvo::shell
