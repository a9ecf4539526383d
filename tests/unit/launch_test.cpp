// The launcher decides the hand-off before the application context exists: what it uses for the
// identifier must be the built-in configuration's, or two instances would not see each other.
#include "launch/launch.h"

#include <gtest/gtest.h>

#include "context/app_config.h"

namespace dulvo::launch {
namespace {

TEST(Launch, IdentifierIsTheBuiltInConfigurations) {
  const context::AppConfig config =
      context::build_app_config(context::DASHBOARD_ORIGIN, context::UPDATER_PUBKEY);
  EXPECT_EQ(IDENTIFIER, config.app_identifier);
  EXPECT_EQ(desktop::single_instance_bus_name(IDENTIFIER), "art.dulvopelke.studio.SingleInstance");
}

TEST(Launch, LibraryBesideTheProgramThenInTheInstallTree) {
  struct Case {
    const char* program;
    std::vector<std::filesystem::path> candidates;
  };
  const Case cases[] = {
      {"/work/build/ci/dulvo-studio",
       {"/work/build/ci/libdulvo-studio-app.so", "/work/build/lib/dulvo-studio/app/libdulvo-studio-app.so"}},
      {"/usr/bin/dulvo-studio",
       {"/usr/bin/libdulvo-studio-app.so", "/usr/lib/dulvo-studio/app/libdulvo-studio-app.so"}},
      {"/dulvo-studio", {"/libdulvo-studio-app.so", "/lib/dulvo-studio/app/libdulvo-studio-app.so"}},
  };
  for (const Case& c : cases) EXPECT_EQ(app_library_candidates(c.program), c.candidates) << c.program;
}

}  // namespace
}  // namespace dulvo::launch
