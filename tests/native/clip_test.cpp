// Voice notes: the WAV the recorder writes and the reader that reads it back, the MP3 export
// (checked by decoding every file with Debian's lame), transcription through the fake
// recogniser, and recording from ALSA's file device and from a fast fake microphone.
#include "voice/clip.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <future>
#include <limits>
#include <set>
#include <thread>

#include "dictation_fixture.h"
#include "media/media.h"
#include "media/media_import.h"
#include "storage_fixtures.h"
#include "voice/clip_mp3.h"
#include "voice/clip_wav.h"
#include "voice/dictation.h"
#include "voice/microphone.h"

using namespace vantrel;
namespace au = vantrel::platform;

namespace {

// WAV numbers are stored low byte first: 0x1234 becomes 34 12.
std::string le16(std::uint16_t v) { return std::string{static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }
// Same order over four bytes: 44100 is 0xAC44 and becomes 44 AC 00 00.
std::string le32(std::uint32_t v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}
// The size field counts the body without its padding. "abc" is written with size 3 but takes four
// bytes, because chunks start at even offsets.
std::string chunk(const std::string& id, const std::string& body) {
  std::string c = id + le32(static_cast<std::uint32_t>(body.size())) + body;
  if (body.size() % 2) c += '\0';
  return c;
}
// Builds the 16 bytes of a plain fmt chunk, with the byte rate and the frame size worked out from
// the other fields. Stereo 32-bit at 22050 Hz gives 176400 bytes a second and 8 bytes a frame.
std::string fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  return le16(tag) + le16(channels) + le32(rate) + le32(rate * channels * bits / 8) +
         le16(static_cast<std::uint16_t>(channels * bits / 8)) + le16(bits);
}
// The RIFF size covers the four letters WAVE and the chunks, but not the eight bytes before them.
std::string riff(const std::string& chunks) {
  return "RIFF" + le32(static_cast<std::uint32_t>(4 + chunks.size())) + "WAVE" + chunks;
}
std::string i16s(std::initializer_list<std::int16_t> v) {
  std::string s;
  for (std::int16_t x : v) s += le16(static_cast<std::uint16_t>(x));
  return s;
}

// Gives back a marker text when there is no answer, another kind of answer or a refusal that is
// not plain text, so the comparison fails with something readable.
std::string refusal_of(const vt::Call& c) {
  if (!c.answer || c.answer->kind != Answer::Kind::Refusal || !c.answer->value.is_string()) return "<no refusal>";
  return c.answer->value.get<std::string>();
}
// On failure the marker carries the refusal's sentence, so a test that expected a value shows why
// it got none. A command that answers with nothing yields JSON null, which differs from this
// marker.
json value_of(const vt::Call& c) {
  if (!c.answer || c.answer->kind != Answer::Kind::Value) return "<no value: " + refusal_of(c) + ">";
  return c.answer->value;
}

// The phase moves 0.05 radians a sample, so one wave takes about 126 samples, whatever rate the
// clip is later said to have.
std::vector<float> tone(std::size_t n, float amplitude = 0.3f) {
  std::vector<float> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = amplitude * static_cast<float>(std::sin(0.05 * static_cast<double>(i)));
  return v;
}

// Runs Debian's lame to decode an MP3 into a WAV; the WAV's reading, or its failure.
Result<ClipWav, std::string> lame_decode(const std::string& mp3_path) {
  const std::string out = vt::scratch_dir() + "/decoded.wav";
  const std::string cmd = "lame --quiet --decode '" + mp3_path + "' '" + out + "' 2>&1";
  // The exit status decides; a file that lame rejects becomes an error here and is not parsed.
  if (std::system(cmd.c_str()) != 0) return err(std::string("lame could not decode ") + mp3_path);
  return parse_wav(vt::read_text(out));
}

// The MPEG header fields of the first audio frame after the tag frame.
struct FrameHead {
  // -1 lies outside every field's range, so an unset field cannot pass for a real one.
  int version_bits = -1, bitrate_index = -1, rate_index = -1, mode = -1;
};
// Skips the first frame by computing its length, because the tag frame may use another bit rate
// than the audio after it. The string must hold at least two frames.
FrameHead second_frame(const std::string& mp3) {
  // The first frame is the encoder's tag frame; its length comes from its own header.
  static const int kRates1[] = {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320};
  static const int kRates2[] = {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160};
  // Rows follow the two version bits: 0 is MPEG-2.5, 1 is reserved, 2 is MPEG-2 and 3 is MPEG-1.
  // Columns follow the rate index.
  static const int kHz[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
  auto head = [&](std::size_t at) {
    FrameHead h;
    const auto* b = reinterpret_cast<const unsigned char*>(mp3.data() + at);
    h.version_bits = (b[1] >> 3) & 3;
    h.bitrate_index = b[2] >> 4;
    h.rate_index = (b[2] >> 2) & 3;
    h.mode = b[3] >> 6;
    return h;
  };
  FrameHead first = head(0);
  const bool v1 = first.version_bits == 3;
  const int kbps = v1 ? kRates1[first.bitrate_index] : kRates2[first.bitrate_index];
  const int hz = kHz[first.version_bits][first.rate_index];
  const int padding = (static_cast<unsigned char>(mp3[2]) >> 1) & 1;
  // Layer III frame length in bytes, rounded down, plus the padding byte. At 128 kbit/s and 44100
  // Hz that is 144 * 128000 / 44100 = 417; at 64 kbit/s and 12000 Hz it is 72 * 64000 / 12000 =
  // 384.
  const std::size_t length = static_cast<std::size_t>((v1 ? 144 : 72) * kbps * 1000 / hz + padding);
  return head(length);
}

}  // namespace

TEST(ClipWav, TheRecorderWritesTheLayoutAndEachSampleAsTheRoundingSays) {
  const float inf = std::numeric_limits<float>::infinity();
  // Samples are held to -1 to 1, scaled by 32767 and rounded with halves going away from zero: 0.5
  // gives 16383.5 and becomes 16384. NaN and both infinities become silence, not full scale.
  struct Case {
    float in;
    std::int16_t out;
  } cases[] = {{1.0f, 32767}, {-1.0f, -32767},    {0.5f, 16384}, {-0.5f, -16384}, {2.0f, 32767},    {-7.0f, -32767},
               {0.0f, 0},     {std::nanf(""), 0}, {inf, 0},      {-inf, 0},       {1.0f / 32767, 1}};
  std::vector<float> samples;
  for (const Case& c : cases) {
    EXPECT_EQ(clip_sample_i16(c.in), c.out) << c.in;
    samples.push_back(c.in);
  }
  const std::string wav = write_clip_wav(samples, 44100);
  // The 44-byte header spelled out for 11 samples: the data size is 22 and the RIFF size 36 + 22 =
  // 58. One 16-bit channel at 44100 Hz makes 88200 bytes a second.
  std::string expected = "RIFF" + le32(36 + 2 * samples.size()) + "WAVEfmt " + le32(16) + le16(1) + le16(1) +
                         le32(44100) + le32(88200) + le16(2) + le16(16) + "data" + le32(2 * samples.size());
  for (const Case& c : cases) expected += le16(static_cast<std::uint16_t>(c.out));
  EXPECT_EQ(wav, expected);
  auto back = parse_wav(wav);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->sample_rate, 44100u);
  EXPECT_EQ(back->channels, 1);
  ASSERT_EQ(back->samples.size(), samples.size());
  // Writing scales by 32767 but reading divides by 32768, so a sample of 1.0 comes back just below
  // 1.
  for (std::size_t i = 0; i < samples.size(); ++i) EXPECT_EQ(back->samples[i], cases[i].out / 32768.0f);
  // An empty clip is still a valid file, made of the header alone.
  EXPECT_EQ(write_clip_wav({}, 8000).size(), 44u);
}

