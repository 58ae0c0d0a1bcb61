/*
 * Follows stored media from its folder on disk to the two ways it is read back: the vanasset
 * scheme and a loopback HTTP port. Bytes put into a MediaHost yield a reference made of "sha256:"
 * and a hex digest, and the digest then names the asset in request paths. The scheme finds its
 * MediaHost through the app, so the host must be managed there before the first request. The port
 * tests go from single replies and request lines to real sockets, where a connection without the
 * token is closed without an answer.
 */
#include "media/media.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "host/runtime_home.h"
#include "media/media_http.h"
#include "platform/net.h"
#include "test_support.h"

using namespace vantrel;

TEST(Media, OpenMediaRootMakesTheFolderOrIsUnavailable) {
  // This names a folder below the scratch one, so opening has to create the home as well as
  // media-v1 inside it.
  std::string home = vt::scratch_dir() + "/home";
  MediaHost ready = open_media_root(home);
  EXPECT_TRUE(ready.ready);
  EXPECT_EQ(ready.base, home);
  EXPECT_TRUE(vt::is_dir(home + "/media-v1"));
  EXPECT_TRUE(open_media_root(home).ready);  // already there

  std::string blocked = vt::scratch_dir();
  // A regular file under the folder's name makes creation fail whatever rights the test runs with,
  // which removing write permission would not do for root.
  vt::write_text(blocked + "/media-v1", "a file in the way");
  MediaHost off = open_media_root(blocked);
  EXPECT_FALSE(off.ready);
  EXPECT_EQ(off.code, "media_storage_unavailable");
  EXPECT_EQ(off.sentence,
            "VanTrel could not write to its own media folder. Check that the disk is not full and that the app data "
            "folder is writable.");
  // Comparing the dumped text fixes the key order as well as the values, and shows that the
  // sentence above is passed on as the reason.
  EXPECT_EQ(
      media_status(off).dump(),
      R"({"schemaVersion":1,"available":false,"reason":"VanTrel could not write to its own media folder. Check that the disk is not full and that the app data folder is writable.","storage":"media-v1"})");
}

TEST(Media, FolderHasFilesLooksAtEveryDepthButNotThroughLinks) {
  std::string root = vt::scratch_dir();
  EXPECT_FALSE(folder_has_files(root + "/missing"));
  EXPECT_FALSE(folder_has_files(root));
  ::mkdir((root + "/a").c_str(), 0755);
  ::mkdir((root + "/a/b").c_str(), 0755);
  // Folders alone, however deep, do not count as files.
  EXPECT_FALSE(folder_has_files(root));
  std::string elsewhere = vt::scratch_dir();
  // Both links lead to this file, so following either one would turn the next answer to true.
  vt::write_text(elsewhere + "/f", "x");
  ::symlink((elsewhere + "/f").c_str(), (root + "/a/link-to-file").c_str());
  ::symlink(elsewhere.c_str(), (root + "/a/link-to-dir").c_str());
  EXPECT_FALSE(folder_has_files(root));
  vt::write_text(root + "/a/b/deep.bin", "x");
  EXPECT_TRUE(folder_has_files(root));
}

TEST(Media, ClearMarkerDeletesOnlyTheMarker) {
  std::string base = vt::scratch_dir();
  // The call under test takes no path and finds its folder through this variable, so pointing it
  // at scratch space keeps the real app data out of reach.
  vt::ScopedEnv lad("LOCALAPPDATA", base);
  std::string home = base + "/com.orlemokestu.vantrel";
  ::mkdir(home.c_str(), 0755);
  vt::write_text(home + "/vantrel-media-source.txt", "/old");
  vt::write_text(home + "/vantrel-root.txt", "/projects");
  clear_media_source_marker();
  EXPECT_FALSE(vt::exists(home + "/vantrel-media-source.txt"));
  EXPECT_TRUE(vt::exists(home + "/vantrel-root.txt"));
  clear_media_source_marker();  // a missing marker is no failure
}

namespace {

std::string header(const AssetReply& r, const std::string& name) {
  for (const auto& [k, v] : r.headers)
    if (k == name) return v;
  return "<none>";
}

// An app with a fresh media host behind it. Both hold the same host through a shared pointer, so
// what store() writes is what get() reads.
struct SchemeApp {
  vt::FakeApp app;
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>(open_media_root(vt::scratch_dir() + "/home"));
  SchemeApp() { app.manage<MediaHost>(host); }
  std::string store(const std::string& bytes) { return store_from_bytes(*host, bytes, std::nullopt).value().asset_ref; }
  // Dropping seven characters removes "sha256:", because the URI carries only the hex digest.
  AssetReply get(const std::string& ref, const std::string& range = "", const std::string& method = "GET") {
    return serve_asset_request(app, method, "vanasset://localhost/" + ref.substr(7), range);
  }
};

}  // namespace

