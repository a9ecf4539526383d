#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "context/assets.h"
#include "context/embedded_data.h"

namespace dulvo::context {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

Bytes compress(std::string_view s) {
  std::size_t size = BrotliEncoderMaxCompressedSize(s.size()) + 16;
  Bytes out(size);
  EXPECT_TRUE(BrotliEncoderCompress(BROTLI_DEFAULT_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC,
                                    s.size(), reinterpret_cast<const std::uint8_t*>(s.data()), &size,
                                    out.data()));
  out.resize(size);
  return out;
}

// A small table: pages, a nested index, an entry whose stream is corrupt, no real logo.
class Fixture : public ::testing::Test {
 protected:
  const Bytes a_html = compress("<p>a</p>");
  const Bytes broken = bytes_of("this is not a brotli stream");
  const Bytes docs_index = compress("docs index");
  const Bytes index = compress("INDEX");
  const Bytes logo = compress("\x89PNG fake");
  const AssetEntry entries[5] = {
      {"/a.html", a_html},    {"/broken.html", broken}, {"/docs/index.html", docs_index},
      {"/index.html", index}, {"/logo.png", logo},
  };
  const AssetTable table{entries};
};

TEST_F(Fixture, ResolvesRequestPathsWithFallbacks) {
  struct Case {
    const char* url;
    const char* key;
  };
  const Case cases[] = {
      {"dulvo://localhost", "/index.html"},
      {"dulvo://localhost/", "/index.html"},
      {"dulvo://localhost/index.html", "/index.html"},
      {"dulvo://localhost/logo.png", "/logo.png"},
      {"dulvo://localhost/logo.png?v=2", "/logo.png"},
      {"dulvo://localhost/logo.png#top", "/logo.png"},
      {"dulvo://localhost/logo.png/", "/logo.png"},
      {"dulvo://localhost/%6Cogo.png", "/logo.png"},
      {"dulvo://localhost/logo.png?next=/a#x", "/logo.png"},
      {"dulvo://localhost/index", "/index.html"},  // the ".html" fallback
      {"dulvo://localhost/a", "/a.html"},
      {"dulvo://localhost/docs", "/docs/index.html"},
      {"dulvo://localhost/docs/", "/docs/index.html"},
      {"dulvo://localhost/docs%2Findex.html", "/docs/index.html"},
      {"dulvo://localhost/nope/deeper", "/index.html"},  // two unknown segments: the last fallback
      {"dulvo://localhost/LOGO.png", "/index.html"},     // keys match exactly
      {"dulvo://localhost/broken.html", "/index.html"},  // a corrupt stream counts as absent
      {"dulvo://localhost/broken", "/index.html"},
      {"dulvo://localhost/%ZZ", "/index.html"},
      {"dulvo://localhost?q", "/index.html"},
      {"other://host/logo.png", "/index.html"},  // not the app-local origin: empty path
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    const AssetResponse r = resolve_asset_request(table, c.url, "dulvo://localhost");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.body, embedded_assets_get(table, c.key).value());
    EXPECT_EQ(r.media_type, media_type_for(c.key));
  }
}

TEST_F(Fixture, RelativeLogoOfTheLoaderResolvesToTheLogo) {
  EXPECT_EQ(resolve_asset_request(table, "dulvo://localhost/logo.png", "dulvo://localhost").media_type,
            "image/png");
  EXPECT_EQ(resolve_asset_request(table, "dulvo://localhost/", "dulvo://localhost").media_type, "text/html");
}

TEST_F(Fixture, GetMatchesKeysExactlyAndRejectsBadStreams) {
  EXPECT_EQ(embedded_assets_get(table, "/a.html"), bytes_of("<p>a</p>"));
  EXPECT_FALSE(embedded_assets_get(table, "a.html"));
  EXPECT_FALSE(embedded_assets_get(table, "/A.html"));
  EXPECT_FALSE(embedded_assets_get(table, "/a.html "));
  EXPECT_FALSE(embedded_assets_get(table, "/broken.html"));
  EXPECT_FALSE(embedded_assets_get(table, ""));
}

TEST(BrotliDecode, RejectsTruncatedAndTrailingBytes) {
  const Bytes good = compress(std::string(5000, 'x') + "tail");
  ASSERT_TRUE(brotli_decode(good));
  const Bytes truncated(good.begin(), good.end() - 2);
  EXPECT_FALSE(brotli_decode(truncated));
  Bytes trailing = good;
  trailing.push_back(0);
  EXPECT_FALSE(brotli_decode(trailing));
  EXPECT_FALSE(brotli_decode(Bytes{}));
  // Output larger than any one internal chunk comes back whole.
  const std::string big(200000, 'q');
  EXPECT_EQ(brotli_decode(compress(big)), bytes_of(big));
}