TEST(ClipWav, TheReaderTakesPlainPcmAndFloatAndRefusesTheRestInItsOwnWords) {
  const std::string pcm16 = chunk("fmt ", fmt_body(1, 1, 8000, 16));
  // An extensible fmt chunk of 40 bytes: the 16 plain ones, the extension's size 22, the valid
  // bits, the channel mask and a sub-format. The sub-format's first two bytes, 3, say the samples
  // are floats.
  std::string ext = fmt_body(0xFFFE, 1, 16000, 32) + le16(22) + le16(32) + le32(4) + le16(3) + std::string(14, '\x01');
  // -2.5 lies outside the normal range on purpose: floats are read as stored, without clamping.
  float f32[2] = {0.25f, -2.5f};
  std::string floats(reinterpret_cast<const char*>(f32), 8);
  struct Case {
    // An empty refusal marks a file that must be read. The RIFF size is not relied on, since one
    // accepted case gives 0 and another leaves its data chunk out of it. Chunks may come in any
    // order, and the last data chunk is the one used.
    std::string name, bytes, refusal;
    // 8-bit samples are unsigned around 128, so 0x00 is -1 and 0xff is 127/128. 24-bit ones are
    // signed and low byte first, so 00 00 40 is 0.5. Bytes that do not fill a sample are dropped:
    // a data chunk that claims 100 bytes but has 3 gives one 16-bit sample.
    std::vector<float> samples;
    std::uint32_t rate = 0;
    std::uint16_t channels = 0;
  } cases[] = {
      {"too short", "RIFF1234WAV", "that file is not a WAV, so it could not be read as audio"},
      {"not RIFF", "RIFX" + le32(4) + "WAVE", "that file is not a WAV, so it could not be read as audio"},
      {"header alone", "RIFF" + le32(4) + "WAVE", "that WAV has no audio in it"},
      {"no data chunk", riff(pcm16), "that WAV has no audio in it"},
      {"no fmt chunk", riff(chunk("data", i16s({1}))), "that WAV does not say what shape its audio is"},
      {"no channels", riff(chunk("fmt ", fmt_body(1, 0, 8000, 16)) + chunk("data", i16s({1}))),
       "that WAV does not say what shape its audio is"},
      {"32-bit integer", riff(chunk("fmt ", fmt_body(1, 1, 8000, 32)) + chunk("data", le32(7))),
       "that WAV is 32-bit format 1, which this build does not read"},
      {"64-bit float", riff(chunk("fmt ", fmt_body(3, 1, 8000, 64)) + chunk("data", le32(7))),
       "that WAV is 64-bit format 3, which this build does not read"},
      {"data before fmt", riff(chunk("data", i16s({16384, -32768})) + pcm16), "", {0.5f, -1.0f}, 8000, 1},
      {"second data wins",
       riff(pcm16 + chunk("data", i16s({1})) + chunk("data", i16s({-16384}))),
       "",
       {-0.5f},
       8000,
       1},
      {"other chunk skipped, odd padding",
       riff(pcm16 + chunk("LIST", "abc") + chunk("data", i16s({8192}))),
       "",
       {0.25f},
       8000,
       1},
      {"data cut off by the file", riff(pcm16) + "data" + le32(100) + i16s({16384}) + "\x01", "", {0.5f}, 8000, 1},
      {"empty data", riff(pcm16 + chunk("data", "")), "", {}, 8000, 1},
      {"8-bit",
       riff(chunk("fmt ", fmt_body(1, 1, 8000, 8)) + chunk("data", std::string("\x00\x80\xff", 3))),
       "",
       {-1.0f, 0.0f, 127.0f / 128},
       8000,
       1},
      {"24-bit",
       riff(chunk("fmt ", fmt_body(1, 1, 48000, 24)) + chunk("data", std::string("\x00\x00\x80\x00\x00\x40\x01", 7))),
       "",
       {-1.0f, 0.5f},
       48000,
       1},
      {"float as stored",
       riff(chunk("fmt ", fmt_body(3, 2, 22050, 32)) + chunk("data", floats)),
       "",
       {0.25f, -2.5f},
       22050,
       2},
      {"extensible float", riff(chunk("fmt ", ext) + chunk("data", floats)), "", {0.25f, -2.5f}, 16000, 1},
      {"extensible cut before its sub-format reads as PCM",
       "RIFF" + le32(0) + "WAVE" + chunk("data", i16s({16384})) + "fmt " + le32(40) + fmt_body(0xFFFE, 1, 8000, 16),
       "",
       {0.5f},
       8000,
       1},
  };
  for (const Case& c : cases) {
    auto r = parse_wav(c.bytes);
    if (!c.refusal.empty()) {
      EXPECT_FALSE(r.ok()) << c.name;
      // The error may only be read when there is one, so a file wrongly accepted is reported above
      // and skipped here.
      if (!r.ok()) {
        EXPECT_EQ(r.error(), c.refusal) << c.name;
      }
      continue;
    }
    ASSERT_TRUE(r.ok()) << c.name << ": " << r.error();
    EXPECT_EQ(r->samples, c.samples) << c.name;
    EXPECT_EQ(r->sample_rate, c.rate) << c.name;
    EXPECT_EQ(r->channels, c.channels) << c.name;
  }
}

