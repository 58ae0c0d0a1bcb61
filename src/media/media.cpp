/*
 * Sets up media storage at start-up, serves stored assets over the vanasset scheme and answers the
 * media commands. build_media_host has to run first, since it registers the shared MediaHost that
 * requests and commands fetch from the app handle. A request passes from serve_asset_request,
 * which checks method, path and header text, to serve_asset_range, which picks the span and reads
 * it. Commands that store media or read whole assets copy the host pointer and their arguments
 * into a closure that runs on the blocking pool.
 */
#include "media/media.h"

#include <stdlib.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "common/text.h"
#include "host/log.h"
#include "host/runtime_home.h"
#include "media/media_download.h"
#include "media/media_import.h"
#include "media/media_move.h"
#include "platform/files.h"

namespace vantrel {

namespace fs = platform;

namespace {

bool ensure_folder(const std::string& path) {
  auto made = fs::make_dirs(path);
  // An existing directory is no failure. The stat runs in both cases, so a plain file under that
  // name is turned down here rather than at the first store.
  if (!made.ok() && made.error().code != EEXIST) return false;
  auto info = fs::files().stat(path);
  return info.ok() && info->type == fs::FileType::Directory;
}

std::optional<std::string> canonical(const std::string& path) {
  // With a null buffer realpath allocates the result, which must go back through free once copied.
  // It fails for a path that does not exist.
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return std::nullopt;
  std::string out(real);
  ::free(real);
  return out;
}

std::optional<std::string> opt_text(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::optional<BoardFenceRequest> fence_arg(const json& args) {
  auto it = args.find("fence");
  auto parsed = parse_board_fence_request(it == args.end() ? nullptr : &*it);
  return parsed.ok() ? parsed.value() : std::nullopt;  // checked by the dispatcher already
}

Answer refuse(const MediaError& e) { return Answer::refuse(media_error_json(e)); }

// Runs a media command's body on the blocking pool; anything escaping it is
// media_native_task_failed.
void on_blocking_pool(const char* command, Resolver resolve, std::function<Answer()> body) {
  // The fallback answer is built before the body is queued, so reporting a failed task needs
  // nothing from the body.
  answer_on_blocking_pool(command, std::move(body), refuse(native_task_failed_error()), std::move(resolve));
}

Answer stored_answer(const MediaResult<StoredAsset>& r) {
  return r.ok() ? Answer::of(stored_asset_json(r.value())) : refuse(r.error());
}

}  // namespace

MediaHost open_media_root(const std::string& store_folder) {
  const auto off = [] { return MediaHost::unavailable(kMediaUnavailableCode, media_text::kStorage); };
  if (!ensure_folder(store_folder)) return off();
  // The order matters: realpath needs an existing folder, so each ensure_folder comes before its
  // canonical call.
  std::optional<std::string> base = canonical(store_folder);
  if (!base) return off();
  const std::string media = fs::join_path(*base, "media-v1");
  if (!ensure_folder(media)) return off();
  std::optional<std::string> root = canonical(media);
  if (!root) return off();
  MediaHost host = MediaHost::ready_at(*base);
  host.root = *root;
  return host;
}

void build_media_host(AppHandle& app) {
  auto home = resolve_runtime_home();
  if (!home.ok()) {
    say_on_stderr("VanTrel media storage is off: " + runtime_home_error_text(home.error()));
    // Even without a runtime home a host is registered, so later lookups find one that carries the
    // reason instead of finding nothing.
    app.manage<MediaHost>(
        std::make_shared<MediaHost>(MediaHost::unavailable(kMediaUnavailableCode, media_text::kNoRuntimeFolder)));
    return;
  }
  std::string store_folder = home.value();
  std::optional<std::string> old_folder;
  if (auto marker = media_source_marker_path(); marker.ok()) old_folder = read_marker_text(marker.value());
  // The marker is dropped when it points back at the current home or when its "media-v1" holds no
  // plain file, as there is then nothing to move. Left in place, it would bring the same check
  // back at the next start.
  if (old_folder &&
      (same_folder(*old_folder, home.value()) || !folder_has_files(fs::join_path(*old_folder, "media-v1")))) {
    clear_media_source_marker();
    old_folder.reset();
  }
  // While the move runs, media keep being read from and stored where they are.
  if (old_folder) store_folder = *old_folder;
  auto host = std::make_shared<MediaHost>(open_media_root(store_folder));
  if (old_folder && !host->ready) {
    // The old folder cannot be opened: the new one serves, and the marker stays for a later start.
    host = std::make_shared<MediaHost>(open_media_root(home.value()));
    old_folder.reset();
  }
  // Registered before the move starts, and the move gets the same shared host, so commands and the
  // copying thread work on one object.
  app.manage<MediaHost>(host);
  // Without the thread the marker stays, so the next start tries again.
  if (old_folder && !start_media_move(*old_folder, home.value(), host))
    say_on_stderr(
        "VanTrel could not carry stored files to the new projects folder yet, so they are still being read "
        "from the old one: the copying thread could not be started.");
}

json media_status(const MediaHost& host) {
  json s = json::object();
  s["schemaVersion"] = 1;
  s["available"] = host.ready;
  s["reason"] = host.ready ? "" : host.sentence;
  s["storage"] = "media-v1";
  return s;
}

bool folder_has_files(const std::string& folder) {
  // An explicit stack: a deep tree cannot exhaust the thread's stack.
  std::vector<std::string> todo{folder};
  while (!todo.empty()) {
    std::string dir = std::move(todo.back());
    todo.pop_back();
    auto entries = fs::files().list_dir(dir);
    // An unreadable directory is skipped while those still on the stack are searched, so one bad
    // branch does not hide files in another.
    if (!entries.ok()) continue;
    for (const fs::DirEntry& e : entries.value()) {
      if (e.type == fs::FileType::Regular) return true;
      if (e.type == fs::FileType::Directory) todo.push_back(fs::join_path(dir, e.name));
    }
  }
  return false;
}

void clear_media_source_marker() {
  auto path = media_source_marker_path();
  if (path.ok()) (void)fs::files().remove(path.value());
}

// The scheme.

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Every answer of the scheme starts here, errors included, so the page can read the status across
// origins. The type stays empty until a body needs one.
AssetReply asset_response(int status) {
  AssetReply r;
  r.status = status;
  r.headers = {{"Access-Control-Allow-Origin", kAssetOrigin},
               {"Access-Control-Expose-Headers", "content-range, accept-ranges, content-length"},
               {"Accept-Ranges", "bytes"},
               // Stored bytes are data: never sniffed into something else, never run as a page.
               {"X-Content-Type-Options", "nosniff"},
               {"Content-Security-Policy", "sandbox"}};
  return r;
}

bool is_asset_hex(std::string_view s) { return s.size() == 64 && text::is_lower_hex(s); }

// The path of a vanasset URI ("/..." up to any query), or nothing.
std::optional<std::string> asset_path_of(const std::string& uri) {
  constexpr std::string_view kScheme = "vanasset://";
  if (uri.compare(0, kScheme.size(), kScheme) != 0) return std::nullopt;
  const std::size_t slash = uri.find('/', kScheme.size());
  if (slash == std::string::npos) return std::string();
  std::size_t end = uri.find_first_of("?#", slash);
  if (end == std::string::npos) end = uri.size();
  return uri.substr(slash, end - slash);
}

// Tab and printable ASCII pass, so CR and LF cannot split a header line. An empty string passes
// too.
bool visible_header_text(const std::string& s) {
  for (unsigned char c : s)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

std::string trim_ascii(std::string_view s) {
  std::string_view t = text::trim(s);
  return std::string(t);
}

using text::parse_decimal;

struct Span {
  std::uint64_t first, count;
};
// Turns one byte range into a start and a length; nothing makes the caller answer 416. With total
// 1000, "bytes=200-499" gives {200, 300}, "bytes=900-2000" is clipped to {900, 100}, "bytes=900-"
// gives {900, 100} as well, and "bytes=-300" means the last 300 bytes, {700, 300}.
std::optional<Span> parse_range(const std::string& header, std::uint64_t total) {
  std::string value = trim_ascii(header);
  if (value.compare(0, 6, "bytes=") != 0) return std::nullopt;
  const std::string rest = trim_ascii(std::string_view(value).substr(6));
  const std::size_t dash = rest.find('-');
  if (dash == std::string::npos) return std::nullopt;
  const std::string a = trim_ascii(std::string_view(rest).substr(0, dash));
  const std::string b = trim_ascii(std::string_view(rest).substr(dash + 1));
  if (!a.empty()) {
    auto first = parse_decimal(a);
    // This also refuses a start position in an empty asset, so total - 1 below cannot wrap around.
    if (!first || *first >= total) return std::nullopt;
    if (b.empty()) return Span{*first, total - *first};
    auto last = parse_decimal(b);
    if (!last || *last < *first) return std::nullopt;
    return Span{*first, std::min(*last, total - 1) - *first + 1};
  }
  auto suffix = parse_decimal(b);
  if (!suffix || *suffix == 0) return std::nullopt;
  // Without the clamp a suffix longer than the asset would wrap total - count; with total 100,
  // "-300" gives {0, 100}.
  const std::uint64_t count = std::min(*suffix, total);
  return Span{total - count, count};
}

}  // namespace

AssetReply serve_asset_range(const MediaHost* host, const std::string& asset_ref,
                             const std::optional<std::string>& range) {
  if (!host) return asset_response(503);
  auto info = read_asset_info(*host, asset_ref);
  if (!info.ok()) return asset_response(404);
  const std::uint64_t total = info->byte_length;
  Span span{0, total};
  if (range) {
    std::optional<Span> parsed = parse_range(*range, total);
    if (!parsed) {
      AssetReply r = asset_response(416);
      r.headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
      return r;
    }
    span = *parsed;
  }
  // One answer carries at most kRangeCap bytes, even when no range was asked for, so success is
  // reported as 206 throughout and Content-Range shows what was delivered.
  auto read = read_asset_range(*host, asset_ref, span.first, std::min(span.count, kRangeCap));
  if (!read.ok()) return asset_response(404);
  AssetReply r = asset_response(206);
  // Only what the page can show goes out under its own type; anything else is plain bytes.
  r.mime = info->kind == MediaKind::Attachment ? "application/octet-stream" : read->mime;
  if (!visible_header_text(r.mime)) r.mime.clear();  // then sent without a Content-Type
  const std::uint64_t last = span.first + read->bytes.size() - 1;
  r.headers.emplace_back("Content-Range", "bytes " + std::to_string(span.first) + "-" + std::to_string(last) + "/" +
                                              std::to_string(total));
  r.headers.emplace_back("Content-Length", std::to_string(read->bytes.size()));
  r.body.assign(read->bytes.begin(), read->bytes.end());
  return r;
}

AssetReply serve_asset_request(AppHandle& app, const std::string& method, const std::string& uri,
                               const std::string& range) {
  // The preflight is answered before the path is looked at, so it succeeds for any URI and touches
  // no storage.
  if (method == "OPTIONS") {
    // What a cross-origin read with a range asks before its first request.
    AssetReply r = asset_response(204);
    r.headers.push_back({"Access-Control-Allow-Methods", "GET"});
    r.headers.push_back({"Access-Control-Allow-Headers", "range"});
    return r;
  }
  if (method != "GET") return asset_response(405);
  std::optional<std::string> path = asset_path_of(uri);
  // 65 is the slash plus 64 digits. The size test comes first so that the indexing stays in range,
  // and as only hex may follow, no dots or further slashes reach the store.
  if (!path || path->size() != 65 || (*path)[0] != '/' || !is_asset_hex(std::string_view(*path).substr(1)))
    return asset_response(400);
  std::optional<std::string> header;
  // A range with control characters or non-ASCII bytes is treated as absent, which yields the
  // asset from its start instead of a 416.
  if (!range.empty() && visible_header_text(range)) header = range;
  std::shared_ptr<MediaHost> host = app.state<MediaHost>();
  return serve_asset_range(host.get(), "sha256:" + path->substr(1), header);
}

// The commands.

namespace media_commands {

void media_asset_info(AppHandle& app, const json& args, Resolver resolve) {
  auto info = read_asset_info(*app.state<MediaHost>(), args["assetRef"].get_ref<const std::string&>());
  resolve(info.ok() ? Answer::of(asset_metadata_json(info.value())) : refuse(info.error()));
}

void media_hydrate_asset(AppHandle& app, const json& args, Resolver resolve) {
  // The closure owns the host pointer and a copy of the reference text, because it may run after
  // args has gone.
  on_blocking_pool("media_hydrate_asset", std::move(resolve),
                   [host = app.state<MediaHost>(), ref = args["assetRef"].get<std::string>()] {
                     if (!host) return refuse(media_host_not_ready_error());
                     auto read = read_asset_bytes(*host, ref);
                     if (!read.ok()) return refuse(read.error());
                     return Answer::of_bytes(std::vector<unsigned char>(read->bytes.begin(), read->bytes.end()));
                   });
}

void media_store_bytes(AppHandle& app, json args, Resolver resolve) {
  Base64Arg base64 = take_base64_arg(args, "base64");
  // Too large a payload is refused here, before a pool task is made. Four base64 characters carry
  // three bytes, so the ceiling for data that is not text is scaled by 3/4: a limit of 4000
  // characters would be 3000 bytes.
  if (base64.is_text ? base64.data.size() >= kBase64MaxChars : base64.data.size() > kBase64MaxChars / 4 * 3)
    return resolve(refuse(base64_too_large_error()));
  // The closure is mutable so that it can move the payload on instead of copying it, which means
  // the body works only once.
  on_blocking_pool("media_store_bytes", std::move(resolve),
                   [host = app.state<MediaHost>(), base64 = std::move(base64),
                    declared = opt_text(args, "declaredMime"), fence = fence_arg(args)]() mutable {
                     return stored_answer(store_base64_bytes(host.get(), std::move(base64), declared, fence));
                   });
}

void media_store_path(AppHandle& app, const json& args, Resolver resolve) {
  on_blocking_pool(
      "media_store_path", std::move(resolve),
      [host = app.state<MediaHost>(), path = args["path"].get<std::string>(), declared = opt_text(args, "declaredMime"),
       fence = fence_arg(args)] { return stored_answer(import_media_path(host.get(), path, declared, fence)); });
}

void media_store_url(AppHandle& app, const json& args, Resolver resolve) {
  on_blocking_pool("media_store_url", std::move(resolve),
                   [host = app.state<MediaHost>(), url = args["url"].get<std::string>(),
                    declared = opt_text(args, "declaredMime"), fence = fence_arg(args)] {
                     auto done = download_media_url(host.get(), url, declared, fence);
                     if (!done.ok()) return refuse(done.error());
                     json j = stored_asset_json(done->asset);
                     // The key is present in every successful answer, with null when the download
                     // ended at the address that was given.
                     j["finalUrl"] = done->final_url ? json(*done->final_url) : json(nullptr);
                     return Answer::of(std::move(j));
                   });
}

}  // namespace media_commands

}  // namespace vantrel
