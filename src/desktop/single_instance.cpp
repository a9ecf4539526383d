/*
 * Builds the single-instance facility: its init installs a handler on the claim that forwards
 * later launches to the callback, and its cleanup releases the claim. With a null claim both do
 * nothing.
 */
#include "desktop/single_instance.h"

#include <utility>

namespace dulvo::desktop {

window_shell::Facility single_instance_facility(InstanceClaim* claim,
                                                SecondInstanceCallback on_second_instance) {
  window_shell::Facility facility;
  facility.identifier = std::string(SINGLE_INSTANCE_FACILITY);
  facility.init = [claim, callback = std::move(on_second_instance)](window_shell::App& app) -> Status {
    if (claim == nullptr) return Ok{};
    // The handler captures copies of the app handle and callback, and hands each launch its own
    // mutable copy.
    claim->adopt([app, callback](std::vector<std::string> argv, std::string cwd, std::string token) {
      window_shell::App handle = app;
      callback(handle, std::move(argv), std::move(cwd), std::move(token));
    });
    return Ok{};
  };
  facility.cleanup = [claim](window_shell::App&) {
    if (claim != nullptr) claim->release();
  };
  return facility;
}

}  // namespace dulvo::desktop
