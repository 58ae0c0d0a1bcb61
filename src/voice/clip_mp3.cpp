#include "voice/clip_mp3.h"

#include <lame/lame.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>

#include "common/text.h"
#include "media/media_store.h"
#include "platform/files.h"

namespace vantrel {

namespace fs = platform;

namespace {

std::string env_text(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The value of XDG_DOWNLOAD_DIR in user-dirs.dirs: a quoted absolute path or one that begins
// with "$HOME/". A value equal to the home folder means the user turned the folder off.
std::optional<std::string> xdg_download_dir(const std::string& home) {
  std::string config = env_text("XDG_CONFIG_HOME");
  if (config.empty() || config[0] != '/') {
    if (home.empty()) return std::nullopt;
    config = fs::join_path(home, ".config");
  }
  auto text = fs::files().read_file(fs::join_path(config, "user-dirs.dirs"), 65536);
  if (!text.ok()) return std::nullopt;
  std::string_view rest = text.value();
  while (!rest.empty()) {
    const std::size_t nl = rest.find('\n');
    std::string_view line = text::trim(rest.substr(0, nl));
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    static constexpr std::string_view kKey = "XDG_DOWNLOAD_DIR=";
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string_view v = line.substr(kKey.size());
    if (v.size() < 2 || v.front() != '"' || v.back() != '"') return std::nullopt;
    v = v.substr(1, v.size() - 2);
    std::string path;
    if (v.substr(0, 5) == "$HOME") {
      if (home.empty()) return std::nullopt;
      path = home + std::string(v.substr(5));
    } else {
      path = std::string(v);
    }
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    if (path.empty() || path[0] != '/' || path == home) return std::nullopt;
    return path;
  }
  return std::nullopt;
}

struct LameCloser {
  void operator()(lame_global_flags* g) const { lame_close(g); }
};

}  // namespace

std::optional<std::string> downloads_folder() {
  std::string home = env_text("HOME");
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  if (!home.empty() && home[0] != '/') home.clear();
  if (std::optional<std::string> xdg = xdg_download_dir(home)) return xdg;
  if (home.empty()) return std::nullopt;
  return fs::join_path(home, "Downloads");
}

std::string clean_export_name(const std::optional<std::string>& name) {
  const std::string source = name ? *name : std::string("voice note");
  std::string stem;
  bool dashed = false;
  for (std::size_t at = 0; at < source.size() && stem.size() < 60;) {
    const text::Decoded d = text::decode_one(std::string_view(source).substr(at));
    at += d.len;
    const std::int32_t c = d.cp;
    const bool kept =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' || c == '_';
    if (kept) {
      stem += static_cast<char>(c);
      dashed = false;
    } else if (!dashed) {
      stem += '-';
      dashed = true;
    }
  }
  const auto trimmed = [](char c) { return c == ' ' || c == '-' || c == '.'; };
  std::size_t b = 0, e = stem.size();
  while (b < e && trimmed(stem[b])) ++b;
  while (e > b && trimmed(stem[e - 1])) --e;
  stem = stem.substr(b, e - b);
  return stem.empty() ? std::string("voice note") : stem;
}

std::uint32_t nearest_mpeg_rate(std::uint32_t rate) {
  std::uint32_t best = kMpegRates[0];
  std::uint64_t best_gap = UINT64_MAX;
  for (std::uint32_t r : kMpegRates) {
    const std::uint64_t gap = r > rate ? r - rate : rate - r;
    if (gap < best_gap) {
      best = r;
      best_gap = gap;
    }
  }
  return best;
}

int mp3_bit_rate(std::uint32_t mpeg_rate) { return mpeg_rate <= 12000 ? 64 : 128; }

std::vector<float> resample_linear(const std::vector<float>& s, std::uint16_t c, std::uint32_t from, std::uint32_t to) {
  std::vector<float> out;
  if (c == 0 || from == 0) return out;
  const std::uint64_t frames = s.size() / c;
  if (frames == 0) return out;
  const std::uint64_t p = std::max<std::uint64_t>(1, static_cast<std::uint64_t>(to) * frames / from);
  const double step = static_cast<double>(frames) / static_cast<double>(p);
  out.resize(p * c);
  for (std::uint64_t k = 0; k < p; ++k) {
    const double pos = static_cast<double>(k) * step;
    const std::uint64_t i = std::min<std::uint64_t>(static_cast<std::uint64_t>(pos), frames - 1);
    const std::uint64_t j = std::min<std::uint64_t>(i + 1, frames - 1);
    const float f = static_cast<float>(pos - static_cast<double>(i));
    for (std::uint16_t ch = 0; ch < c; ++ch) {
      const float a = s[i * c + ch], b = s[j * c + ch];
      out[k * c + ch] = a + (b - a) * f;
    }
  }
  return out;
}

bool looks_like_mp3(std::string_view b) {
  if (b.substr(0, 3) == "ID3") return true;
  if (b.size() < 2 || static_cast<unsigned char>(b[0]) != 0xFF) return false;
  const unsigned char s = static_cast<unsigned char>(b[1]);
  return (s & 0xE6) == 0xE2 && (s & 0x18) != 0x08;
}

Result<std::string, std::string> encode_clip_mp3(const ClipWav& wav) {
  if (wav.samples.empty() || wav.channels == 0) return err(std::string("there is no audio in that clip to export"));
  const std::uint32_t target = nearest_mpeg_rate(wav.sample_rate);
  const int out_channels = wav.channels < 2 ? 1 : 2;
  std::vector<float> resampled;
  const std::vector<float>* src = &wav.samples;
  if (target != wav.sample_rate) {
    resampled = resample_linear(wav.samples, wav.channels, wav.sample_rate, target);
    src = &resampled;
  }
  const std::size_t frames = src->size() / wav.channels;
  if (frames == 0) return err(std::string("there is no audio in that clip to export"));
  std::unique_ptr<lame_global_flags, LameCloser> g(lame_init());
  if (!g) return err(std::string("the clip could not be encoded as mp3: the encoder could not start"));
  lame_set_in_samplerate(g.get(), static_cast<int>(target));
  lame_set_out_samplerate(g.get(), static_cast<int>(target));
  lame_set_num_channels(g.get(), out_channels);
  lame_set_mode(g.get(), out_channels == 1 ? MONO : STEREO);
  lame_set_VBR(g.get(), vbr_off);
  lame_set_brate(g.get(), mp3_bit_rate(target));
  // The tag frame tells decoders the encoder's delay and padding, so a decoded file keeps the
  // clip's own length.
  lame_set_bWriteVbrTag(g.get(), 1);
  if (lame_init_params(g.get()) < 0)
    return err(std::string("the clip could not be encoded as mp3: the encoder refused its settings"));

  // Blocks keep the per-channel copies small; the output grows by what each block yields.
  constexpr std::size_t kBlock = 1152 * 32;
  std::vector<float> left(kBlock), right(kBlock);
  std::vector<unsigned char> buf(kBlock * 5 / 4 + 7200);
  std::string out;
  out.reserve(static_cast<std::size_t>(frames / static_cast<double>(target) * mp3_bit_rate(target) * 125) + 8192);
  for (std::size_t at = 0; at < frames; at += kBlock) {
    const std::size_t n = std::min(kBlock, frames - at);
    for (std::size_t k = 0; k < n; ++k) {
      const float* frame = src->data() + (at + k) * wav.channels;
      left[k] = frame[0];
      right[k] = out_channels == 2 ? frame[1] : frame[0];
    }
    const int got = lame_encode_buffer_ieee_float(g.get(), left.data(), right.data(), static_cast<int>(n), buf.data(),
                                                  static_cast<int>(buf.size()));
    if (got < 0) return err("the clip could not be encoded as mp3: encoder error " + std::to_string(got));
    out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(got));
  }
  const int tail = lame_encode_flush(g.get(), buf.data(), static_cast<int>(buf.size()));
  if (tail < 0) return err("the clip could not be encoded as mp3: encoder error " + std::to_string(tail));
  out.append(reinterpret_cast<const char*>(buf.data()), static_cast<std::size_t>(tail));
  // The tag goes over the blank first frame the encoder left for it.
  const std::size_t tag = lame_get_lametag_frame(g.get(), buf.data(), buf.size());
  if (tag > 0 && tag <= out.size()) out.replace(0, tag, reinterpret_cast<const char*>(buf.data()), tag);
  if (!looks_like_mp3(out))
    return err(std::string("the encoder produced something that is not an mp3, so nothing was written"));
  return out;
}

Result<std::string, std::string> write_new_export(const std::string& folder, const std::string& stem,
                                                  std::string_view bytes) {
  fs::Files& f = fs::files();
  const auto candidate = [&](int n) {
    if (n == 1) return fs::join_path(folder, stem + ".mp3");
    return fs::join_path(folder, stem + " (" + std::to_string(n) + ").mp3");
  };
  const int pid = static_cast<int>(::getpid());
  const auto free_names = [&](const std::function<Result<bool, std::string>(const std::string&)>& take)
      -> Result<std::string, std::string> {
    for (int n = 1; n <= 1000; ++n) {
      if (n == 1000 && pid <= 999) break;  // that name was tried among the numbers
      const std::string path = candidate(n == 1000 ? pid : n);
      auto taken = take(path);
      if (!taken.ok()) return err(taken.error());
      if (taken.value()) return path;
    }
    return err(
        std::string("Every name for that mp3 is already taken in the Downloads folder, so nothing was written."));
  };

  // The bytes are written whole into a file with no name, then named: an app killed meanwhile
  // leaves no half mp3 under a name the person would open.
  auto unnamed = f.create_unnamed(folder);
  if (unnamed.ok()) {
    const fs::FileHandle h = unnamed.value();
    // Shared as the user's other new files are: the file is meant to leave the app.
    f.set_user_file_mode(h);
    auto wrote = f.write_all(h, bytes.data(), bytes.size());
    if (wrote.ok()) wrote = f.sync(h);
    if (!wrote.ok()) {
      f.close(h);
      return err("The mp3 could not be written: " + wrote.error().text);
    }
    auto named = free_names([&](const std::string& path) -> Result<bool, std::string> {
      auto linked = f.name_unnamed(h, path);
      if (linked.ok()) return true;
      if (linked.error().code == EEXIST) return false;
      return err("The mp3 could not be written: " + linked.error().text);
    });
    f.close(h);
    if (named.ok()) f.sync_dir(folder);
    return named;
  }
  const int why = unnamed.error().code;
  if (why != EOPNOTSUPP && why != EISDIR && why != EINVAL)
    return err("The mp3 could not be written: " + unnamed.error().text);

  // A volume without unnamed files: the new name is made first and removed if the write fails.
  auto written = free_names([&](const std::string& path) -> Result<bool, std::string> {
    auto made = f.create_new(path);
    if (!made.ok()) {
      if (made.error().code == EEXIST) return false;
      return err("The mp3 could not be written: " + made.error().text);
    }
    const fs::FileHandle h = made.value();
    f.set_user_file_mode(h);
    auto wrote = f.write_all(h, bytes.data(), bytes.size());
    if (wrote.ok()) wrote = f.sync(h);
    f.close(h);
    if (!wrote.ok()) {
      f.remove(path);
      return err("The mp3 could not be written: " + wrote.error().text);
    }
    return true;
  });
  if (written.ok()) f.sync_dir(folder);
  return written;
}

Result<ClipExport, std::string> export_clip_mp3(const MediaHost* host, std::string_view asset_ref,
                                                const std::optional<std::string>& name, const std::string& downloads) {
  if (!host) return err(std::string(media_text::kHostNotReady));
  auto read = read_asset_bytes(*host, asset_ref);
  if (!read.ok()) return err(read.error().sentence);
  const std::string mime = text::ascii_lower(read->mime);
  ClipExport out;
  std::string encoded;
  std::string_view bytes;
  if (mime == "audio/mpeg") {
    bytes = read->bytes;
  } else if (mime == "audio/wav") {
    auto wav = parse_wav(read->bytes);
    if (!wav.ok()) return err(wav.error());
    // The stored bytes are not needed past this point; the encoder's copies are.
    std::string().swap(read->bytes);
    auto mp3 = encode_clip_mp3(wav.value());
    if (!mp3.ok()) return err(mp3.error());
    encoded = std::move(mp3.value());
    bytes = encoded;
    out.transcoded = true;
  } else {
    return err("That clip is " + mime +
               ", and this build encodes mp3 from its own recordings and copies mp3s. Nothing was written.");
  }
  if (auto made = fs::make_dirs(downloads); !made.ok())
    return err("The Downloads folder could not be opened: " + made.error().text);
  auto written = write_new_export(downloads, clean_export_name(name), bytes);
  if (!written.ok()) return err(written.error());
  out.path = text::lossy_utf8(written.value());
  out.byte_length = bytes.size();
  return out;
}

}  // namespace vantrel
