/*
 * Tests what happens to a link before and during a media download, from text rules up to HTTPS
 * transfers over loopback. The first tests pass tables of inputs straight to the address, link and
 * host-name functions and need no server. The later ones start a node process through Servers and
 * send links through Fetcher to the media_store_url command. With the test switch on, host
 * answers, time limits and the certificate come from a settings file that Servers writes. Refusals
 * are judged by their error code, and seen_by asks the server which requests and proxy connections
 * really arrived.
 */
#include "media/media_download.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "media/media.h"
#include "net/media_address.h"
#include "test_support.h"

using namespace vantrel;

TEST(MediaAddress, PublicRulesTable) {
  struct Case {
    const char* address;
    bool is_public;
  };
  const Case cases[] = {
      {"8.8.8.8", true},
      {"100.63.255.255", true},
      {"100.128.0.0", true},
      {"100.64.0.0", false},
      {"100.127.255.255", false},
      {"172.15.255.255", true},
      {"172.32.0.0", true},
      {"172.16.0.0", false},
      {"172.31.255.255", false},
      {"192.0.0.9", false},
      {"192.0.0.10", false},
      {"192.0.1.1", true},
      {"198.17.255.255", true},
      {"198.20.0.0", true},
      {"198.18.0.0", false},
      {"198.19.255.255", false},
      {"239.255.255.255", false},
      {"240.0.0.1", false},
      {"255.255.255.255", false},
      {"0.0.0.0", false},
      {"127.0.0.1", false},
      {"10.1.2.3", false},
      {"169.254.1.1", false},
      {"192.168.0.1", false},
      {"192.0.2.1", false},
      {"198.51.100.1", false},
      {"203.0.113.1", false},
      {"192.88.99.1", false},
      {"::ffff:8.8.8.8", true},
      {"::ffff:192.168.1.1", false},
      {"64:ff9b::a00:1", false},
      {"2002:7f00:1::", false},
      {"2002:808:808::", true},
      {"::", false},
      {"::1", false},
      {"::a00:1", false},
      {"fe80::1", false},
      {"febf::1", false},
      {"fec0::1", false},
      {"fd00::1", false},
      {"ff02::1", false},
      {"2001:db8::1", false},
      {"2001:db9::1", true},
      {"::ffff:0:8.8.8.8", true},
      {"::ffff:0:10.0.0.1", false},
      {"2606:4700::1111", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_public_ip_text(c.address), c.is_public) << c.address;
}

TEST(MediaDownload, LinksAreCheckedBeforeAnyConnection) {
  struct Case {
    const char* link;
    const char* code;
  };
  // The code matters as much as the refusal: a link with no scheme counts as not https, not as
  // malformed. 65536 is one above the largest port. Port 0 and a colon with no number are refused
  // as well, with no fallback to the default port.
  const Case cases[] = {
      {"", "media_download_link_invalid"},
      {"https://a b.test/x.png", "media_download_link_invalid"},
      {"https://a.test/x\t.png", "media_download_link_invalid"},
      {"http://a.test/x.png", "media_download_not_https"},
      {"a.test/x.png", "media_download_not_https"},
      {"https:///x.png", "media_download_link_invalid"},
      {"https://user@a.test/x.png", "media_download_link_has_credentials"},
      {"https://user:pw@a.test/x.png", "media_download_link_has_credentials"},
      {"https://a.test:0/x.png", "media_download_link_invalid"},
      {"https://a.test:65536/x.png", "media_download_link_invalid"},
      {"https://a.test:/x.png", "media_download_link_invalid"},
      {"https://[::1/x.png", "media_download_link_invalid"},
      {"https://[::1]x/x.png", "media_download_link_invalid"},
  };
  for (const Case& c : cases) {
    auto r = check_link(c.link);
    // error() has a meaning only on a failed result, so a link that is wrongly accepted ends the
    // test here.
    ASSERT_FALSE(r.ok()) << c.link;
    EXPECT_EQ(r.error().code, c.code) << c.link;
  }
  // Some variety in spelling is accepted: capitals in the scheme, a plus sign before the port,
  // spaces around the link. The brackets of an IPv6 host and the final dot of a name do not become
  // part of the host.
  EXPECT_EQ(check_link("HtTpS://a.test:+8443/x").value().port, 8443);
  EXPECT_EQ(check_link("  https://[::1]:9/x  ").value().host, "::1");
  EXPECT_EQ(check_link("https://Example.COM./x").value().host, "example.com");
  // Only the host is rewritten. Port, query and fragment stay as typed, and no slash is put in
  // before a query that follows the port directly.
  EXPECT_EQ(request_address("https://Example.COM.:8443?q#f", check_link("https://Example.COM.:8443?q#f").value()),
            "https://example.com:8443?q#f");
  EXPECT_TRUE(check_link("https://127.0.0.1.:9/x").value().literal);

  struct Name {
    const char* host;
    bool local;
  };
  // A suffix counts only as whole labels at the end of the name, so x.notinternal and
  // home.arpa.example are not local. A name without a dot is local whatever it says, which is why
  // mylocal is true although it is not under .local.
  for (const Name& n :
       {Name{"localhost", true}, Name{"a.b.localhost", true}, Name{"localdomain", true}, Name{"box.localdomain", true},
        Name{"printer.local", true}, Name{"nas.home.arpa", true}, Name{"db.internal", true}, Name{"intranet", true},
        Name{"example.com", false}, Name{"notlocalhost.com", false}, Name{"local.example.com", false},
        Name{"mylocal", true}, Name{"x.notinternal", false}, Name{"home.arpa.example", false}})
    EXPECT_EQ(is_local_name(n.host), n.local) << n.host;

  // Resolving only builds the next address and refuses nothing here: the http target comes back
  // intact. It takes a link check afterwards to turn it down, as the /to-http case further down
  // expects.
  const std::string from = "https://a.test/a/x.png";
  EXPECT_EQ(resolve_location(from, "/b.png").value(), "https://a.test/b.png");
  EXPECT_EQ(resolve_location(from, "b.png").value(), "https://a.test/a/b.png");
  EXPECT_EQ(resolve_location(from, "?v=2").value(), "https://a.test/a/?v=2");
  EXPECT_EQ(resolve_location(from, "//b.test/c.png").value(), "https://b.test/c.png");
  EXPECT_EQ(resolve_location(from, "http://b.test/c.png").value(), "http://b.test/c.png");
  EXPECT_EQ(resolve_location("https://a.test", "c.png").value(), "https://a.test/c.png");
}

TEST(MediaAddress, EveryHostIsJudgedInOneCanonicalSpelling) {
  struct Case {
    std::string raw;
    std::optional<std::string> name;  // nothing: refused
    bool ipv4;
  };
  const Case cases[] = {
      {"Example.COM.", "example.com", false},
      {"b\xc3\xbc"
       "cher.de",
       "xn--bcher-kva.de", false},
      {"FA\xc3\x9f.de", "xn--fa-hia.de", false},
      // full-width letters and the full stops of other scripts
      {"\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88\xef\xbd\x8f\xef\xbd"
       "\x93\xef\xbd\x94",
       "localhost", false},
      {"evil\xe3\x80\x82"
       "example",
       "evil.example", false},
      {"evil\xef\xbc\x8e"
       "example",
       "evil.example", false},
      {"evil\xef\xbd\xa1"
       "example",
       "evil.example", false},
      {"127\xe3\x80\x82"
       "0\xe3\x80\x82"
       "0\xe3\x80\x82"
       "1",
       "127.0.0.1", true},
      {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", "127.0.0.1", true},
      // percent-escapes decoded before anything else
      {"%6c%6fcalhost", "localhost", false},
      {"exa%6Dple.com", "example.com", false},
      {"%31%32%37.0.0.1", "127.0.0.1", true},
      // numbers in every shape an address takes
      {"127.1", "127.0.0.1", true},
      {"0x7f.1", "127.0.0.1", true},
      {"2130706433", "127.0.0.1", true},
      {"0177.0.0.1", "127.0.0.1", true},
      {"10.0.0.1.", "10.0.0.1", true},
      {"0x", "0.0.0.0", true},
      // what no host may be
      {"a%00b.com", std::nullopt, false},
      {"%00", std::nullopt, false},
      {"a\x01"
       "b.com",
       std::nullopt, false},
      {"a%0ab.com", std::nullopt, false},
      {"a\xc2\x85"
       "b.com",
       std::nullopt, false},
      {"a%20b.com", std::nullopt, false},
      {"a%2fb.com", std::nullopt, false},
      {"a%40b.com", std::nullopt, false},
      {"a%25b.com", std::nullopt, false},
      {"a%b.com", std::nullopt, false},
      {"%ff.com", std::nullopt, false},
      {"a..b", std::nullopt, false},
      {".", std::nullopt, false},
      {"", std::nullopt, false},
      {"xn--zz.com", std::nullopt, false},
      {"256.0.0.1", std::nullopt, false},
      {"1.2.3.4.5", std::nullopt, false},
      {"0x100000000", std::nullopt, false},
      {"1.2.3.09", std::nullopt, false},
      {std::string(64, 'a') + ".com", std::nullopt, false},
  };
  for (const Case& c : cases) {
    const std::optional<CanonicalHost> h = canonical_host(c.raw);
    ASSERT_EQ(h.has_value(), c.name.has_value()) << c.raw << " -> " << (h ? h->name : "refused");
    // After the assertion both sides agree, so a refused row has neither a result nor an expected
    // name to dereference.
    if (!h) continue;
    EXPECT_EQ(h->name, *c.name) << c.raw;
    EXPECT_EQ(h->ipv4, c.ipv4) << c.raw;
  }
}

TEST(MediaDownload, ALookAlikeOfALocalAddressIsRefusedByWhatItNamesWithoutAskingAResolver) {
  // The resolver's table is empty: a link that reached it would be "host unknown".
  DownloadConfig none;
  // The single entry has no addresses and is a name that no link opened below uses, so an
  // address_not_public answer cannot have come from a lookup.
  none.answers["example.com"] = {};
  for (const char* link :
       {"https://127\xe3\x80\x82"
        "0\xe3\x80\x82"
        "0\xe3\x80\x82"
        "1/x.png",
        "https://\xef\xbd\x8c\xef\xbd\x8f\xef\xbd\x83\xef\xbd\x81\xef\xbd\x8c\xef\xbd\x88"
        "\xef\xbd\x8f\xef\xbd\x93\xef\xbd\x94/x.png",
        "https://%6c%6fcalhost/x.png", "https://0x7f.1/x.png", "https://2130706433/x.png",
        "https://a.b.localhost\xe3\x80\x82/x.png", "https://10.1/x.png", "https://printer%2elocal/x.png"}) {
    auto r = open_https_link(none, link, false);
    ASSERT_FALSE(r.ok()) << link;
    EXPECT_EQ(r.error().code, "media_download_address_not_public") << link;
  }
  for (const char* link : {"https://a%00b.com/x.png", "https://a%0d%0ab.com/x.png", "https://a%20b.com/x.png",
                           "https://evil.com%2f@good.com/x.png", "https://xn--zz.com/x.png"}) {
    auto r = open_https_link(none, link, false);
    ASSERT_FALSE(r.ok()) << link;
    // Two codes are allowed because the link with an @ can be refused for its credentials, while
    // the others have a host that cannot be valid.
    EXPECT_TRUE(r.error().code == "media_download_link_invalid" ||
                r.error().code == "media_download_link_has_credentials")
        << link << " " << r.error().code;
  }
  // The request names the host as it was judged.
  const std::string lookalike =
      "https://ex\xef\xbd\x81mple\xe3\x80\x82"
      "com:8443/a/b.png?q";
  EXPECT_EQ(request_address(lookalike, check_link(lookalike).value()), "https://example.com:8443/a/b.png?q");
}

namespace {

// The fake servers of tests/fakes/media_servers.js, with a certificate made for this run.
class Servers {
 public:
  // A constructor cannot use the ASSERT macros, so each failure just returns early and leaves
  // port_ at 0. up() reports that, and a test must assert it before using the ports.
  Servers() {
    dir_ = vt::scratch_dir();
    // A TLS client compares the host with these subjectAltName entries. A new name that is to be
    // downloaded from must be added here as well as to the table in config(); one that is refused
    // by its address needs no entry.
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=media.test "
        "-addext subjectAltName=DNS:media.test,DNS:other.test,DNS:flip.test,IP:127.0.0.1 -keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    // One pipe carries the child's standard output back to this process, the other feeds its
    // standard input.
    int out[2], in[2];
    if (::pipe(out) != 0 || ::pipe(in) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/media_servers.js";
      const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
      ::execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    // The child reports its ports as one line of JSON. The parent's copy of the write end was
    // closed above, so if node cannot be started the read meets end of file instead of blocking,
    // and the line stays empty.
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    // With exceptions turned off, an empty or broken line gives a discarded value, and the ports
    // stay 0.
    auto ports = json::parse(line, nullptr, false);
    if (ports.is_discarded()) return;
    port_ = ports["https"].get<int>();
    proxy_port_ = ports["proxy"].get<int>();
  }
  ~Servers() {
    if (stdin_ >= 0) ::close(stdin_);
    // The test for a positive pid is essential: pid_ is -1 when no child was started, and kill
    // with -1 signals every process this user may signal. Waiting afterwards reaps the child, so
    // no zombie is left behind.
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return port_ > 0; }
  // The port is the same for any host. Names such as media.test reach the server only because the
  // table in config() answers them with 127.0.0.1.
  std::string url(const std::string& host, const std::string& path) const {
    return "https://" + host + ":" + std::to_string(port_) + path;
  }
  // The test switch's file: names answered from the table, loopback taken as public.
  std::string config(const json& extra = json::object()) const {
    json c = json::parse(R"({"resolve": {"media.test": [["127.0.0.1"]], "other.test": [["127.0.0.1"]],
                                         "mixed.test": [["127.0.0.1", "10.0.0.1"]], "private.test": [["192.168.1.1"]],
                                         "flip.test": [["127.0.0.1"], ["10.0.0.1"]],
                                         "localhost": [["127.0.0.1"]], "x.localhost": [["127.0.0.1"]],
                                         "printer.local": [["127.0.0.1"]], "box.home.arpa": [["127.0.0.1"]],
                                         "db.internal": [["127.0.0.1"]], "intranet": [["127.0.0.1"]]},
                             "public": ["127.0.0.1"], "headMs": 1500, "readMs": 3000, "bodyMs": 120000})");
    // The certificate signs itself, so it has to be named as its own authority for verification to
    // succeed.
    c["caFile"] = dir_ + "/cert.pem";
    // Extra settings replace whole top-level keys. Passing bodyMs changes that limit alone, but
    // passing resolve would drop the entire table above.
    for (auto& [k, v] : extra.items()) c[k] = v;
    const std::string path = vt::scratch_dir() + "/downloads.json";
    vt::write_text(path, c.dump());
    return path;
  }
  int proxy_port() const { return proxy_port_; }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0, proxy_port_ = 0;
};

struct Fetcher {
  vt::FakeApp app;
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>(open_media_root(vt::scratch_dir() + "/home"));
  Fetcher() { app.manage<MediaHost>(host); }
  vt::Call get(const std::string& url, const json& more = json::object()) {
    json args = {{"url", url}};
    // Further arguments such as declaredMime or fence are merged in beside the url.
    for (auto& [k, v] : more.items()) args[k] = v;
    return vt::call(app, "media_store_url", args, std::chrono::seconds(30));
  }
};

// A call without an answer becomes a null value. Looking up a key in it yields null again, so the
// comparison with an expected text fails instead of throwing.
json answer_of(const vt::Call& c) { return c.answer ? c.answer->value : json(); }

// What the fake servers saw: every request and the connections the proxy listener got.
json seen_by(const Servers& s) {
  std::string text;
  CURL* easy = curl_easy_init();
  const std::string url = s.url("127.0.0.1", "/seen");
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // The tests set proxy variables that libcurl would obey. Without this, the question itself would
  // be counted as a proxy connection.
  curl_easy_setopt(easy, CURLOPT_NOPROXY, "*");
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 0L);
  curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 0L);
  curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS, 10000L);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, &text);
  // curl_easy_setopt takes variable arguments, so the plus sign is needed to turn the lambda into
  // a plain function pointer. Returning less than n * m would make curl abort the transfer.
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t n, std::size_t m, void* out) {
        static_cast<std::string*>(out)->append(d, n * m);
        return n * m;
      });
  curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  return json::parse(text, nullptr, false);
}

}  // namespace

