#include "desktop/single_instance.h"

#include <utility>

namespace dulvo::platform {

Facility single_instance_facility(InstanceClaim* claim, SecondInstanceCallback on_second_instance) {
  Facility facility;
  facility.identifier = std::string(SINGLE_INSTANCE_FACILITY);
  facility.init = [claim, callback = std::move(on_second_instance)](App& app) -> Status {
    if (claim == nullptr) return Ok{};
    claim->adopt([app, callback](std::vector<std::string> argv, std::string cwd) {
      App handle = app;
      callback(handle, std::move(argv), std::move(cwd));
    });
    return Ok{};
  };
  facility.cleanup = [claim](App&) {
    if (claim != nullptr) claim->release();
  };
  return facility;
}

}  // namespace dulvo::platform
