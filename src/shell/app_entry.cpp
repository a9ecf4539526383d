// The entry of the program's private library, which the launcher opens as the first instance.
#include "launch/launch.h"
#include "shell/startup.h"

// The type is checked against the launcher's: both sides agree on what they pass.
extern "C" __attribute__((visibility("default"))) void dulvo_studio_app_main(
    dulvo::desktop::InstanceClaim* claim);
static_assert(std::is_same_v<decltype(dulvo_studio_app_main), dulvo::launch::AppEntry>);

extern "C" void dulvo_studio_app_main(dulvo::desktop::InstanceClaim* claim) { dulvo::shell::run(claim); }
