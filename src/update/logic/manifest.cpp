/*
 * Reads an update manifest from a JSON body into an UpdateManifest and picks the package for a
 * program's kind. read_manifest parses the text without exceptions and hands the value to
 * read_manifest_value. That function first maps the object or six-value array layout onto Fields
 * through fields_of, then checks each field in turn and stops at the first error. Entries under
 * platforms go through read_entry. choose_package uses the top-level url and signature only when
 * platforms is absent or null; otherwise it tries the keys of target_keys in order.
 */
#include "update/logic/manifest.h"

#include <utility>

#include "update/logic/version_order.h"

namespace dulvo::update {
namespace {

using nlohmann::json;

// Every manifest error carries the same "invalid update manifest: " prefix. Callers that re-wrap
// an Error already built here copy it as is, so the prefix never appears twice.
Error bad(std::string what) { return make_error("invalid update manifest: " + std::move(what)); }

// An optional string: absent and null are nothing; any other type is an error.
Result<std::optional<std::string>> optional_string(const json* value, const char* key) {
  // A null pointer means the key was absent from an object manifest, which counts the same as an
  // explicit null.
  if (value == nullptr || value->is_null()) return std::optional<std::string>{};
  if (!value->is_string()) return bad(std::string(key) + " is not a string");
  return std::optional<std::string>(value->get<std::string>());
}

Result<url::Url> read_url(const std::string& text, const char* where) {
  auto parsed = url::parse(text);
  if (!parsed) return bad(std::string(where) + " is not a URL: " + parsed.error());
  return std::move(*parsed);
}

// An object entry takes its "url" and "signature" keys and ignores any others. An array entry must
// hold exactly two values, url first. Both types are checked before the URL is parsed, so a type
// error is reported ahead of a parse error.
Result<UpdatePlatformEntry> read_entry(const std::string& key, const json& value) {
  const json* url_value = nullptr;
  const json* signature_value = nullptr;
  if (value.is_object()) {
    if (auto it = value.find("url"); it != value.end()) url_value = &*it;
    if (auto it = value.find("signature"); it != value.end()) signature_value = &*it;
  } else if (value.is_array() && value.size() == 2) {
    url_value = &value[0];
    signature_value = &value[1];
  } else {
    return bad("platform " + key + " is not an entry");
  }
  if (url_value == nullptr || !url_value->is_string()) return bad("platform " + key + " has no url string");
  if (signature_value == nullptr || !signature_value->is_string()) {
    return bad("platform " + key + " has no signature string");
  }
  auto parsed = read_url(url_value->get<std::string>(), "a platform url");
  // read_url already built this error with bad, so it is passed on unchanged.
  if (!parsed) return Error{parsed.error()};
  return UpdatePlatformEntry{std::move(*parsed), signature_value->get<std::string>()};
}

// The six fields, however the document spelled them.
struct Fields {
  const json* version = nullptr;
  const json* notes = nullptr;
  const json* pub_date = nullptr;
  const json* platforms = nullptr;
  const json* url = nullptr;
  const json* signature = nullptr;
};

// In the array layout each position maps straight to a field, and the name alias is not available.
// In the object layout an absent key leaves its pointer null. The pointers point into `document`,
// which must outlive the returned Fields.
Result<Fields> fields_of(const json& document) {
  Fields f;
  if (document.is_array()) {
    if (document.size() != 6) return bad("an array manifest has six values");
    f = {&document[0], &document[1], &document[2], &document[3], &document[4], &document[5]};
    return f;
  }
  if (!document.is_object()) return bad("not an object");
  const auto get = [&](const char* key) -> const json* {
    auto it = document.find(key);
    return it == document.end() ? nullptr : &*it;
  };
  const json* version = get("version");
  const json* name = get("name");
  // `name` is the same field under another key: giving both is giving it twice.
  if (version != nullptr && name != nullptr) return bad("version and name both given");
  // When only `name` is given, its value is read as the version.
  f.version = version != nullptr ? version : name;
  f.notes = get("notes");
  f.pub_date = get("pub_date");
  f.platforms = get("platforms");
  f.url = get("url");
  f.signature = get("signature");
  return f;
}

}  // namespace

// With a null callback and exceptions disabled, a parse failure yields a discarded value rather
// than throwing.
Result<UpdateManifest> read_manifest(std::string_view body) {
  // The DOM parser keeps the last value of a repeated key; invalid UTF-8 is a parse error.
  json document = json::parse(body.begin(), body.end(), nullptr, false);
  if (document.is_discarded()) return bad("not JSON");
  return read_manifest_value(std::move(document));
}

Result<UpdateManifest> read_manifest_value(json document) {
  auto fields = fields_of(document);
  if (!fields) return Error{fields.error()};
  const Fields& f = *fields;
  UpdateManifest m;

  if (f.version == nullptr || !f.version->is_string()) return bad("no version string");
  // parse_version_text strips every leading 'v', so "vv1.2.3" is read as 1.2.3.
  auto version = parse_version_text(f.version->get_ref<const std::string&>());
  if (!version) return bad(version.error());
  m.version = std::move(*version);

  auto notes = optional_string(f.notes, "notes");
  if (!notes) return Error{notes.error()};
  m.notes = std::move(*notes);

  auto pub_date = optional_string(f.pub_date, "pub_date");
  if (!pub_date) return Error{pub_date.error()};
  if (*pub_date) {
    auto parsed = parse_rfc3339(**pub_date);
    if (!parsed) return bad(parsed.error());
    m.pub_date = std::move(*parsed);
  }

  // A null `platforms` is treated like an absent one, which leaves the top-level url and signature
  // as the package source.
  if (f.platforms != nullptr && !f.platforms->is_null()) {
    if (!f.platforms->is_object()) return bad("platforms is not an object");
    std::map<std::string, UpdatePlatformEntry> platforms;
    // The first bad entry rejects the whole manifest, not just that platform.
    for (const auto& [key, value] : f.platforms->items()) {
      auto entry = read_entry(key, value);
      if (!entry) return Error{entry.error()};
      platforms.emplace(key, std::move(*entry));
    }
    m.platforms = std::move(platforms);
  }

  // Checked whether or not they are used: a wrong type or a bad URL rejects the manifest.
  auto url_text = optional_string(f.url, "url");
  if (!url_text) return Error{url_text.error()};
  if (*url_text) {
    auto parsed = read_url(**url_text, "url");
    if (!parsed) return Error{parsed.error()};
    m.url = std::move(*parsed);
  }
  auto signature = optional_string(f.signature, "signature");
  if (!signature) return Error{signature.error()};
  m.signature = std::move(*signature);

  // With platforms present, even as an empty object, url and signature are not required. In that
  // case choose_package finds no key and fails for every kind.
  if (!m.platforms) {
    if (!m.url) return bad("no url");
    if (!m.signature) return bad("no signature");
  }
  // The document is moved only after every read, because `f` holds pointers into it. Moving it
  // earlier would leave those pointers dangling.
  m.document = std::move(document);
  return m;
}

// For Deb this gives {"linux-x86_64-deb", "linux-x86_64"}, so an installer-specific entry wins
// over the generic one. Other gives only {"linux-x86_64"}.
std::vector<std::string> target_keys(PackageKind kind) {
  const std::string base = "linux-x86_64";
  const std::string_view installer = installer_name(kind);
  if (installer.empty()) return {base};
  return {base + "-" + std::string(installer), base};
}

Result<UpdatePlatformEntry> choose_package(const UpdateManifest& manifest, PackageKind kind) {
  if (!manifest.platforms) {
    if (!manifest.url || !manifest.signature) return make_error("the update manifest has no package");
    return UpdatePlatformEntry{*manifest.url, *manifest.signature};
  }
  for (const auto& key : target_keys(kind)) {
    // The first key found is returned as a copy of the entry.
    if (auto it = manifest.platforms->find(key); it != manifest.platforms->end()) return it->second;
  }
  return make_error("the update manifest has no package for this platform");
}

}  // namespace dulvo::update
