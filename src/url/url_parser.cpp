// The basic URL parser: the standard's state machine, state by state, over UTF-8 bytes.
//
// The standard walks code points; we walk bytes. That is the same thing here because every
// character the machine tests for is ASCII, and every non-ASCII code point is either copied into a
// buffer or percent-encoded, and encoding its UTF-8 bytes one by one is what "UTF-8 percent-encode"
// does. The input is first made a scalar value string (invalid UTF-8 becomes U+FFFD), so all
// buffers hold well-formed UTF-8. The states that copy runs of code points (scheme, authority,
// host, path, opaque path, query, fragment) take a whole run per step, up to the next code point
// that state looks at; the result is the same as one code point a step.

#include <cstddef>
#include <cstring>

#include "url/url.h"
#include "url/url_internal.h"

namespace dulvo::url::detail {

SchemeType scheme_type(std::string_view scheme) {
  switch (scheme.size()) {
    case 2:
      if (scheme == "ws") return SchemeType::ws;
      break;
    case 3:
      if (scheme == "wss") return SchemeType::wss;
      if (scheme == "ftp") return SchemeType::ftp;
      break;
    case 4:
      if (scheme == "http") return SchemeType::http;
      if (scheme == "file") return SchemeType::file;
      break;
    case 5:
      if (scheme == "https") return SchemeType::https;
      break;
    default:
      break;
  }
  return SchemeType::not_special;
}

std::optional<uint16_t> default_port_of(SchemeType type) {
  switch (type) {
    case SchemeType::http:
    case SchemeType::ws:
      return 80;
    case SchemeType::https:
    case SchemeType::wss:
      return 443;
    case SchemeType::ftp:
      return 21;
    case SchemeType::file:
    case SchemeType::not_special:
      break;
  }
  return std::nullopt;
}

namespace {

constexpr int kEof = -1;

constexpr bool is_c0_control_or_space(char ch) { return static_cast<unsigned char>(ch) <= 0x20; }
constexpr bool is_ascii_tab_or_newline(char ch) { return ch == '\t' || ch == '\n' || ch == '\r'; }

constexpr bool is_scheme_code_point(int c) {
  return is_ascii_alphanumeric(c) || c == '+' || c == '-' || c == '.';
}

bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}

bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

bool starts_with_windows_drive_letter(std::string_view s) {
  if (s.size() < 2 || !is_windows_drive_letter(s.substr(0, 2))) return false;
  if (s.size() == 2) return true;
  const char third = s[2];
  return third == '/' || third == '\\' || third == '?' || third == '#';
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view lower_b) {
  if (a.size() != lower_b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != lower_b[i]) return false;
  }
  return true;
}

bool is_single_dot_segment(std::string_view s) { return s == "." || equals_ignoring_ascii_case(s, "%2e"); }

bool is_double_dot_segment(std::string_view s) {
  return s == ".." || equals_ignoring_ascii_case(s, ".%2e") || equals_ignoring_ascii_case(s, "%2e.") ||
         equals_ignoring_ascii_case(s, "%2e%2e");
}

// Shorten a URL's path.
void shorten_path(Url& url) {
  if (url.scheme == "file" && url.path.size() == 1 && is_normalized_windows_drive_letter(url.path[0])) return;
  if (!url.path.empty()) url.path.pop_back();
}

// Whether every byte is ASCII and whether any is an ASCII tab or newline, in one pass that looks
// at eight bytes at a time.
struct InputScan {
  bool ascii = true;
  bool tab_or_newline = false;
};

InputScan scan_input(std::string_view s) {
  constexpr uint64_t kOnes = 0x0101010101010101ULL;
  constexpr uint64_t kHighBits = 0x8080808080808080ULL;
  InputScan scan;
  size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    uint64_t word;
    std::memcpy(&word, s.data() + i, 8);
    if ((word & kHighBits) != 0) scan.ascii = false;
    // Some byte is below 0x0E (tab, LF and CR are): look at the eight bytes one by one.
    if (!scan.tab_or_newline && ((word - kOnes * 0x0E) & ~word & kHighBits) != 0) {
      for (size_t k = i; k < i + 8; ++k)
        scan.tab_or_newline = scan.tab_or_newline || is_ascii_tab_or_newline(s[k]);
    }
  }
  for (; i < s.size(); ++i) {
    if (static_cast<unsigned char>(s[i]) >= 0x80) scan.ascii = false;
    scan.tab_or_newline = scan.tab_or_newline || is_ascii_tab_or_newline(s[i]);
  }
  return scan;
}

