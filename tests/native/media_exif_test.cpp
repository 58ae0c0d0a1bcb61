// Stripping checked by an outside reader: a picture made by ImageMagick, tagged with exiftool
// (GPS, XMP, a comment), given an ICC profile and an MPO tail with its own GPS, stored by path
// and by bytes; exiftool then finds no GPS, XMP or comment, the ICC profile stays and the
// main picture's scan data is byte-identical.
#include <gtest/gtest.h>

#include <cstdio>

#include "media/media.h"
#include "media/media_import.h"
#include "test_support.h"

using namespace vantrel;

namespace {

std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  ::pclose(p);
  return out;
}

bool have(const char* program) { return !run(std::string("command -v ") + program).empty(); }

// A small ICC profile: the 128-byte header (size, class, spaces, "acsp") and one text tag.
std::string icc_segment() {
  std::string icc(156, '\0');
  icc[3] = static_cast<char>(156);
  icc.replace(36, 4, "acsp");
  icc.replace(12, 4, "mntr");
  icc.replace(16, 4, "RGB ");
  icc.replace(20, 4, "XYZ ");
  icc[131] = 1;
  icc.replace(132, 4, "cprt");
  icc[139] = static_cast<char>(144);
  icc[143] = 12;
  icc.replace(144, 4, "text");
  icc.replace(152, 2, "hi");
  const std::string payload = std::string("ICC_PROFILE\0\x01\x01", 14) + icc;
  const std::size_t len = payload.size() + 2;
  return std::string{'\xFF', '\xE2', static_cast<char>(len >> 8), static_cast<char>(len & 0xFF)} + payload;
}

// From the start of scan to the end of image: the picture itself.
std::string scan_of(const std::string& jpeg) {
  const std::size_t sos = jpeg.find("\xFF\xDA");
  const std::size_t eoi = jpeg.find("\xFF\xD9", sos);
  return jpeg.substr(sos, eoi + 2 - sos);
}

}  // namespace

TEST(MediaExif, ExiftoolFindsNothingLeftButTheColourProfile) {
  if (!have("exiftool") || !have("convert")) GTEST_SKIP() << "exiftool and ImageMagick are needed";
  const std::string dir = vt::scratch_dir();
  const std::string tag =
      " -q -overwrite_original -GPSLatitude=51.5 -GPSLatitudeRef=N -GPSLongitude=0.12 "
      "-GPSLongitudeRef=W ";
  ASSERT_EQ(std::system(("convert -size 64x48 gradient:red-blue " + dir + "/main.jpg && convert -size 32x24 xc:green " +
                         dir + "/tail.jpg && exiftool" + tag + "-XMP-dc:Title=secret -Comment=hello " + dir +
                         "/main.jpg && exiftool" + tag + dir + "/tail.jpg")
                            .c_str()),
            0);
  std::string main = vt::read_text(dir + "/main.jpg");
  main.insert(2, icc_segment());
  const std::string mpo = main + vt::read_text(dir + "/tail.jpg");
  vt::write_text(dir + "/picture.jpg", mpo);
  const std::string check = "exiftool -ee -a -G1 -gps:all -xmp:all -comment ";
  ASSERT_NE(run(check + dir + "/picture.jpg"), "") << "the fixture carries what is to be stripped";

  MediaHost host = open_media_root(dir + "/home");
  auto by_path = import_media_path(&host, dir + "/picture.jpg", std::nullopt, std::nullopt);
  auto by_bytes = import_media_bytes(host, mpo, "image/jpeg", std::nullopt);
  ASSERT_TRUE(by_path.ok()) << by_path.error().code;
  ASSERT_TRUE(by_bytes.ok()) << by_bytes.error().code;
  EXPECT_EQ(by_path->core.asset_ref, by_bytes->core.asset_ref);
  const std::string blob = asset_blob_path(host.root, by_path->core.asset_ref).value();
  EXPECT_EQ(run(check + blob), "");
  EXPECT_NE(run("exiftool -icc_profile:all " + blob), "");
  EXPECT_EQ(scan_of(vt::read_text(blob)), scan_of(main));
}