TEST(ClipWav, MonoIsTheMeanOfEachFrameAndAShortLastFrameItsOwnMean) {
  EXPECT_EQ(wav_to_mono({{0.5f, -0.25f}, 8000, 1}), (std::vector<float>{0.5f, -0.25f}));
  // Two full frames average to 0.375 and 1.5. The last has only one sample and is divided by one,
  // not by two, so it keeps its level.
  EXPECT_EQ(wav_to_mono({{0.5f, 0.25f, 1.0f, 2.0f, -0.75f}, 8000, 2}), (std::vector<float>{0.375f, 1.5f, -0.75f}));
  // The leftover 1.0 stays 1.0; dividing by all three channels would have made it a third as loud.
  EXPECT_EQ(wav_to_mono({{3.0f, 0.0f, 0.0f, 1.0f}, 8000, 3}), (std::vector<float>{1.0f, 1.0f}));
}

TEST(ClipMp3, NamesRatesAndTheFrameSync) {
  // Letters, digits, spaces and underscores stay, and a run of anything else becomes one dash, as
  // in "a.b..c". Dashes and spaces at the ends go, the length stops at 60, and a name with nothing
  // left falls back to "voice note".
  struct Name {
    std::optional<std::string> in;
    std::string out;
  } names[] = {{"Team sync: notes/ideas…", "Team sync- notes-ideas"},
               {"Réunion", "R-union"},
               {"--hello--", "hello"},
               {"   ...", "voice note"},
               {std::nullopt, "voice note"},
               {std::string(200, 'a'), std::string(60, 'a')},
               {"a.b..c", "a-b-c"},
               {"under_score 7", "under_score 7"}};
  for (const Name& n : names) EXPECT_EQ(clean_export_name(n.in), n.out) << n.in.value_or("<null>");
  // A rate exactly halfway goes to the lower neighbour: 14000 lies 2000 from both 12000 and 16000
  // and becomes 12000. Rates beyond either end take the nearest end, so 1 becomes 8000 and 96000
  // becomes 48000.
  const std::pair<std::uint32_t, std::uint32_t> rates[] = {{14000, 12000}, {19025, 16000}, {46050, 44100},
                                                           {96000, 48000}, {44100, 44100}, {1, 8000},
                                                           {7999, 8000},   {11512, 11025}};
  for (auto [in, out] : rates) EXPECT_EQ(nearest_mpeg_rate(in), out) << in;
  EXPECT_EQ(mp3_bit_rate(12000), 64);
  EXPECT_EQ(mp3_bit_rate(8000), 64);
  EXPECT_EQ(mp3_bit_rate(16000), 128);
  // Either an ID3 tag or a frame sync is accepted, and the sync must name a real MPEG version and
  // Layer III. 0xEB carries the reserved version and 0xFD names Layer II, so both are refused, as
  // is a single byte.
  const std::pair<std::string, bool> heads[] = {{"ID3\x04", true},  {"\xFF\xFB", true},  {"\xFF\xF3", true},
                                                {"\xFF\xE3", true}, {"\xFF\xEB", false}, {"\xFF\xFD", false},
                                                {"\xFF", false},    {"", false},         {"\xFE\xFB", false}};
  for (const auto& [bytes, ok] : heads) EXPECT_EQ(looks_like_mp3(bytes), ok) << bytes.size();
  // 4 frames to 2: every second frame; the last frame is read with itself.
  EXPECT_EQ(resample_linear({0, 10, 1, 11, 2, 12, 3, 13}, 2, 4, 2), (std::vector<float>{0, 10, 2, 12}));
  // Three frames at 3 Hz become four at 4 Hz, read at positions 0, 0.75, 1.5 and 2.25. The last
  // lies past the final frame, so that frame's value is used unchanged.
  EXPECT_EQ(resample_linear({0, 1, 2}, 1, 3, 4), (std::vector<float>{0, 0.75f, 1.5f, 2}));
  // One frame at a sixth of the rate would round down to none; at least one is kept.
  EXPECT_EQ(resample_linear({5}, 1, 48000, 8000), (std::vector<float>{5}));
}

