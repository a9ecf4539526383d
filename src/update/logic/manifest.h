// The update manifest that the dashboard serves: read from JSON with every rule the updater
// holds a server to, and the choice of the package for the running program's kind.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "context/semver.h"
#include "update/logic/package.h"
#include "update/logic/rfc3339.h"
#include "url/url.h"

namespace dulvo::update {

// A package for one target: where to fetch it and its signature text.
struct UpdatePlatformEntry {
  url::Url url;
  std::string signature;
};

struct UpdateManifest {
  context::SemVer version;  // leading "v" characters already removed
  std::optional<std::string> notes;
  std::optional<DateTime> pub_date;
  // Present (not null): the top-level url and signature are not used.
  std::optional<std::map<std::string, UpdatePlatformEntry>> platforms;
  std::optional<url::Url> url;
  std::optional<std::string> signature;
  nlohmann::json document;  // the whole manifest as read
};

// Parses `body` as JSON (a key given twice counts with its last value), then reads the manifest.
Result<UpdateManifest> read_manifest(std::string_view body);
// Reads an already parsed JSON value: an object, or an array of exactly six values in the order
// version, notes, pub_date, platforms, url, signature.
Result<UpdateManifest> read_manifest_value(nlohmann::json document);

// The `platforms` keys tried for a package kind, in order.
std::vector<std::string> target_keys(PackageKind kind);

// The package of an offered manifest: the top-level url and signature without `platforms`, else
// the first present key of `target_keys`. No such key is an error.
Result<UpdatePlatformEntry> choose_package(const UpdateManifest& manifest, PackageKind kind);

}  // namespace dulvo::update
