#pragma once
// Helpers of the dictation tests: a fixture language of small files with their digests, the
// fake model host over loopback HTTPS, and an audio backend that plays bursts and pauses.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>

#include "platform/atomic.h"
#include "platform/audio.h"
#include "test_support.h"
#include "voice/dictation_catalog.h"
#include "voice/dictation_models.h"

namespace vt {

// Waits until `done` holds or the time is up; answers whether it held.
template <class F>
bool wait_until(F done, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return done();
}

// Four small files standing in for a language's encoder, decoder, joiner and tokens.
struct FixtureFiles {
  std::string dir;
  std::vector<std::pair<std::string, std::string>> files;  // name, bytes
  explicit FixtureFiles(unsigned seed = 7) {
    dir = scratch_dir();
    const char* names[] = {"encoder-test.onnx", "decoder-test.onnx", "joiner-test.onnx", "tokens.txt"};
    const std::size_t sizes[] = {96000, 48000, 24000, 300};
    unsigned x = seed;
    for (int k = 0; k < 4; ++k) {
      std::string bytes(sizes[k], '\0');
      for (char& c : bytes) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 16);
      write_text(dir + "/" + names[k], bytes);
      files.emplace_back(names[k], bytes);
    }
  }
  // The catalogue's first row (English) published with these files under `prefix`.
  vantrel::DictationLanguage language(const std::string& prefix) const {
    vantrel::DictationLanguage l = vantrel::dictation_catalogue().front();
    l.address_prefix = prefix;
    for (int k = 0; k < 4; ++k)
      l.files[k] = {files[k].first, vantrel::sha256_hex(files[k].second), files[k].second.size(), k};
    l.total_bytes = 0;
    for (const auto& f : l.files) l.total_bytes += f.size;
    return l;
  }
  // The same as the test switch's catalogue file.
  std::string catalogue_file(const std::string& prefix) const {
    json rows = json::array();
    json l{{"id", vantrel::dictation_catalogue().front().id}, {"addressPrefix", prefix}, {"files", json::array()}};
    for (const auto& [name, bytes] : files)
      l["files"].push_back({{"name", name}, {"size", bytes.size()}, {"sha256", vantrel::sha256_hex(bytes)}});
    rows.push_back(l);
    const std::string path = scratch_dir() + "/voice-data.json";
    write_text(path, json{{"languages", rows}}.dump());
    return path;
  }
  // Installs the files as the language's folder under `models`.
  void install(const std::string& models, const std::string& folder) const {
    std::filesystem::create_directories(models + "/" + folder);
    for (const auto& [name, bytes] : files) write_text(models + "/" + folder + "/" + name, bytes);
  }
};

// The fake model host of tests/fakes/model_server.js with a certificate made for this run.
class ModelServer {
 public:
  explicit ModelServer(const std::string& folder) {
    dir_ = scratch_dir();
    const std::string cmd =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 "
        "-addext subjectAltName=IP:127.0.0.1 -keyout " +
        dir_ + "/key.pem -out " + dir_ + "/cert.pem >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return;
    int out[2], in[2];
    // Close-on-exec, so no other child holds the server's input open after this test ends.
    if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(in, O_CLOEXEC) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::dup2(in[0], 0);
      const std::string script = std::string(VANTREL_SOURCE_DIR) + "/tests/fakes/model_server.js";
      const std::string key = dir_ + "/key.pem", cert = dir_ + "/cert.pem";
      ::execlp("node", "node", script.c_str(), key.c_str(), cert.c_str(), folder.c_str(), static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(out[1]);
    ::close(in[0]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    auto ports = json::parse(line, nullptr, false);
    if (ports.is_discarded()) return;
    port_ = ports["https"].get<int>();
    proxy_port_ = ports["proxy"].get<int>();
  }
  ~ModelServer() {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  bool up() const { return port_ > 0; }
  std::string prefix(const std::string& how) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + how + "/";
  }
  int proxy_port() const { return proxy_port_; }
  // How many requests the server has had for paths under "/how/", asked of its "/seen" route.
  std::size_t requests_for(const std::string& how) const {
    const std::string cmd = "node -e \"require('https').get({host: '127.0.0.1', port: " + std::to_string(port_) +
                            ", path: '/seen', ca: require('fs').readFileSync('" + dir_ +
                            "/cert.pem')}, (r) => r.pipe(process.stdout))\"";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
      char buf[4096];
      for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
      ::pclose(p);
    }
    const json seen = json::parse(out, nullptr, false);
    std::size_t count = 0;
    if (seen.is_object() && seen["seen"].is_array())
      for (const json& r : seen["seen"]) count += r["path"].get<std::string>().rfind("/" + how + "/", 0) == 0;
    return count;
  }
  // The download test switch's file: the run's certificate, loopback taken as public.
  std::string downloads_file() const {
    json c{{"public", {"127.0.0.1"}}, {"caFile", dir_ + "/cert.pem"}, {"readMs", 5000}};
    const std::string path = scratch_dir() + "/downloads.json";
    write_text(path, c.dump());
    return path;
  }

 private:
  std::string dir_;
  pid_t pid_ = -1;
  int stdin_ = -1;
  int port_ = 0, proxy_port_ = 0;
};

// An audio backend of tests: named devices with the configuration they fix, capture streams that
// play bursts of a tone and pauses at four times real speed, and errors on request.
class FakeAudio final : public vantrel::platform::AudioBackend {
 public:
  struct Device {
    std::string name;
    vantrel::platform::AudioConfig config{1, 16000, vantrel::platform::SampleFormat::F32};
    int burst_ms = 800, pause_ms = 1500, bursts = 2;
    int error_after_ms = -1;  // a stream error this far into the stream
  };
  std::vector<Device> devices_list;
  std::optional<std::string> default_name;
  std::atomic<int> streams_open{0};