TEST(ResolveAssetRequest, WithoutTheLoaderPageAnswers500) {
  const Bytes logo = compress("png");
  const AssetEntry entries[] = {{"/logo.png", logo}};
  const AssetTable table{entries};
  const AssetResponse missing =
      resolve_asset_request(table, "dulvo://localhost/nothing", "dulvo://localhost");
  EXPECT_EQ(missing.status, 500);
  EXPECT_EQ(missing.media_type, "text/plain");
  EXPECT_FALSE(missing.body.empty());
  EXPECT_EQ(resolve_asset_request(table, "dulvo://localhost/logo.png", "dulvo://localhost").status, 200);
}

TEST(MediaType, ByExtension) {
  const std::pair<const char*, const char*> cases[] = {
      {"/index.html", "text/html"},
      {"/logo.png", "image/png"},
      {"/a/b.CSS", "text/css"},
      {"/app.js", "text/javascript"},
      {"/x.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/noext", "application/octet-stream"},
      {"/dir.v2/file", "application/octet-stream"},
      {"/archive.tar.gz", "application/octet-stream"},
  };
  for (const auto& [name, type] : cases) EXPECT_EQ(media_type_for(name), type) << name;
}

Bytes read_source_file(const std::string& relative) {
  const std::filesystem::path path = std::filesystem::path(DULVO_SOURCE_ROOT) / relative;
  Bytes out;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  EXPECT_NE(f, nullptr) << relative;
  if (f == nullptr) return out;
  std::uint8_t buffer[65536];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
    out.insert(out.end(), buffer, buffer + n);
  std::fclose(f);
  return out;
}

TEST(EmbeddedTable, HoldsEveryLoaderFileAndDecodesToItsBytes) {
  const AssetTable table = embedded_asset_table();
  std::vector<std::string> keys;
  for (const AssetEntry& e : table.entries()) keys.emplace_back(e.key);
  std::vector<std::string> files;
  const std::filesystem::path loader = std::filesystem::path(DULVO_SOURCE_ROOT) / "loader";
  for (const auto& f : std::filesystem::recursive_directory_iterator(loader)) {
    if (!f.is_regular_file()) continue;
    std::string key(1, '/');
    key += f.path().lexically_relative(loader).generic_string();
    files.push_back(std::move(key));
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ(keys, files);
  EXPECT_EQ(keys, (std::vector<std::string>{"/index.html", "/logo.png"}));
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    const auto decoded = embedded_assets_get(table, key);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(*decoded, read_source_file("loader" + key));
  }
}

TEST(EmbeddedTable, LogoIsA512SquareRgbaPng) {
  const auto logo = embedded_assets_get(embedded_asset_table(), "/logo.png");
  ASSERT_TRUE(logo);
  ASSERT_GT(logo->size(), 33u);
  const Bytes signature = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  EXPECT_TRUE(std::equal(signature.begin(), signature.end(), logo->begin()));
  // IHDR: width, height (big-endian), bit depth 8, colour type 6, interlace 0.
  const Bytes ihdr(logo->begin() + 12, logo->begin() + 29);
  const Bytes expected = {'I', 'H', 'D', 'R', 0, 0, 2, 0, 0, 0, 2, 0, 8, 6, 0, 0, 0};
  EXPECT_EQ(ihdr, expected);
}

TEST(EmbeddedTable, LoaderPageCarriesItsFixedTexts) {
  const auto page = embedded_assets_get(embedded_asset_table(), "/index.html");
  ASSERT_TRUE(page);
  const std::string html(page->begin(), page->end());
  for (const char* text : {"<html lang=\"ar\" dir=\"rtl\">", "<title>Dulvo Studio</title>",
                           "<img src=\"logo.png\" alt=\"\" draggable=\"false\">", "<p id=\"status\"></p>",
                           "<button id=\"retry\" type=\"button\">إعادة المحاولة</button>",
                           "\"تعذّر الاتصال بالخادم. تحقّق من اتصال الإنترنت.\"", "invoke(\"start_url\", {})",
                           "mode: \"no-cors\", cache: \"no-store\"", "location.replace(target)",
                           "setTimeout(connect, 8000)", "(prefers-reduced-motion: reduce)"}) {
    EXPECT_NE(html.find(text), std::string::npos) << text;
  }
}

TEST(EmbeddedTable, WindowIconIsStraightRgbaWithClearTransparentPixels) {
  const auto rgba = generated::window_icon_rgba();
  ASSERT_EQ(rgba.size(), 4096u);
  std::size_t transparent = 0, opaque = 0;
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    if (rgba[i + 3] == 0) {
      ++transparent;
      EXPECT_EQ(rgba[i] | rgba[i + 1] | rgba[i + 2], 0) << "pixel " << i / 4;
    } else if (rgba[i + 3] == 255) {
      ++opaque;
    }
  }
  // A round emblem: clear corners, solid middle.
  EXPECT_EQ(rgba[3], 0);
  EXPECT_EQ(rgba[(16 * 32 + 16) * 4 + 3], 255);
  EXPECT_GT(transparent, 0u);
  EXPECT_GT(opaque, 0u);
}

}  // namespace
}  // namespace dulvo::context
