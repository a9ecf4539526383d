// The update manifest reader over any bytes a server can send, and the package choice after it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "update/logic/manifest.h"
#include "update/logic/version_order.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace dulvo::update;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  auto manifest = read_manifest(body);
  if (!manifest) return 0;
  for (auto kind : {PackageKind::AppImage, PackageKind::Deb, PackageKind::Rpm, PackageKind::Other}) {
    auto chosen = choose_package(*manifest, kind);
    if (chosen) (void)chosen->url.href();
  }
  auto running = parse_version_text("0.1.6");
  if (running) (void)is_newer(manifest->version, *running);
  // The normalised version the prompt shows reads back as the same version.
  auto again = parse_version_text(manifest->version.to_string());
  if (!again || !(*again == manifest->version)) __builtin_trap();
  return 0;
}