// The input as the parser sees it: a scalar value string, trimmed of leading and trailing C0
// control or space (only for a new URL), without ASCII tab or newline. Copies only when needed.
std::string_view prepare_input(std::string_view raw, bool trim, std::string& storage) {
  const InputScan scan = scan_input(raw);
  std::string_view input = raw;
  if (!scan.ascii && !is_valid_utf8(raw)) {
    // Repair changes only non-ASCII bytes, so the scan's finding on tabs still holds.
    storage.reserve(raw.size() + 16);
    append_utf8_lossy(storage, raw);
    input = storage;
  }
  if (trim) {
    while (!input.empty() && is_c0_control_or_space(input.front())) input.remove_prefix(1);
    while (!input.empty() && is_c0_control_or_space(input.back())) input.remove_suffix(1);
  }
  if (!scan.tab_or_newline) return input;
  std::string stripped;
  stripped.reserve(input.size());
  for (char ch : input) {
    if (!is_ascii_tab_or_newline(ch)) stripped.push_back(ch);
  }
  storage = std::move(stripped);
  return storage;
}

// The parser's working state; one instance per run.
class Parser {
 public:
  Parser(std::string_view input, const Url* base, Url& url, std::optional<State> state_override)
      : input_(input),
        n_(static_cast<std::ptrdiff_t>(input.size())),
        base_(base),
        url_(url),
        override_(state_override),
        state_(state_override.value_or(State::scheme_start)) {
    note_scheme();
  }

  Failure run();

 private:
  int at(std::ptrdiff_t i) const {
    return (i >= 0 && i < n_) ? static_cast<unsigned char>(input_[static_cast<size_t>(i)]) : kEof;
  }
  bool remaining_starts_with(char ch) const { return at(pointer_ + 1) == ch; }
  std::string_view from_pointer() const {
    if (pointer_ >= n_) return {};
    return input_.substr(pointer_ < 0 ? 0 : static_cast<size_t>(pointer_));
  }
  // Recomputes the cached special-ness after every change of the URL's scheme.
  void note_scheme() {
    type_ = scheme_type(url_.scheme);
    special_ = type_ != SchemeType::not_special;
  }
  void set_scheme(std::string_view scheme) {
    url_.scheme.assign(scheme);
    note_scheme();
  }
  bool has_override() const { return override_.has_value(); }
  // c is the end of an authority, host or port: EOF, "/", "?", "#", or "\" in a special URL.
  bool ends_authority(int c) const {
    return c == kEof || c == '/' || c == '?' || c == '#' || (special_ && c == '\\');
  }
  void copy_authority_from_base() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }
  void set_path_from_base() {
    url_.has_opaque_path = false;
    url_.opaque_path.clear();
    url_.path = base_->path;
  }

  const std::string_view input_;
  const std::ptrdiff_t n_;
  const Url* const base_;
  Url& url_;
  const std::optional<State> override_;
  State state_;
  SchemeType type_ = SchemeType::not_special;
  bool special_ = false;
  std::string buffer_;
  bool at_sign_seen_ = false;
  bool inside_brackets_ = false;
  bool password_token_seen_ = false;
  std::ptrdiff_t pointer_ = 0;
};