// Every encoded file decodes with lame to at least the clip's length and at most three frames
// more, at the MPEG rate nearest the clip's, mono or stereo as the clip, at the bit rate its
// MPEG version allows.
TEST(ClipMp3, EncodedClipsDecodeToTheirLengthAtTheNearestRate) {
  struct Case {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t frames;
    std::uint32_t mpeg_rate;
    // Raw header fields of the frame after the tag frame: mode 3 is mono and mode 0 plain stereo.
    // The same index names different bit rates by version, so 128 kbit/s is 9 in MPEG-1 and 12 in
    // MPEG-2.
    int version_bits, bitrate_index, mode;
  } cases[] = {
      {44100, 1, 44100, 44100, 3, 9, 3},   // MPEG-1, 128 kbit/s, mono
      {14000, 1, 14000, 12000, 0, 8, 3},   // MPEG-2.5, 64 kbit/s
      {22050, 2, 11025, 22050, 2, 12, 0},  // MPEG-2, 128 kbit/s, plain stereo
      {96000, 3, 9600, 48000, 3, 9, 0},    // three channels: the first two kept
      {8000, 1, 100, 8000, 0, 8, 3},       // shorter than one frame
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rate);
    ClipWav wav{tone(c.frames * c.channels), c.rate, c.channels};
    auto mp3 = encode_clip_mp3(wav);
    ASSERT_TRUE(mp3.ok()) << mp3.error();
    const FrameHead h = second_frame(mp3.value());
    EXPECT_EQ(h.version_bits, c.version_bits);
    EXPECT_EQ(h.bitrate_index, c.bitrate_index);
    EXPECT_EQ(h.mode, c.mode);
    const std::string path = vt::scratch_dir() + "/clip.mp3";
    vt::write_text(path, mp3.value());
    auto decoded = lame_decode(path);
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_EQ(decoded->sample_rate, c.mpeg_rate);
    EXPECT_EQ(decoded->channels, c.channels == 1 ? 1 : 2);
    // The clip's length at the new rate, rounded down: 9600 frames at 96000 Hz become 4800 at
    // 48000 Hz.
    const std::size_t want =
        std::max<std::size_t>(1, static_cast<std::size_t>(std::uint64_t{c.mpeg_rate} * c.frames / c.rate));
    const std::size_t got = decoded->samples.size() / decoded->channels;
    // A Layer III frame holds 1152 samples per channel in MPEG-1, whose rates start at 32000 Hz,
    // and 576 in the lower versions. The encoder's delay and padding add whole frames, which is
    // why extra length is allowed.
    const std::size_t frame = c.mpeg_rate >= 32000 ? 1152 : 576;
    EXPECT_GE(got, want);
    EXPECT_LE(got, want + 3 * frame);
  }
  EXPECT_EQ(encode_clip_mp3({{}, 44100, 1}).error(), "there is no audio in that clip to export");
}

namespace {

// A media store and a Downloads folder of the test's own.
struct ExportHome {
  std::string home = vt::scratch_dir();
  // Uses home, so it must be declared after it; members are set up in the order they are written.
  vt::ScopedEnv home_env{"HOME", home};
  // Keeps a configuration folder of the machine running the tests from sending the exports
  // elsewhere.
  vt::ScopedEnv config_env{"XDG_CONFIG_HOME", std::nullopt};
  vt::FakeApp app;
  std::shared_ptr<MediaHost> host = std::make_shared<MediaHost>(open_media_root(vt::scratch_dir()));
  // The commands find the media store through the app, so it has to be registered before any call.
  ExportHome() { app.manage<MediaHost>(host); }
  // A failed import gives back its sentence in place of a reference. Used as a reference it is
  // refused, and the text shows the cause.
  std::string store(const std::string& bytes, const std::string& mime) {
    auto s = import_media_bytes(*host, bytes, mime, std::nullopt);
    return s.ok() ? s->core.asset_ref : "<not stored: " + s.error().sentence + ">";
  }
  std::string downloads() const { return home + "/Downloads"; }
  // Lists every entry, so a leftover temporary file would show up as well. A folder not yet
  // created counts as empty.
  std::set<std::string> files() const {
    std::set<std::string> out;
    if (std::filesystem::exists(downloads()))
      for (const auto& e : std::filesystem::directory_iterator(downloads())) out.insert(e.path().filename().string());
    return out;
  }
};

}  // namespace

TEST(ClipMp3, ExportsGoToDownloadsUnderFreeNamesAndNeverOverAFile) {
  ExportHome h;
  const std::string ref = h.store(write_clip_wav(tone(44100), 44100), "audio/wav");
  json first = value_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}, {"name", nullptr}}));
  EXPECT_EQ(first["path"], h.downloads() + "/voice note.mp3");
  EXPECT_EQ(first["transcoded"], true);
  // The keys are compared in order, and the order is not alphabetical, so the answer has to keep
  // the one in which its fields were added.
  EXPECT_EQ(std::vector<std::string>({"path", "byteLength", "transcoded"}), [&] {
    std::vector<std::string> k;
    for (auto& [key, v] : first.items()) k.push_back(key);
    return k;
  }());
  // Leaving the name out works like passing null, and the taken name makes the export count on
  // from 2.
  json second = value_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}}));
  EXPECT_EQ(second["path"], h.downloads() + "/voice note (2).mp3");
  for (const json& j : {first, second}) {
    const std::string bytes = vt::read_text(j["path"].get<std::string>());
    EXPECT_EQ(j["byteLength"], bytes.size());
    auto decoded = lame_decode(j["path"].get<std::string>());
    ASSERT_TRUE(decoded.ok()) << decoded.error();
    EXPECT_GE(decoded->samples.size(), 44100u);
  }
  EXPECT_EQ(value_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}, {"name", "Réunion"}}))["path"],
            h.downloads() + "/R-union.mp3");

  // A stored MP3 is copied as it is.
  const std::string mp3 = vt::read_text(first["path"].get<std::string>());
  const std::string mp3_ref = h.store(mp3, "audio/mpeg");
  json copied = value_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", mp3_ref}, {"name", "copy"}}));
  EXPECT_EQ(copied["transcoded"], false);
  EXPECT_EQ(vt::read_text(copied["path"].get<std::string>()), mp3);

  // Ten at once: ten files, none written over another.
  std::vector<std::future<vt::Call>> calls;
  for (int i = 0; i < 10; ++i)
    calls.push_back(std::async(std::launch::async, [&] {
      return vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}, {"name", "burst"}}, std::chrono::seconds(60));
    }));
  std::set<std::string> paths;
  // A set drops duplicates, so ten entries mean that no two calls were given the same path.
  for (auto& f : calls) paths.insert(value_of(f.get())["path"].get<std::string>());
  EXPECT_EQ(paths.size(), 10u);
  for (const std::string& p : paths) EXPECT_TRUE(looks_like_mp3(vt::read_text(p))) << p;
}

