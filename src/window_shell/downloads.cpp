#include "window_shell/downloads.h"

#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "window_shell/app_internal.h"

namespace dulvo::window_shell {

Result<std::filesystem::path> downloads_directory() {
  const char* dir = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD);
  if (dir == nullptr || *dir == '\0') return make_error("the desktop names no Downloads folder");
  return std::filesystem::path(dir);
}

namespace {

constexpr const char* TRACKER_KEY = "dulvo-download";

// One download on its way to a window's hook. The hook is a copy, so a download still finishes
// into it when its window has gone.
struct DownloadTracker {
  DownloadHook hook;
  url::Url url;
  std::optional<url::Url> initiator;
  bool user_gesture = false;
  bool failed = false;
};

// The document that started a download, as the engine names it: the request's Referer, else for
// a blob: URL the URL itself (its origin is that of the document that made it).
std::optional<url::Url> download_initiator(WebKitURIRequest* request, const url::Url& url) {
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (const char* referer = headers != nullptr ? soup_message_headers_get_one(headers, "Referer") : nullptr) {
    if (Result<url::Url> parsed = url::parse(referer)) return std::move(parsed.value());
    return std::nullopt;
  }
  if (url.scheme == "blob") return url;
  return std::nullopt;
}

// A hook that throws refuses the download.
bool ask(DownloadTracker& tracker, DownloadEvent& event) {
  try {
    return tracker.hook(event);
  } catch (...) {
    return false;
  }
}

// The window shell's proposal: the Downloads folder (else the home folder) and the suggested name
// as one file name. The engine already drops any folders from the name it suggests; a name that
// is no file name at all is left out, so the hook sees none.
std::filesystem::path proposed_destination(const char* suggested) {
  std::filesystem::path folder;
  if (auto downloads = downloads_directory()) {
    folder = std::move(downloads.value());
  } else {
    folder = g_get_home_dir();
  }
  std::string name = suggested != nullptr ? suggested : "";
  for (char& c : name) {
    if (c == '/') c = '_';
  }
  if (name.empty() || name == "." || name == "..") return folder / "";
  return folder / name;
}

gboolean on_decide_destination(WebKitDownload* download, const gchar* suggested, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  DownloadEvent event = DownloadRequested{tracker->url, proposed_destination(suggested), tracker->initiator,
                                          tracker->user_gesture};
  if (!ask(*tracker, event)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  const auto& requested = std::get<DownloadRequested>(event);
  // The engine fails on a destination that is taken, as asked, but then deletes whatever is there
  // (seen with WebKitGTK 2.50): a taken destination, a dangling link included, is never handed
  // over, nor one whose test fails. The download is cancelled instead and the file stays.
  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::symlink_status(requested.destination, error);
  if (std::filesystem::exists(status) || (error && status.type() != std::filesystem::file_type::not_found)) {
    webkit_download_cancel(download);
    return TRUE;
  }
  webkit_download_set_allow_overwrite(download, FALSE);
  webkit_download_set_destination(download, requested.destination.c_str());
  return TRUE;
}

void on_failed(WebKitDownload*, GError*, gpointer data) {
  static_cast<DownloadTracker*>(data)->failed = true;
}

// The engine signals `finished` after `failed` as well; success is what `failed` did not say.
void on_finished(WebKitDownload* download, gpointer data) {
  auto* tracker = static_cast<DownloadTracker*>(data);
  std::optional<std::filesystem::path> path;
  if (const char* destination = webkit_download_get_destination(download);
      destination != nullptr && *destination != '\0') {
    if (g_str_has_prefix(destination, "file:") != FALSE) {
      if (gchar* local = g_filename_from_uri(destination, nullptr, nullptr)) {
        path = std::filesystem::path(local);
        g_free(local);
      }
    } else {
      path = std::filesystem::path(destination);
    }
  }
  DownloadEvent event = DownloadFinished{tracker->url, std::move(path), !tracker->failed};
  (void)ask(*tracker, event);
}

void free_tracker(gpointer data) { delete static_cast<DownloadTracker*>(data); }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* app = static_cast<AppImpl*>(data);
  auto window = app->window_for_view(webkit_download_get_web_view(download));
  // The engine's own handling would save over, and then delete, a file that is already there: a
  // download that no hook answers for is not made.
  if (!window || !window->download_hook) {
    webkit_download_cancel(download);
    return;
  }

  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = webkit_uri_request_get_uri(request);
  Result<url::Url> url = url::parse(uri != nullptr ? uri : "");
  if (!url) {
    webkit_download_cancel(download);
    return;
  }
  std::optional<url::Url> initiator = download_initiator(request, *url);
  // The navigation that turned into this download said whether a gesture started it.
  const bool gesture = window->take_gesture_navigation(uri);
  auto* tracker =
      new DownloadTracker{window->download_hook, std::move(url.value()), std::move(initiator), gesture};
  // The tracker lives as long as the download object; its handlers die with it.
  g_object_set_data_full(G_OBJECT(download), TRACKER_KEY, tracker, free_tracker);
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), tracker);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), tracker);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), tracker);
}

}  // namespace

void attach_downloads(AppImpl& app) {
  // The raw AppImpl, as for the schemes: the web context lives exactly as long as it.
  g_signal_connect(app.web_context, "download-started", G_CALLBACK(on_download_started), &app);
}

}  // namespace dulvo::window_shell