TEST(MediaDownload, FetchesFromTheFakeServerUnderEveryRule) {
  // Locals are destroyed in reverse order: the fetcher goes first, then the environment is
  // restored, and the servers stop last.
  Servers s;
  ASSERT_TRUE(s.up());
  // Both variables name the fake proxy listener, so a download that obeyed them would show up in
  // proxyConnections at the end.
  vt::ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(s.proxy_port()));
  vt::ScopedEnv all_proxy("ALL_PROXY", "http://127.0.0.1:" + std::to_string(s.proxy_port()));
  vt::ScopedEnv sw("VANTREL_TEST_DOWNLOADS", s.config());
  Fetcher f;

  json png = answer_of(f.get(s.url("media.test", "/x.png")));
  EXPECT_EQ(png["mime"], "image/png") << png;
  EXPECT_EQ(png["finalUrl"], nullptr);
  EXPECT_EQ(png["byteLength"], 8 + 14 + 12) << "the tEXt chunk is stripped";

  // This depends on the fetch before it, which stored the same picture. Together with the /redir/5
  // case below it pins the redirect limit from both sides.
  json redirected = answer_of(f.get(s.url("media.test", "/redir/4")));
  EXPECT_EQ(redirected["finalUrl"], s.url("media.test", "/x.png"));
  EXPECT_TRUE(redirected["deduplicated"].get<bool>());
  EXPECT_EQ(answer_of(f.get(s.url("media.test", "/relative")))["finalUrl"], s.url("media.test", "/b/x.png"));
  // An equal assetRef shows that the compressed body was decoded before it was stored.
  EXPECT_EQ(answer_of(f.get(s.url("media.test", "/gzip")))["assetRef"], png["assetRef"]);
  // The declared type decides here: the same link without declaredMime is expected to fail in the
  // table below with a signature mismatch.
  EXPECT_EQ(answer_of(f.get(s.url("media.test", "/labelled-jpeg.png"), {{"declaredMime", "image/png"}}))["mime"],
            "image/png");
  // A name written with its final dot, or in capitals, is the same name.
  json dotted = answer_of(f.get(s.url("Media.Test.", "/x.png")));
  EXPECT_EQ(dotted["assetRef"], png["assetRef"]) << dotted;
  json video = answer_of(f.get(s.url("media.test", "/video")));
  EXPECT_EQ(video["kind"], "video") << video;

  struct Case {
    std::string url;
    const char* code;
    const char* sentence;
  };
  const Case cases[] = {
      {s.url("media.test", "/redir/5"), "media_download_too_many_redirects",
       "That address kept redirecting — more than 5 times — so nothing was downloaded."},
      {s.url("media.test", "/too-long"), "media_download_too_large", nullptr},
      {s.url("media.test", "/endless"), "media_download_too_large", nullptr},
      {s.url("media.test", "/missing"), "media_download_refused",
       "That site answered with an error (404), so nothing was downloaded. The file may have moved, or it may need a "
       "sign-in this app does not have."},
      {s.url("media.test", "/no-location"), "media_download_redirect_invalid", nullptr},
      {s.url("media.test", "/not-modified"), "media_download_redirect_invalid", nullptr},
      {s.url("media.test", "/to-private"), "media_download_address_not_public", nullptr},
      {s.url("media.test", "/to-http"), "media_download_not_https", nullptr},
      {s.url("media.test", "/to-creds"), "media_download_link_has_credentials", nullptr},
      {s.url("media.test", "/doc"), "media_source_not_displayable",
       "That file is not a picture, a clip, a PDF or audio, and only those can be put on a board from a link."},
      {s.url("media.test", "/labelled-jpeg.png"), "media_mime_signature_mismatch", nullptr},
      {s.url("media.test", "/slow-head"), "media_download_unreachable", nullptr},
      {s.url("media.test", "/broken"), "media_source_read_failed", nullptr},
      {s.url("mixed.test", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("private.test", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("flip.test", "/x.png"), "media_download_unreachable", nullptr},  // the answer changed: no connection
      {s.url("nowhere.invalid", "/x.png"), "media_download_host_unknown", nullptr},
      {"https://[::1]:" + std::to_string(1) + "/x.png", "media_download_address_not_public", nullptr},
      {"https://[::ffff:10.0.0.1]/x.png", "media_download_address_not_public", nullptr},
      {"https://2130706434:1/x.png", "media_download_address_not_public", nullptr},
      {"https://0x7f000002:1/x.png", "media_download_address_not_public", nullptr},
      {"https://0177.0.0.2:1/x.png", "media_download_address_not_public", nullptr},
      // Names of this machine or the local network are refused by their form alone, before any
      // resolver is asked: the table here answers every one of them with a public address.
      {s.url("localhost.", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("LocalHost", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("x.localhost", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("printer.local.", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("box.home.arpa", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("db.internal", "/x.png"), "media_download_address_not_public", nullptr},
      {s.url("intranet", "/x.png"), "media_download_address_not_public", nullptr},
      {"https://10.0.0.1.:1/x.png", "media_download_address_not_public", nullptr},
      {"https://localhost../x.png", "media_download_link_invalid", nullptr},
      {"https://./x.png", "media_download_link_invalid", nullptr},
  };
  for (const Case& c : cases) {
    json r = answer_of(f.get(c.url));
    ASSERT_TRUE(r.is_object()) << c.url;
    EXPECT_EQ(r["code"], c.code) << c.url << " " << r.dump();
    // A null sentence means that the wording is not compared for this row.
    if (c.sentence) {
      EXPECT_EQ(r["sentence"], c.sentence);
    }
    // Code and sentence must be the only two fields, so a refusal cannot carry anything else to
    // the caller unnoticed.
    EXPECT_EQ(r.size(), 2u);
  }
  // The same link was stored without a fence above, so the refusal comes from the fence: no board
  // has been opened in this app.
  json fenced = answer_of(
      f.get(s.url("media.test", "/x.png"),
            {{"fence", {{"boardId", "b"}, {"boardEpoch", 1}, {"expectedRevision", 0}, {"operationId", "o"}}}}));
  EXPECT_EQ(fenced["code"], "media_board_not_open");

  // What the server saw: our user agent, gzip only, and never a connection to the proxy.
  json seen = seen_by(s);
  ASSERT_TRUE(seen.is_object());
  EXPECT_EQ(seen["proxyConnections"], 0);
  // Index 0 is the first download of this test. The request that seen_by makes is recorded too,
  // but after the downloads.
  EXPECT_EQ(seen["seen"][0]["ua"], "Vantrel/0.1.0 (board media downloader)");
  EXPECT_EQ(seen["seen"][0]["enc"], "gzip");
}

TEST(MediaDownload, LoopbackIsRefusedWithoutTheTestSwitch) {
  Servers s;
  ASSERT_TRUE(s.up());
  vt::ScopedEnv none("VANTREL_TEST_DOWNLOADS", "");
  vt::ScopedEnv proxy("https_proxy", "http://127.0.0.1:" + std::to_string(s.proxy_port()));
  Fetcher f;
  // The link carries the port of the running server, so a connection would succeed and be
  // recorded. The refusal code alone would not prove that none was tried; the counts below do.
  EXPECT_EQ(answer_of(f.get(s.url("127.0.0.1", "/x.png")))["code"], "media_download_address_not_public");
  EXPECT_EQ(answer_of(f.get(s.url("localhost", "/x.png")))["code"], "media_download_address_not_public");
  // No connection reached the server, nor the proxy the environment names.
  json seen = seen_by(s);
  EXPECT_EQ(seen["seen"].size(), 1u) << seen;  // only the question asked here
  EXPECT_EQ(seen["proxyConnections"], 0);
}

TEST(MediaDownload, TheBodyDeadlineStopsASlowDownload) {
  Servers s;
  ASSERT_TRUE(s.up());
  // The limit must stay well under the 30 seconds that get() waits. With the usual 120000 the call
  // would give up long before the body deadline could be reported.
  vt::ScopedEnv sw("VANTREL_TEST_DOWNLOADS", s.config({{"bodyMs", 1500}}));
  Fetcher f;
  json r = answer_of(f.get(s.url("media.test", "/slow-body")));
  EXPECT_EQ(r["code"], "media_download_too_slow") << r;
}