TEST(ClipMp3, RefusalsLeaveTheDownloadsFolderAsItWas) {
  ExportHome h;
  // Both parts are built with explicit lengths because they contain zero bytes, at which a plain C
  // string would end.
  const std::string png =
      h.store(std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0\x1f\x15\xc4\x89", 33) +
                  std::string("\0\0\0\0IEND\xae\x42\x60\x82", 12),
              "image/png");
  // A WAV without samples can be stored; it is the export that refuses it.
  const std::string empty = h.store(write_clip_wav({}, 44100), "audio/wav");
  struct Case {
    json args;
    std::string refusal;
  } cases[] = {
      {{{"assetRef", png}},
       "That clip is image/png, and this build encodes mp3 from its own recordings and copies mp3s. Nothing was "
       "written."},
      {{{"assetRef", empty}}, "there is no audio in that clip to export"},
      {{{"assetRef", "sha256:" + std::string(64, 'a')}}, media_text::kUnavailable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(refusal_of(vt::call(h.app, "clip_export_mp3", c.args)), c.refusal) << c.args.dump();
  EXPECT_TRUE(h.files().empty());

  // A write that fails leaves no file under the name it took.
  const std::string ref = h.store(write_clip_wav(tone(8000), 8000), "audio/wav");
  {
    storage_test::RecordingFiles seam;
    // Only writes below Downloads fail with a full disk. The seam lasts until the end of this
    // block, so later writes are real again.
    seam.fail_if = [&h](const storage_test::Call& c, std::size_t) -> std::optional<int> {
      return c.op == storage_test::Op::WriteAll && c.path.starts_with(h.downloads()) ? std::optional<int>(ENOSPC)
                                                                                     : std::nullopt;
    };
    EXPECT_EQ(refusal_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}})),
              "The mp3 could not be written: " + au::fs_error(ENOSPC).text);
  }
  EXPECT_TRUE(h.files().empty());

  // An app that dies after the bytes are written but before they are whole on disk leaves no
  // mp3 under any name, not even a short one.
  std::filesystem::create_directories(h.downloads());
  const pid_t child = ::fork();
  if (child == 0) {
    storage_test::RecordingFiles seam;
    seam.fail_if = [](const storage_test::Call& c, std::size_t) -> std::optional<int> {
      // Ends the process at the first sync, when the bytes are written but not yet flushed, and
      // without any destructor running.
      if (c.op == storage_test::Op::Sync) ::_exit(9);
      return std::nullopt;
    };
    (void)write_new_export(h.downloads(), "cut", std::string(1 << 20, 'x'));
    ::_exit(0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  // 9 proves the export reached a sync. A 0 would mean it finished without one, and the empty
  // folder checked next would then say nothing about this case.
  EXPECT_EQ(WEXITSTATUS(status), 9);
  EXPECT_TRUE(h.files().empty());
  // The interrupted attempt has not used up the name, so the same one is given out without a
  // number.
  ASSERT_EQ(write_new_export(h.downloads(), "cut", "whole").value(), h.downloads() + "/cut.mp3");
  EXPECT_EQ(vt::read_text(h.downloads() + "/cut.mp3"), "whole");
  std::filesystem::remove(h.downloads() + "/cut.mp3");

  // Every name taken, the process's own too: nothing is written over any of them.
  std::filesystem::create_directories(h.downloads());
  vt::write_text(h.downloads() + "/full.mp3", "mine");
  // Together with the plain name this takes 999 names, since numbering starts at 2.
  for (int n = 2; n <= 999; ++n) vt::write_text(h.downloads() + "/full (" + std::to_string(n) + ").mp3", "mine");
  vt::write_text(h.downloads() + "/full (" + std::to_string(::getpid()) + ").mp3", "mine");
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_export_mp3", {{"assetRef", ref}, {"name", "full"}})),
            "Every name for that mp3 is already taken in the Downloads folder, so nothing was written.");
  for (const std::string& f : h.files()) EXPECT_EQ(vt::read_text(h.downloads() + "/" + f), "mine") << f;
  // A process number from 2 to 999 repeats a name already written, so only a higher one adds a
  // file.
  EXPECT_EQ(h.files().size(), 999u + (::getpid() > 999 ? 1 : 0));
}