  std::optional<std::string> default_device(vantrel::platform::AudioDirection) override { return default_name; }
  vantrel::Result<std::vector<std::optional<std::string>>, std::string> devices(
      vantrel::platform::AudioDirection) override {
    std::vector<std::optional<std::string>> out;
    for (const Device& d : devices_list) out.push_back(d.name);
    return out;
  }
  vantrel::Result<vantrel::platform::DeviceRanges, std::string> ranges(const std::string& name,
                                                                       vantrel::platform::AudioDirection) override {
    const Device* d = find(name);
    if (!d) return vantrel::err(std::string("no such device"));
    return vantrel::platform::DeviceRanges{
        d->config.sample_rate, d->config.sample_rate, d->config.channels, d->config.channels, {d->config.format}};
  }
  vantrel::Result<std::unique_ptr<vantrel::platform::AudioStream>, std::string> open_input(
      const std::string& name, const vantrel::platform::AudioConfig& config, vantrel::platform::SamplesFn data,
      vantrel::platform::StreamErrorFn error) override {
    const Device* d = find(name);
    if (!d) return vantrel::err(std::string("no such device"));
    return std::unique_ptr<vantrel::platform::AudioStream>(
        std::make_unique<Stream>(*this, *d, config, std::move(data), std::move(error)));
  }
  vantrel::Result<std::unique_ptr<vantrel::platform::AudioStream>, std::string> open_output(
      const std::string&, const vantrel::platform::AudioConfig&, vantrel::platform::FillFn,
      vantrel::platform::StreamErrorFn) override {
    return vantrel::err(std::string("no speakers here"));
  }

 private:
  const Device* find(const std::string& name) const {
    for (const Device& d : devices_list)
      if (d.name == name) return &d;
    return nullptr;
  }

  class Stream final : public vantrel::platform::AudioStream {
   public:
    Stream(FakeAudio& owner, Device d, vantrel::platform::AudioConfig c, vantrel::platform::SamplesFn data,
           vantrel::platform::StreamErrorFn error)
        : owner_(owner), d_(std::move(d)), c_(c), data_(std::move(data)), error_(std::move(error)) {
      ++owner_.streams_open;
    }
    ~Stream() override {
      stop_ = true;
      if (t_.joinable()) t_.join();
      --owner_.streams_open;
    }
    vantrel::Result<vantrel::Unit, std::string> start() override {
      t_ = std::thread([this] { run(); });
      return vantrel::Unit{};
    }

   private:
    void run() {
      // 50 ms pieces, so the bounded capture queue holds a second of audio between the worker's
      // turns on a busy machine.
      const std::size_t frames = c_.sample_rate / 20;
      int ms = 0;
      const int cycle = d_.burst_ms + d_.pause_ms;
      std::size_t n = 0;
      while (!stop_) {
        if (d_.error_after_ms >= 0 && ms >= d_.error_after_ms) {
          error_("the device was unplugged");
          return;
        }
        const bool loud = ms < cycle * d_.bursts && ms % cycle < d_.burst_ms;
        std::vector<float> f(frames * c_.channels);
        for (std::size_t i = 0; i < frames; ++i, ++n)
          for (std::uint16_t ch = 0; ch < c_.channels; ++ch)
            f[i * c_.channels + ch] = loud ? 0.2f * static_cast<float>(std::sin(0.05 * static_cast<double>(n))) : 0.0f;
        deliver(f);
        ms += 50;
        std::this_thread::sleep_for(std::chrono::microseconds(12500));
      }
    }
    void deliver(const std::vector<float>& f) {
      using vantrel::platform::SampleFormat;
      if (c_.format == SampleFormat::F32) return data_(f.data(), f.size());
      std::vector<std::int16_t> i16(f.size());
      std::vector<std::uint16_t> u16(f.size());
      for (std::size_t i = 0; i < f.size(); ++i) {
        i16[i] = static_cast<std::int16_t>(f[i] * 32767);
        u16[i] = static_cast<std::uint16_t>(static_cast<int>(f[i] * 32767) + 32768);
      }
      if (c_.format == SampleFormat::I16) return data_(i16.data(), i16.size());
      data_(u16.data(), u16.size());
    }
    FakeAudio& owner_;
    Device d_;
    vantrel::platform::AudioConfig c_;
    vantrel::platform::SamplesFn data_;
    vantrel::platform::StreamErrorFn error_;
    std::atomic<bool> stop_{false};
    std::thread t_;
  };
};

// A scratch voice root with the fixture language as the catalogue's first row.
struct VoiceHome {
  std::string base = scratch_dir();
  ScopedEnv lad{"LOCALAPPDATA", base};
  FixtureFiles fixture;
  std::string models = base + "/com.orlemokestu.vantrel/models";
  vantrel::DictationLanguage lang;
  explicit VoiceHome(const std::string& prefix = "https://127.0.0.1:1/ok/") {
    lang = fixture.language(prefix);
    std::vector<vantrel::DictationLanguage> rows = {lang};
    for (std::size_t i = 1; i < 7; ++i) rows.push_back(vantrel::dictation_catalogue()[i]);
    vantrel::set_dictation_catalogue_for_tests(rows);
    vantrel::forget_verified_model(vantrel::dictation_catalogue().front());
  }
  ~VoiceHome() {
    vantrel::forget_verified_model(vantrel::dictation_catalogue().front());
    vantrel::set_dictation_catalogue_for_tests({});
  }
  const vantrel::DictationLanguage& l() const { return vantrel::dictation_catalogue().front(); }
  std::string folder() const { return models + "/" + lang.folder; }
  void install() const { fixture.install(models, lang.folder); }
};

}  // namespace vt