TEST(MediaScheme, RangesAnswerOneSliceWithItsHeaders) {
  SchemeApp s;
  const std::string ref = s.store("0123456789");  // a 10-byte attachment
  struct Case {
    const char* range;
    int status;
    const char* content_range;
    const char* body;
  };
  // With ten bytes the last valid position is 9. Ends beyond it are clamped (5-100 gives 5-9), and
  // a suffix longer than the asset starts at 0. A start of 10, an empty suffix, a reversed pair or
  // a list of ranges gives 416 with the total size. Blanks around the whole value are dropped but
  // one before the equals sign is not, and a plus sign needs digits after it. No range at all
  // still answers 206 with everything.
  const Case cases[] = {
      {"", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=0-", 206, "bytes 0-9/10", "0123456789"},
      {"  bytes=5-100 ", 206, "bytes 5-9/10", "56789"},
      {"bytes=-3", 206, "bytes 7-9/10", "789"},
      {"bytes=-30", 206, "bytes 0-9/10", "0123456789"},
      {"bytes=+2-+3", 206, "bytes 2-3/10", "23"},
      {"bytes=10-", 416, "bytes */10", ""},
      {"bytes=-0", 416, "bytes */10", ""},
      {"bytes=6-5", 416, "bytes */10", ""},
      {"bytes =0-1", 416, "bytes */10", ""},
      {"bytes=0-4,6-8", 416, "bytes */10", ""},
      {"items=0-1", 416, "bytes */10", ""},
      {"bytes=+-1", 416, "bytes */10", ""},
  };
  for (const Case& c : cases) {
    AssetReply r = s.get(ref, c.range);
    EXPECT_EQ(r.status, c.status) << c.range;
    EXPECT_EQ(header(r, "Content-Range"), c.content_range) << c.range;
    EXPECT_EQ(std::string(r.body.begin(), r.body.end()), c.body) << c.range;
    EXPECT_EQ(header(r, "Accept-Ranges"), "bytes");
    EXPECT_EQ(header(r, "Access-Control-Allow-Origin"), "vantrel://app");
    EXPECT_EQ(header(r, "X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(header(r, "Content-Security-Policy"), "sandbox");
  }
  // An attachment is served as plain bytes, whatever it was declared as.
  EXPECT_EQ(s.get(ref).mime, "application/octet-stream");
  EXPECT_EQ(header(s.get(ref, "bytes=-3"), "Content-Length"), "3");
}

TEST(MediaScheme, MethodsPathsAndMissingAssets) {
  SchemeApp s;
  // The opening line is nine bytes long, so the filler brings the document to exactly 5000000.
  const std::string pdf = "%PDF-1.4\n" + std::string(5000000 - 9, 'x');
  const std::string ref = s.store(pdf);
  AssetReply big = s.get(ref, "bytes=0-");
  EXPECT_EQ(big.status, 206);
  // One reply carries at most 1024000 bytes even for an open range. Content-Range still names the
  // full size, so a reader knows to ask again from 1024000.
  EXPECT_EQ(big.body.size(), 1024000u);
  EXPECT_EQ(header(big, "Content-Range"), "bytes 0-1023999/5000000");
  // Only bytes were handed to the store, so the type has to come from the content, here its %PDF-
  // opening.
  EXPECT_EQ(big.mime, "application/pdf");
  EXPECT_EQ(s.get(ref, "", "OPTIONS").status, 204);
  EXPECT_EQ(s.get(ref, "", "HEAD").status, 405);
  EXPECT_EQ(s.get(ref, "", "POST").status, 405);
  const std::string hex = ref.substr(7);
  // Upper case differs from the digest only if that has a letter in it; the content is fixed, so
  // the digest is the same on each run.
  std::string upper = hex;
  // Passing a negative char to toupper is undefined, hence the cast through unsigned char.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  for (const std::string& uri : {"vanasset://localhost/" + upper, "vanasset://localhost/" + hex + "/more",
                                 "vanasset://localhost/sha256:" + hex, std::string("vanasset://localhost/")})
    EXPECT_EQ(serve_asset_request(s.app, "GET", uri, "").status, 400) << uri;
  // A query after the digest does not take part in the lookup.
  EXPECT_EQ(serve_asset_request(s.app, "GET", "vanasset://localhost/" + hex + "?t=1", "").status, 206);
  // A well-formed digest that was never stored is 404, unlike the malformed paths above, which are
  // 400.
  EXPECT_EQ(s.get("sha256:" + std::string(64, 'e')).status, 404);
  // With no MediaHost managed, even the digest of a stored asset answers 503.
  vt::FakeApp bare;
  EXPECT_EQ(serve_asset_request(bare, "GET", "vanasset://localhost/" + hex, "").status, 503);
}

TEST(MediaScheme, AnAlteredBlobIsNotServedOnItsFirstRequest) {
  SchemeApp s;
  const std::string ref = s.store("%PDF-1.4 some document");
  const std::string blob = asset_blob_path(s.host->root, ref).value();
  std::string bytes = vt::read_text(blob);
  // Position 12 is the "e" of "some". The length stays the same, so a size check would not notice;
  // the content itself has to be compared with its digest. The change is made before anything was
  // requested, so no earlier check of the blob can hide it.
  bytes[12] = 'X';
  vt::write_text(blob, bytes);
  EXPECT_EQ(s.get(ref).status, 404);
}

TEST(MediaScheme, TheLoopbackMediaPortAnswersOnlyUnderItsToken) {
  SchemeApp s;
  const std::string ref = s.store("0123456789");
  const std::string hex = ref.substr(7);
  const std::string ok = media_http_reply(s.app, "media-t", "GET", "/media-t/" + hex, "bytes=-3");
  // rfind with position 0 matches only at the start, so it serves as a prefix test.
  EXPECT_EQ(ok.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
  EXPECT_NE(ok.find("\r\nContent-Range: bytes 7-9/10\r\n"), std::string::npos);
  // The last seven characters are the blank line that ends the headers, four of them, and the
  // three body bytes; nothing may follow the body.
  EXPECT_EQ(ok.substr(ok.size() - 7), "\r\n\r\n789");
  // Near misses: another token, none, a longer one, an empty one, a missing slash on either side,
  // an empty target and the token with no asset. They all get the same 404.
  for (const std::string& target : {"/media-x/" + hex, "/" + hex, "/media-tt/" + hex, "/media-/" + hex,
                                    "/media-t" + hex, "media-t/" + hex, std::string(), std::string("/media-t")})
    EXPECT_EQ(media_http_reply(s.app, "media-t", "GET", target, "").rfind("HTTP/1.1 404 ", 0), 0u) << target;
  // Only the origin goes into the policy. The path, which holds the token, is left out.
  EXPECT_EQ(with_media_origin("default-src 'self'; media-src 'self' data:; x", "http://127.0.0.1:5/media-t/"),
            "default-src 'self'; media-src http://127.0.0.1:5 'self' data:; x");
  // Without a port there is no origin to add, and the policy comes back unchanged.
  EXPECT_EQ(with_media_origin("media-src 'self'", ""), "media-src 'self'");
}

TEST(MediaPort, OnlyARequestLineNamingTheTokenIsServed) {
  const std::string hex(64, 'a');
  struct Case {
    std::string line;
    bool served;
  };
  // The method must be GET or OPTIONS in capitals, with single spaces and an HTTP version at the
  // end. The carriage return is optional. Nothing is stored here, since only the form of the line
  // is judged.
  const Case cases[] = {
      {"GET /media-t/" + hex + " HTTP/1.1\r", true},
      {"GET /media-t/" + hex + " HTTP/1.0", true},
      {"OPTIONS /media-t/" + hex + " HTTP/1.1\r", true},
      {"POST /media-t/" + hex + " HTTP/1.1\r", false},
      {"get /media-t/" + hex + " HTTP/1.1\r", false},
      {"GET /media-x/" + hex + " HTTP/1.1\r", false},
      {"GET /media-tt/" + hex + " HTTP/1.1\r", false},
      {"GET /media-t HTTP/1.1\r", false},
      {"GET /media-t/" + hex, false},
      {"GET /media-t/" + hex + " SPDY/3\r", false},
      {"GET  /media-t/" + hex + " HTTP/1.1\r", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(request_line_names_token(c.line, "media-t"), c.served) << c.line;
}

namespace {

// A raw client of the port: what it sends, and everything the server answers until it closes
// (or nothing, when the server has not closed within `patience`).
struct RawClient {
  vantrel::platform::Connection conn;
  explicit RawClient(std::uint16_t port)
      : conn(std::move(vantrel::platform::connect_loopback(port, std::chrono::seconds(5))).value()) {}
  // The outcome is ignored because the server may already have closed the connection; the tests
  // judge by answer() instead.
  void send(const std::string& bytes) {
    (void)vantrel::platform::write_all(conn.fd(), bytes, std::chrono::steady_clock::now() + std::chrono::seconds(5));
  }
  // An empty string means the server closed without sending a byte, which differs from no value,
  // where the read failed or the time ran out.
  std::optional<std::string> answer(std::chrono::milliseconds patience) {
    auto got = vantrel::platform::read_to_end(conn.fd(), 1 << 20, std::chrono::steady_clock::now() + patience);
    if (!got.ok()) return std::nullopt;
    return got->bytes;
  }
};

std::uint16_t port_of(const std::string& base) {
  return static_cast<std::uint16_t>(
      std::stoi(base.substr(base.rfind(':') + 1, base.find('/', 8) - base.rfind(':') - 1)));
}

}  // namespace

// Silent clients, wrong tokens and a line that never ends are closed unanswered, and while
// they are held a request with the token is still served; past the cap of unproven
// connections the oldest silent one makes room.
TEST(MediaPort, ConnectionsWithoutTheTokenAreDroppedAndNeverHoldPlayback) {
  SchemeApp s;
  const std::string ref = s.store("0123456789");
  MediaPortLimits limits;
  // The 20 silent clients and the three below make 23, which stays under this cap, so in the first
  // part no connection has to go to make room.
  limits.max_unproven = 24;
  const std::optional<std::string> base = start_media_http(s.app, limits);
  ASSERT_TRUE(base);
  const std::uint16_t port = port_of(*base);
  // Keeps the base's path, token included, and appends the digest.
  const std::string target = base->substr(base->find('/', 8)) + ref.substr(7);

  // Holding the clients here keeps their sockets open while the others are served.
  std::vector<std::unique_ptr<RawClient>> silent;
  for (int i = 0; i < 20; ++i) silent.push_back(std::make_unique<RawClient>(port));
  RawClient wrong(port), trickle(port), post(port);
  wrong.send("GET /media-0000/" + ref.substr(7) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n");
  post.send("POST " + target + " HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc");
  trickle.send("GET " + target.substr(0, 10));  // the token, never finished
  EXPECT_EQ(wrong.answer(std::chrono::seconds(10)), "");
  // A POST is dropped without a reply even with the right token, whereas the scheme itself answers
  // that method with 405.
  EXPECT_EQ(post.answer(std::chrono::seconds(10)), "");

  RawClient good(port);
  // Bytes from 7 on of a ten-byte asset are the three checked below.
  good.send("GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\nRange: bytes=7-\r\nOrigin: vantrel://app\r\n\r\n");
  const std::optional<std::string> served = good.answer(std::chrono::seconds(10));
  ASSERT_TRUE(served);
  EXPECT_EQ(served->rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u) << *served;
  EXPECT_NE(served->find("\r\nAccess-Control-Allow-Origin: vantrel://app\r\n"), std::string::npos);
  EXPECT_EQ(served->substr(served->size() - 3), "789");

  // The question a cross-origin read with a range asks first.
  RawClient asks(port);
  asks.send("OPTIONS " + target +
            " HTTP/1.1\r\nOrigin: vantrel://app\r\nAccess-Control-Request-Headers: range\r\n\r\n");
  const std::string preflight = asks.answer(std::chrono::seconds(10)).value_or("");
  EXPECT_EQ(preflight.rfind("HTTP/1.1 204 ", 0), 0u) << preflight;
  EXPECT_NE(preflight.find("\r\nAccess-Control-Allow-Headers: range\r\n"), std::string::npos) << preflight;

  // Every silent one is closed without a byte, well before the old 30 s hold, and so is the
  // line that never ended.
  for (auto& c : silent) EXPECT_EQ(c->answer(std::chrono::seconds(10)), "");
  EXPECT_EQ(trickle.answer(std::chrono::seconds(10)), "");

  // A flood past the cap: the oldest are closed at once to make room, the newest wait their
  // second, and a request with the token is served all the same.
  std::vector<std::unique_ptr<RawClient>> flood;
  // These 40 and the late client make 41 against a cap of 24, so at least the 17 oldest have to go
  // if none has timed out yet. The late one is the newest, which puts it last in line for removal.
  for (int i = 0; i < 40; ++i) flood.push_back(std::make_unique<RawClient>(port));
  RawClient late(port);
  late.send("GET " + target + " HTTP/1.1\r\n\r\n");
  EXPECT_EQ(late.answer(std::chrono::seconds(10)).value_or("").rfind("HTTP/1.1 206 ", 0), 0u);
  EXPECT_EQ(flood.front()->answer(std::chrono::seconds(10)), "");
}