TEST(ClipMp3, TheDownloadsFolderIsTheXdgOneElseTheHomeOnes) {
  const std::string home = vt::scratch_dir();
  vt::ScopedEnv home_env{"HOME", home};
  vt::ScopedEnv config_env{"XDG_CONFIG_HOME", home + "/cfg"};
  // Neither the configuration folder nor its file exists yet, so this is the plain fallback.
  EXPECT_EQ(downloads_folder(), home + "/Downloads");
  std::filesystem::create_directories(home + "/cfg");
  // $HOME is expanded, comments and other keys are passed over, and a trailing slash is dropped. A
  // download folder equal to the home folder, or a relative one, is ignored in favour of Downloads
  // in the home folder.
  struct Case {
    std::string line, folder;
  } cases[] = {{"XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"", home + "/Fetched"},
               {"# a comment\nXDG_DESKTOP_DIR=\"$HOME/Desk\"\nXDG_DOWNLOAD_DIR=\"/srv/dl/\"", "/srv/dl"},
               {"XDG_DOWNLOAD_DIR=\"$HOME\"", home + "/Downloads"},
               {"XDG_DOWNLOAD_DIR=relative", home + "/Downloads"}};
  for (const Case& c : cases) {
    vt::write_text(home + "/cfg/user-dirs.dirs", c.line + "\n");
    EXPECT_EQ(downloads_folder(), c.folder) << c.line;
  }
  vt::ScopedEnv no_home{"HOME", std::nullopt};
  vt::ScopedEnv no_config{"XDG_CONFIG_HOME", std::nullopt};
  EXPECT_EQ(downloads_folder(), std::nullopt);
  vt::FakeApp app;
  // This app has no media store and the reference is malformed, yet the missing folder is what
  // gets reported: it is checked before the clip is looked up.
  EXPECT_EQ(refusal_of(vt::call(app, "clip_export_mp3", {{"assetRef", "sha256:x"}})),
            "This machine has no Downloads folder to export into.");
}

// Transcription through the fake recogniser: a word for every 0.4 s of speech-level audio.
TEST(ClipTranscribe, StoredClipsAreHeardAndOtherKindsRefused) {
  ExportHome h;
  vt::VoiceHome voice;
  vt::ScopedEnv fake{"VANTREL_TEST_SPEECH", "fake"};
  std::vector<float> speech = tone(44100);
  // One second of tone and one of silence: at a word for each 0.4 s, the tone gives two words and
  // the silence none.
  speech.resize(44100 * 2, 0.0f);
  const std::string clip = h.store(write_clip_wav(speech, 44100), "audio/wav");
  auto say = [&](const std::string& ref) {
    return vt::call(h.app, "clip_transcribe", {{"assetRef", ref}}, std::chrono::seconds(30));
  };
  // The clip is fine here; the refusal comes from the speech model not being installed yet.
  EXPECT_EQ(refusal_of(say(clip)), dictation_unusable_sentence(voice.l(), kNotInstalled));
  voice.install();
  EXPECT_EQ(value_of(say(clip)), "Alpha bravo");
  // Transcriptions asked at once take their turns: never two models loaded side by side.
  {
    std::vector<float> long_speech = tone(44100);
    // Thirty seconds of audio keep each transcription busy longer, so the six calls overlap and a
    // second model would be noticed.
    long_speech.resize(44100 * 30, 0.0f);
    const std::string long_clip = h.store(write_clip_wav(long_speech, 44100), "audio/wav");
    (void)most_fake_recognizers_at_once();
    std::vector<std::future<vt::Call>> calls;
    for (int i = 0; i < 6; ++i) calls.push_back(std::async(std::launch::async, [&] { return say(long_clip); }));
    for (auto& c : calls) EXPECT_EQ(value_of(c.get()), "Alpha bravo");
    EXPECT_EQ(most_fake_recognizers_at_once(), 1);
  }
  // Stereo: mixed down first.
  std::vector<float> stereo;
  // Each sample goes to both channels, so the mix equals the tone itself. Two seconds at 16000 Hz
  // make five words; reading the pairs as mono would double the length and change the count.
  for (float s : tone(16000 * 2)) stereo.insert(stereo.end(), {s, s});
  const std::string wide =
      h.store(riff(chunk("fmt ", fmt_body(3, 2, 16000, 32)) +
                   chunk("data", std::string(reinterpret_cast<const char*>(stereo.data()), stereo.size() * 4))),
              "audio/wav");
  EXPECT_EQ(value_of(say(wide)), "Alpha bravo charlie delta echo");
  // Silence is an answer with empty text, not a refusal, unlike the clip without samples further
  // down.
  EXPECT_EQ(value_of(say(h.store(write_clip_wav(std::vector<float>(16000, 0.0f), 16000), "audio/wav"))), "");

  auto mp3 = encode_clip_mp3({tone(8000), 8000, 1});
  ASSERT_TRUE(mp3.ok());
  // One hertz below 8000, to pin the lower edge of the accepted range.
  const std::string slow = riff(chunk("fmt ", fmt_body(1, 1, 7999, 16)) + chunk("data", i16s({1000, 2000})));
  struct Case {
    std::string ref, refusal;
  } cases[] = {
      {h.store(mp3.value(), "audio/mpeg"),
       "That clip is audio/mpeg. This build transcribes the WAV audio it records itself; it carries no decoder for "
       "other formats, so nothing was written."},
      {h.store(riff(chunk("fmt ", fmt_body(1, 1, 8000, 32)) + chunk("data", le32(5))), "audio/wav"),
       "that WAV is 32-bit format 1, which this build does not read"},
      {h.store(riff(chunk("fmt ", fmt_body(1, 1, 8000, 16)) + chunk("data", "")), "audio/wav"),
       "That clip has no audio in it, so there was nothing to transcribe."},
      {h.store(slow, "audio/wav"), "That clip is 7999 Hz, which is outside the range this build reads."},
      {"sha256:" + std::string(64, 'b'), media_text::kUnavailable},
  };
  for (const Case& c : cases) EXPECT_EQ(refusal_of(say(c.ref)), c.refusal) << c.ref;

  // While another window changes the dictation files, transcription waits for nobody: refused.
  {
    // Holding the lock exclusively plays the part of the other window; it is released at the end
    // of the block.
    auto held = lock_dictation_package(voice.models, LockMode::Exclusive);
    ASSERT_TRUE(held.ok());
    EXPECT_EQ(refusal_of(say(clip)), "Another app window is changing the dictation model; retry when it finishes.");
  }
  dictation_flags().running.store(true);
  EXPECT_EQ(refusal_of(say(clip)),
            "Dictation is listening. Stop it first — transcribing a clip loads the same recognizer.");
  dictation_flags().running.store(false);
  // The same clip works again, so the refusals before it left no lock or flag behind.
  EXPECT_EQ(value_of(say(clip)), "Alpha bravo");

  // An app without a registered media store is refused before anything is loaded.
  vt::FakeApp bare;
  EXPECT_EQ(refusal_of(vt::call(bare, "clip_transcribe", {{"assetRef", clip}})), media_text::kHostNotReady);
}

namespace {

// A microphone of tests that hands out a 48 kHz stereo tone a second at a time as fast as it
// is taken, and whose stream can be held open at its close until the test lets it go.
class FastMicrophone final : public au::AudioBackend {
 public:
  // Counts streams from construction to the end of destruction, so zero means no thread can still
  // deliver samples.
  std::atomic<int> streams_open{0};
  std::atomic<bool> hold_close{false};

  std::optional<std::string> default_device(au::AudioDirection) override { return std::string("fast"); }
  Result<std::vector<std::optional<std::string>>, std::string> devices(au::AudioDirection) override {
    return std::vector<std::optional<std::string>>{std::string("fast")};
  }
  Result<au::DeviceRanges, std::string> ranges(const std::string&, au::AudioDirection) override {
    // Only one setting is offered, 48 kHz stereo floats, which fixes the rate the recordings below
    // are measured at.
    return au::DeviceRanges{48000, 48000, 2, 2, {au::SampleFormat::F32}};
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_input(const std::string&, const au::AudioConfig&,
                                                                   au::SamplesFn data, au::StreamErrorFn) override {
    // The stream keeps a reference to this microphone, so the microphone has to outlive it.
    return std::unique_ptr<au::AudioStream>(std::make_unique<Stream>(*this, std::move(data)));
  }
  Result<std::unique_ptr<au::AudioStream>, std::string> open_output(const std::string&, const au::AudioConfig&,
                                                                    au::FillFn, au::StreamErrorFn) override {
    return err(std::string("no speakers here"));
  }

 private:
  class Stream final : public au::AudioStream {
   public:
    Stream(FastMicrophone& owner, au::SamplesFn data) : owner_(owner), data_(std::move(data)) { ++owner_.streams_open; }
    // The thread is joined before the wait on hold_close, so a stream held open delivers nothing
    // more. The count drops last, once the close is really over.
    ~Stream() override {
      stop_ = true;
      if (t_.joinable()) t_.join();
      while (owner_.hold_close.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      --owner_.streams_open;
    }
    Result<Unit, std::string> start() override {
      t_ = std::thread([this] {
        std::vector<float> second(48000 * 2);
        // Both channels hold 0.25, so the mono mix is 0.25 too, which is the level the status must
        // report.
        for (std::size_t i = 0; i < 48000; ++i) second[2 * i] = second[2 * i + 1] = 0.25f;
        while (!stop_) {
          // Hands over a whole second of audio about every millisecond, so minutes of recording
          // pass in a moment.
          data_(second.data(), second.size());
          std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
      });
      return Unit{};
    }

   private:
    FastMicrophone& owner_;
    au::SamplesFn data_;
    std::atomic<bool> stop_{false};
    std::thread t_;
  };
};

json status_of(vt::FakeApp& app) { return value_of(vt::call(app, "clip_record_status")); }

// Nothing records and the recorder thread has given the microphone back.
bool recorder_idle() {
  // Waiting is needed because the recorder gives up the microphone on its own thread, some time
  // after a command has answered.
  return vt::wait_until([] { return microphone_owner() == MicOwner::None; });
}

// Declare it after the backend it points to: it is then destroyed first, and the setting no longer
// refers to an object that is gone.
struct ScopedAudio {
  explicit ScopedAudio(au::AudioBackend* b) { au::set_audio(b); }
  ~ScopedAudio() { au::set_audio(nullptr); }
};

}  // namespace

// Eight minutes at 48 kHz and no more: the buffer stops growing, the microphone closes, the
// page still sees a recording until it stops it, and the stop keeps exactly eight minutes.
TEST(ClipRecord, AFullBufferStopsGrowingAndTheStopKeepsEightMinutes) {
  ExportHome h;
  FastMicrophone mic;
  ScopedAudio audio(&mic);
  ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start", {{"deviceName", nullptr}})), nullptr);
  // 8 * 60 * 1000 ms is the full buffer; the microphone goes on delivering until its stream is
  // closed.
  ASSERT_TRUE(vt::wait_until([&] { return status_of(h.app)["elapsedMs"] == 480000; }, std::chrono::seconds(60)));
  ASSERT_TRUE(vt::wait_until([&] { return mic.streams_open.load() == 0; }));
  json s = status_of(h.app);
  EXPECT_EQ(
      s,
      json::parse(
          R"({"recording":true,"elapsedMs":480000,"level":0.25,"sampleRate":48000,"error":null,"deviceNote":null})"));
  json receipt = value_of(vt::call(h.app, "clip_record_stop", json::object(), std::chrono::seconds(60)));
  EXPECT_EQ(receipt["durationMs"], 480000);
  // 480 s at 48000 Hz are 23040000 mono samples of two bytes each, plus the 44-byte header.
  EXPECT_EQ(receipt["byteLength"], 44 + 2 * 23040000ull);
  EXPECT_EQ(receipt["mime"], "audio/wav");
  EXPECT_EQ(status_of(h.app)["recording"], false);
  EXPECT_TRUE(recorder_idle());
}

// A start while a stop waits for its last chunks is refused, and the stop keeps its clip whole.
TEST(ClipRecord, AStartDuringAStopIsRefusedAndTheStoppedClipStaysWhole) {
  ExportHome h;
  FastMicrophone mic;
  ScopedAudio audio(&mic);
  // Stretches the pause a stop makes for late chunks, leaving time to send other commands during
  // it. It is set back to 80 ms below, since the setting outlasts this test.
  set_clip_stop_settle_for_tests(std::chrono::milliseconds(1500));
  ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start")), nullptr);
  ASSERT_TRUE(vt::wait_until([&] { return status_of(h.app)["elapsedMs"].get<std::uint64_t>() >= 3000; }));
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_start")), "A voice note is already recording.");
  // Runs on a thread of its own because the call does not answer until the pause is over.
  auto stop = std::async(std::launch::async,
                         [&] { return vt::call(h.app, "clip_record_stop", json::object(), std::chrono::seconds(30)); });
  // The microphone is closed and free again while the stop still waits.
  ASSERT_TRUE(vt::wait_until([&] { return microphone_owner() == MicOwner::None; }));
  // The stream is closed, so this length no longer grows and must equal the receipt's duration.
  const std::uint64_t held = status_of(h.app)["elapsedMs"].get<std::uint64_t>();
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_start")), "The previous microphone stream is still shutting down");
  EXPECT_EQ(value_of(vt::call(h.app, "clip_record_cancel")), false);  // nothing of the stop's clip is thrown away
  json receipt = value_of(stop.get());
  set_clip_stop_settle_for_tests(std::chrono::milliseconds(80));
  // Equal lengths show that neither the refused start nor the cancel took samples from the clip
  // being stopped.
  EXPECT_EQ(receipt["durationMs"], held);
  EXPECT_EQ(status_of(h.app)["recording"], false);

  // A stream still closing holds the claim: a start then is refused the same way.
  mic.hold_close = true;
  ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start")), nullptr);
  ASSERT_TRUE(vt::wait_until([&] { return status_of(h.app)["elapsedMs"].get<std::uint64_t>() > 0; }));
  // True means a recording was thrown away; with nothing to throw away the answer is false, as
  // below.
  EXPECT_EQ(value_of(vt::call(h.app, "clip_record_cancel")), true);
  // The cancel has answered, but the stream's destructor is still waiting on hold_close, so the
  // microphone is not free yet.
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_start")), "The previous microphone stream is still shutting down");
  mic.hold_close = false;
  EXPECT_TRUE(recorder_idle());
  EXPECT_EQ(value_of(vt::call(h.app, "clip_record_cancel")), false);
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_stop")), "Nothing was recording, so there is no clip to keep.");
}

TEST(ClipRecord, FailuresAreToldOnceAndStoreNothing) {
  ExportHome h;
  vt::FakeAudio none;  // no microphone at all
  ScopedAudio audio(&none);
  // Starting succeeds even without a microphone. The device is opened afterwards, and a failure is
  // told through the status and the next stop.
  ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start")), nullptr);
  ASSERT_TRUE(recorder_idle());
  json s = status_of(h.app);
  EXPECT_EQ(s["recording"], false);
  EXPECT_EQ(s["error"], "No microphone was found, so nothing was recorded.");
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_stop")), "No microphone was found, so nothing was recorded.");
  // The stop before this one used up the error, so a second stop finds an ordinary idle recorder.
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_stop")), "Nothing was recording, so there is no clip to keep.");

  // A microphone in a format the recorder does not take; one that is unplugged mid-way.
  struct Case {
    vt::FakeAudio::Device device;
    std::string error;
  } cases[] = {
      {{"i32", {2, 48000, au::SampleFormat::I32}}, "Unsupported microphone sample format I32."},
      {{"unplugged", {1, 16000, au::SampleFormat::I16}, 800, 0, 1, 200},
       "The microphone stream stopped: the device was unplugged"},
  };
  for (const Case& c : cases) {
    vt::FakeAudio mics;
    mics.devices_list = {c.device};
    mics.default_name = c.device.name;
    au::set_audio(&mics);
    // A device name that does not exist falls back to the default microphone, and the note in the
    // status says which one was used.
    ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start", {{"deviceName", "elsewhere"}})), nullptr);
    ASSERT_TRUE(vt::wait_until([&] { return !status_of(h.app)["error"].is_null(); })) << c.error;
    // The recorder must be finished with this microphone before the loop destroys it.
    ASSERT_TRUE(recorder_idle());
    s = status_of(h.app);
    EXPECT_EQ(s["error"], c.error);
    EXPECT_EQ(s["recording"], false);
    EXPECT_EQ(s["deviceNote"], "The chosen microphone is not on this machine, so " + c.device.name +
                                   " recorded this. Pick another in Settings.");
    EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_stop")), c.error);
    // Points the setting away from the microphone that ends with this round of the loop.
    au::set_audio(&none);
  }

  // Dictation owns the microphone while it listens.
  dictation_flags().running.store(true);
  EXPECT_EQ(refusal_of(vt::call(h.app, "clip_record_start")),
            "Dictation is listening. Stop it before recording — the microphone has one owner at a time.");
  dictation_flags().running.store(false);
  EXPECT_EQ(status_of(h.app)["recording"], false);
}

// ALSA's file device as the microphone: a 48 kHz stereo tone read from a raw file, at the pace
// it was spoken. The stored clip is the tone mixed to mono, byte for byte.
TEST(ClipRecord, AToneFromAlsasFileDeviceIsStoredAsTheExpectedWav) {
  ExportHome h;
  const std::string dir = vt::scratch_dir();
  std::string raw;
  std::vector<float> mono;
  // Six seconds of sound, twice what is recorded, so the file does not run out before the stop.
  for (int i = 0; i < 48000 * 6; ++i) {
    // The two channels differ in pitch and loudness, so keeping just one of them would not match
    // the mixed result.
    const float l = 0.3f * static_cast<float>(std::sin(0.05 * i)), r = 0.1f * static_cast<float>(std::sin(0.01 * i));
    raw.append(reinterpret_cast<const char*>(&l), 4);
    raw.append(reinterpret_cast<const char*>(&r), 4);
    mono.push_back((l + r) / 2);
  }
  vt::write_text(dir + "/tone.raw", raw);
  // The file plugin replaces what the null device captures with the contents of the raw file. The
  // format line must match how the file was written: interleaved 32-bit floats, two channels,
  // 48000 Hz.
  vt::write_text(dir + "/asound.conf", R"(pcm.!default {
  type plug
  slave { pcm { type file slave.pcm { type null } file "/dev/null" infile ")" +
                                           dir +
                                           R"(/tone.raw" format "raw" } format FLOAT_LE rate 48000 channels 2 }
})");
  vt::ScopedEnv alsa{"ALSA_CONFIG_PATH", dir + "/asound.conf"};
  // Removes any test backend, so the recording goes through the real ALSA one.
  au::set_audio(nullptr);
  ASSERT_EQ(value_of(vt::call(h.app, "clip_record_start")), nullptr);
  ASSERT_TRUE(vt::wait_until([&] { return status_of(h.app)["elapsedMs"].get<std::uint64_t>() >= 2960; }))
      << status_of(h.app).dump();
  json receipt = value_of(vt::call(h.app, "clip_record_stop"));
  ASSERT_TRUE(receipt.is_object()) << receipt.dump();
  EXPECT_EQ(receipt["sampleRate"], 48000);
  // The sample count follows from the size: 44 bytes of header, then two bytes a sample. The next
  // check fails if an odd byte is left over.
  const std::uint64_t n = (receipt["byteLength"].get<std::uint64_t>() - 44) / 2;
  EXPECT_EQ(receipt["byteLength"], 44 + 2 * n);
  EXPECT_EQ(receipt["durationMs"], n * 1000 / 48000);
  EXPECT_GE(receipt["durationMs"].get<std::uint64_t>(), 2960u);
  // The upper limit shows that the audio came at the pace of real time and not as fast as the file
  // can be read.
  EXPECT_LE(receipt["durationMs"].get<std::uint64_t>(), 3200u);
  // Without this check, resize could lengthen the tone with silence instead of cutting it to the
  // recorded length.
  ASSERT_LE(n, mono.size());
  mono.resize(n);
  auto stored = read_asset_bytes(*h.host, receipt["assetRef"].get<std::string>());
  ASSERT_TRUE(stored.ok());
  EXPECT_EQ(stored->mime, "audio/wav");
  // Compared inside EXPECT_TRUE so that a mismatch prints a sentence and not hundreds of kilobytes
  // of audio.
  EXPECT_TRUE(stored->bytes == write_clip_wav(mono, 48000)) << "the stored clip differs from the tone";
  EXPECT_TRUE(recorder_idle());
}