Failure Parser::run() {
  for (;; ++pointer_) {
    const int c = at(pointer_);
    switch (state_) {
      case State::scheme_start:
        if (is_ascii_alpha(c)) {
          buffer_.push_back(ascii_lower(static_cast<char>(c)));
          state_ = State::scheme;
        } else if (!has_override()) {
          state_ = State::no_scheme;
          --pointer_;
        } else {
          return "invalid-scheme";
        }
        break;

      case State::scheme:
        if (is_scheme_code_point(c)) {
          std::ptrdiff_t end = pointer_;
          while (is_scheme_code_point(at(end))) buffer_.push_back(ascii_lower(static_cast<char>(at(end++))));
          pointer_ = end - 1;
        } else if (c == ':') {
          if (has_override()) {
            const bool buffer_special = scheme_type(buffer_) != SchemeType::not_special;
            if (special_ && !buffer_special) return nullptr;
            if (!special_ && buffer_special) return nullptr;
            if ((url_.includes_credentials() || url_.port) && buffer_ == "file") return nullptr;
            if (type_ == SchemeType::file && url_.host && url_.host->empty()) return nullptr;
          }
          set_scheme(buffer_);
          if (has_override()) {
            if (url_.port && url_.port == default_port_of(type_)) url_.port.reset();
            return nullptr;
          }
          buffer_.clear();
          if (type_ == SchemeType::file) {
            state_ = State::file;
          } else if (special_ && base_ != nullptr && base_->scheme == url_.scheme) {
            state_ = State::special_relative_or_authority;
          } else if (special_) {
            state_ = State::special_authority_slashes;
          } else if (remaining_starts_with('/')) {
            state_ = State::path_or_authority;
            ++pointer_;
          } else {
            url_.has_opaque_path = true;
            url_.opaque_path.clear();
            url_.path.clear();
            state_ = State::opaque_path;
          }
        } else if (!has_override()) {
          buffer_.clear();
          state_ = State::no_scheme;
          pointer_ = -1;  // start over from the first code point
        } else {
          return "invalid-scheme";
        }
        break;

      case State::no_scheme:
        if (base_ == nullptr || (base_->has_opaque_path && c != '#')) {
          return "missing-scheme-non-relative-URL";
        } else if (base_->has_opaque_path && c == '#') {
          set_scheme(base_->scheme);
          url_.has_opaque_path = true;
          url_.opaque_path = base_->opaque_path;
          url_.path.clear();
          url_.query = base_->query;
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (base_->scheme != "file") {
          state_ = State::relative;
          --pointer_;
        } else {
          state_ = State::file;
          --pointer_;
        }
        break;

      case State::special_relative_or_authority:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::relative;
          --pointer_;
        }
        break;

      case State::path_or_authority:
        if (c == '/') {
          state_ = State::authority;
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::relative:
        set_scheme(base_->scheme);
        if (c == '/') {
          state_ = State::relative_slash;
        } else if (special_ && c == '\\') {
          state_ = State::relative_slash;
        } else {
          copy_authority_from_base();
          set_path_from_base();
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            shorten_path(url_);
            state_ = State::path;
            --pointer_;
          }
        }
        break;

      case State::relative_slash:
        if (special_ && (c == '/' || c == '\\')) {
          state_ = State::special_authority_ignore_slashes;
        } else if (c == '/') {
          state_ = State::authority;
        } else {
          copy_authority_from_base();
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::special_authority_slashes:
        if (c == '/' && remaining_starts_with('/')) {
          state_ = State::special_authority_ignore_slashes;
          ++pointer_;
        } else {
          state_ = State::special_authority_ignore_slashes;
          --pointer_;
        }
        break;

      case State::special_authority_ignore_slashes:
        if (c != '/' && c != '\\') {
          state_ = State::authority;
          --pointer_;
        }
        break;

      case State::authority:
        if (c == '@') {
          if (at_sign_seen_) buffer_.insert(0, "%40");
          at_sign_seen_ = true;
          for (char cp : buffer_) {
            if (cp == ':' && !password_token_seen_) {
              password_token_seen_ = true;
              continue;
            }
            std::string& target = password_token_seen_ ? url_.password : url_.username;
            percent_encode_append(target, std::string_view(&cp, 1), kUserinfoSet);
          }
          buffer_.clear();
        } else if (ends_authority(c)) {
          if (at_sign_seen_ && buffer_.empty()) return "host-missing";
          pointer_ -= static_cast<std::ptrdiff_t>(buffer_.size()) + 1;
          buffer_.clear();
          state_ = State::host;
        } else {
          // Take the run up to the next "@" or end of the authority in one step. Without an "@"
          // ahead and none seen, the run would only be handed back to the host state: go there now.
          std::ptrdiff_t end = pointer_;
          int e = c;
          while (e != '@' && !ends_authority(e)) e = at(++end);
          if (e != '@' && !at_sign_seen_ && buffer_.empty()) {
            state_ = State::host;
            --pointer_;
            break;
          }
          buffer_.append(input_.substr(static_cast<size_t>(pointer_), static_cast<size_t>(end - pointer_)));
          pointer_ = end - 1;
        }
        break;

      case State::host:
      case State::hostname:
        if (has_override() && type_ == SchemeType::file) {
          --pointer_;
          state_ = State::file_host;
        } else if (c == ':' && !inside_brackets_) {
          if (buffer_.empty()) return "host-missing";
          if (override_ == State::hostname) return "invalid-hostname";
          std::string host;
          if (Failure failure = host_parse(buffer_, !special_, host)) return failure;
          url_.host = std::move(host);
          buffer_.clear();
          state_ = State::port;
        } else if (ends_authority(c)) {
          --pointer_;
          if (special_ && buffer_.empty()) return "host-missing";
          if (has_override() && buffer_.empty() && (url_.includes_credentials() || url_.port)) {
            return "host-missing";
          }
          std::string host;
          if (Failure failure = host_parse(buffer_, !special_, host)) return failure;
          url_.host = std::move(host);
          buffer_.clear();
          state_ = State::path_start;
          if (has_override()) return nullptr;
        } else {
          // Take the run up to the next ":" outside brackets or the end of the host in one step.
          std::ptrdiff_t end = pointer_;
          for (int e = c;;) {
            if (e == '[') inside_brackets_ = true;
            if (e == ']') inside_brackets_ = false;
            e = at(++end);
            if ((e == ':' && !inside_brackets_) || ends_authority(e)) break;
          }
          buffer_.append(input_.substr(static_cast<size_t>(pointer_), static_cast<size_t>(end - pointer_)));
          pointer_ = end - 1;
        }
        break;

      case State::port:
        if (is_ascii_digit(c)) {
          buffer_.push_back(static_cast<char>(c));
        } else if (ends_authority(c) || has_override()) {
          if (!buffer_.empty()) {
            uint32_t port = 0;
            for (char digit : buffer_) {
              port = port * 10 + static_cast<uint32_t>(digit - '0');
              if (port > 0xFFFF) return "port-out-of-range";
            }
            const auto value = static_cast<uint16_t>(port);
            if (value == default_port_of(type_)) {
              url_.port.reset();
            } else {
              url_.port = value;
            }
            buffer_.clear();
            if (has_override()) return nullptr;
          }
          if (has_override()) return "port-invalid";
          state_ = State::path_start;
          --pointer_;
        } else {
          return "port-invalid";
        }
        break;

      case State::file:
        set_scheme("file");
        url_.host.emplace();
        if (c == '/' || c == '\\') {
          state_ = State::file_slash;
        } else if (base_ != nullptr && base_->scheme == "file") {
          url_.host = base_->host;
          set_path_from_base();
          url_.query = base_->query;
          if (c == '?') {
            url_.query.emplace();
            state_ = State::query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          } else if (c != kEof) {
            url_.query.reset();
            if (!starts_with_windows_drive_letter(from_pointer())) {
              shorten_path(url_);
            } else {
              url_.path.clear();
            }
            state_ = State::path;
            --pointer_;
          }
        } else {
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_slash:
        if (c == '/' || c == '\\') {
          state_ = State::file_host;
        } else {
          if (base_ != nullptr && base_->scheme == "file") {
            url_.host = base_->host;
            if (!starts_with_windows_drive_letter(from_pointer()) && !base_->path.empty() &&
                is_normalized_windows_drive_letter(base_->path[0])) {
              url_.path.push_back(base_->path[0]);
            }
          }
          state_ = State::path;
          --pointer_;
        }
        break;

      case State::file_host:
        if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
          --pointer_;
          if (!has_override() && is_windows_drive_letter(buffer_)) {
            // The buffer is kept: the path state takes it as the first segment.
            state_ = State::path;
          } else if (buffer_.empty()) {
            url_.host.emplace();
            if (has_override()) return nullptr;
            state_ = State::path_start;
          } else {
            std::string host;
            if (Failure failure = host_parse(buffer_, !special_, host)) return failure;
            if (host == "localhost") host.clear();
            url_.host = std::move(host);
            if (has_override()) return nullptr;
            buffer_.clear();
            state_ = State::path_start;
          }
        } else {
          buffer_.push_back(static_cast<char>(c));
        }
        break;

      case State::path_start:
        if (special_) {
          state_ = State::path;
          if (c != '/' && c != '\\') --pointer_;
        } else if (!has_override() && c == '?') {
          url_.query.emplace();
          state_ = State::query;
        } else if (!has_override() && c == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c != kEof) {
          state_ = State::path;
          if (c != '/') --pointer_;
        } else if (has_override() && !url_.host) {
          url_.path.emplace_back();
        }
        break;

      case State::path: {
        auto ends_segment = [&](int ch) {
          return ch == kEof || ch == '/' || (special_ && ch == '\\') ||
                 (!has_override() && (ch == '?' || ch == '#'));
        };
        if (ends_segment(c)) {
          const bool slash = c == '/' || (special_ && c == '\\');
          if (is_double_dot_segment(buffer_)) {
            shorten_path(url_);
            if (!slash) url_.path.emplace_back();
          } else if (is_single_dot_segment(buffer_)) {
            if (!slash) url_.path.emplace_back();
          } else {
            if (type_ == SchemeType::file && url_.path.empty() && is_windows_drive_letter(buffer_)) {
              buffer_[1] = ':';
            }
            url_.path.push_back(std::move(buffer_));
          }
          buffer_.clear();
          if (c == '?') {
            url_.query.emplace();
            state_ = State::query;
          }
          if (c == '#') {
            url_.fragment.emplace();
            state_ = State::fragment;
          }
        } else {
          std::ptrdiff_t end = pointer_ + 1;
          while (!ends_segment(at(end))) ++end;
          percent_encode_append(
              buffer_, input_.substr(static_cast<size_t>(pointer_), static_cast<size_t>(end - pointer_)),
              kPathSet);
          pointer_ = end - 1;
        }
        break;
      }

      case State::opaque_path:
        if (c == '?') {
          url_.query.emplace();
          state_ = State::query;
        } else if (c == '#') {
          url_.fragment.emplace();
          state_ = State::fragment;
        } else if (c == ' ') {
          const int next = at(pointer_ + 1);
          url_.opaque_path.append(next == '?' || next == '#' ? "%20" : " ");
        } else if (c != kEof) {
          std::ptrdiff_t end = pointer_ + 1;
          for (int e = at(end); e != kEof && e != '?' && e != '#' && e != ' '; e = at(++end)) {
          }
          percent_encode_append(
              url_.opaque_path,
              input_.substr(static_cast<size_t>(pointer_), static_cast<size_t>(end - pointer_)),
              kC0ControlSet);
          pointer_ = end - 1;
        }
        break;

      case State::query: {
        // Everything up to "#" (or to the end, under a state override) is one buffer, encoded
        // with the query set of this kind of URL. The encoding is always UTF-8 here.
        std::ptrdiff_t end = pointer_;
        if (has_override()) {
          end = n_;
        } else {
          while (end < n_ && input_[static_cast<size_t>(end)] != '#') ++end;
        }
        if (!url_.query) url_.query.emplace();
        if (end > pointer_) {
          percent_encode_append(
              *url_.query, input_.substr(static_cast<size_t>(pointer_), static_cast<size_t>(end - pointer_)),
              special_ ? kSpecialQuerySet : kQuerySet);
        }
        pointer_ = end;
        if (pointer_ < n_) {  // c is "#"
          url_.fragment.emplace();
          state_ = State::fragment;
        }
        break;
      }

      case State::fragment:
        if (!url_.fragment) url_.fragment.emplace();
        if (pointer_ < n_) {
          percent_encode_append(*url_.fragment, input_.substr(static_cast<size_t>(pointer_)), kFragmentSet);
          pointer_ = n_;
        }
        break;
    }
    if (pointer_ >= n_) break;
  }
  return nullptr;
}

}  // namespace

Failure basic_url_parse(std::string_view input, const Url* base, Url& url,
                        std::optional<State> state_override) {
  std::string storage;
  const std::string_view prepared = prepare_input(input, !state_override.has_value(), storage);
  Parser parser(prepared, base, url, state_override);
  return parser.run();
}

}  // namespace dulvo::url::detail
