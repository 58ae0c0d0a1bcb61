/*
 * Copies a media tree into a new projects folder and checks the result by path and size before the
 * marker is cleared. migrate_media_folder runs two copy passes with the mirror root published
 * between them, then lists both trees and compares them. Files go through copy_one, so a final
 * name appears only once its bytes are flushed. mirror_stored_asset takes the same route for a
 * single asset, called by the store while a mirror root is set. Any failure is reported and leaves
 * the marker in place.
 */
#include "media/media_move.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>

#include "host/log.h"
#include "host/runtime_home.h"
#include "media/media.h"
#include "platform/files.h"
#include "platform/threads.h"

namespace vantrel {

namespace fs = platform;

namespace {

constexpr std::size_t kCopyChunk = 1 << 20;

// The root is listed under an empty prefix, so its children come out as "sha256" and not
// "/sha256". copy_media_tree relies on this when it looks for paths beginning with "sha256/".
std::string join_rel(const std::string& a, const std::string& b) { return a.empty() ? b : a + "/" + b; }

bool make_folder(const std::string& path) { return fs::make_dirs_flushed(path).ok(); }

// Copies one file to `to` through a flushed working file renamed into place without replacing
// anything. Answers nothing on success (also when `to` appeared meanwhile), else the reason.
std::optional<std::string> copy_one(const std::string& from, const std::string& to) {
  const std::string folder = fs::parent_of(to);
  if (!make_folder(folder)) return "the folder " + folder + " could not be made";
  auto opened = fs::open_for_reading(from, fs::FinalLink::Refused);
  if (!opened.ok()) return from + ": " + opened.error().text;
  fs::ReadHandle in = std::move(opened).value();
  // The working file sits in the target's own folder, so the rename stays within one file system.
  // The process id keeps two processes off each other's file, and the leading ".move-" makes
  // list_media_files pass over it.
  const std::string working =
      fs::join_path(folder, ".move-" + std::to_string(::getpid()) + "-" + fs::file_name_of(to) + ".tmp");
  (void)fs::files().remove(working);  // one left by an earlier, interrupted move
  auto out = fs::files().create_new(working);
  if (!out.ok()) return working + ": " + out.error().text;
  // From here a failure is kept in `problem` rather than returned, so the close and the removal
  // below still run.
  std::optional<std::string> problem;
  std::unique_ptr<char[]> buf(new char[kCopyChunk]);
  for (;;) {
    auto n = in.read(buf.get(), kCopyChunk);
    if (!n.ok()) {
      problem = from + ": " + n.error().text;
      break;
    }
    if (n.value() == 0) break;
    if (auto w = fs::files().write_all(out.value(), buf.get(), n.value()); !w.ok()) {
      problem = working + ": " + w.error().text;
      break;
    }
  }
  if (!problem) {
    // Flushed before the rename; otherwise a crash could leave the final name on a file whose
    // bytes never reached the disk.
    if (auto s = fs::files().sync(out.value()); !s.ok()) problem = working + ": " + s.error().text;
  }
  fs::files().close(out.value());
  if (!problem) {
    auto moved = fs::files().rename_noreplace(working, to);
    // EEXIST means another writer, such as the mirroring store, got there first. That counts as
    // success, and the working file is dropped below.
    if (!moved.ok() && moved.error().code != EEXIST) problem = to + ": " + moved.error().text;
    if (moved.ok()) {
      if (auto s = fs::files().sync_dir(folder); !s.ok()) problem = folder + ": " + s.error().text;
    }
  }
  (void)fs::files().remove(working);
  return problem;
}

}  // namespace

Result<std::vector<MediaFileEntry>, std::string> list_media_files(const std::string& root) {
  std::vector<MediaFileEntry> out;
  std::vector<std::string> todo{""};
  while (!todo.empty()) {
    const std::string rel = std::move(todo.back());
    todo.pop_back();
    const std::string dir = rel.empty() ? root : fs::join_path(root, rel);
    auto entries = fs::files().list_dir(dir);
    if (!entries.ok()) return err(dir + ": " + entries.error().text);
    for (const fs::DirEntry& e : entries.value()) {
      const std::string child = join_rel(rel, e.name);
      if (e.type == fs::FileType::Directory) {
        // Working files of the store are not stored media.
        if (rel.empty() && (e.name == "staging")) continue;
        todo.push_back(child);
      } else if (e.type == fs::FileType::Regular) {
        // Working files of copy_one and of the record writer can sit beside finished ones; they
        // are half-written and may vanish at any moment.
        if (e.name.rfind(".media-", 0) == 0 || e.name.rfind(".move-", 0) == 0) continue;
        auto info = fs::files().stat(fs::join_path(root, child));
        // One file that cannot be examined fails the whole listing, since a shortened list would
        // let the final comparison pass without it.
        if (!info.ok()) return err(child + ": " + info.error().text);
        out.push_back({child, info->size});
      }
    }
  }
  // migrate_media_folder searches such a list with lower_bound, which needs this order by path.
  std::sort(out.begin(), out.end(), [](const MediaFileEntry& a, const MediaFileEntry& b) {
    return a.path != b.path ? a.path < b.path : a.size < b.size;
  });
  return out;
}

Result<std::uint64_t, std::string> copy_media_tree(const std::string& source, const std::string& destination) {
  if (!make_folder(destination)) return err(std::string("the destination folder could not be made: ") + destination);
  auto listing = list_media_files(source);
  if (!listing.ok()) return err("the assets could not be read: " + listing.error());
  // Blobs before records, so a record never names a blob that is not there yet.
  std::stable_partition(listing.value().begin(), listing.value().end(),
                        [](const MediaFileEntry& e) { return e.path.rfind("sha256/", 0) == 0; });
  std::uint64_t copied = 0;
  for (const MediaFileEntry& e : listing.value()) {
    const std::string to = fs::join_path(destination, e.path);
    if (fs::files().stat(to).ok()) continue;  // never replaced: names are content
    if (auto problem = copy_one(fs::join_path(source, e.path), to))
      return err("an asset could not be copied: " + *problem);
    ++copied;
  }
  return copied;
}

void mirror_stored_asset(const std::string& from_root, const std::string& to_root, const std::string& asset_ref) {
  auto blob = asset_blob_path(from_root, asset_ref);
  auto record = asset_metadata_path(from_root, asset_ref);
  if (!blob.ok() || !record.ok()) return;
  // The paths are built as root, slash, rest, so cutting the root's length plus one leaves the
  // rest: for "/a/media-v1" 12 characters go and "sha256/..." remains.
  const std::string rel_blob = blob.value().substr(from_root.size() + 1);
  const std::string rel_record = record.value().substr(from_root.size() + 1);
  for (const std::string& rel : {rel_blob, rel_record}) {
    const std::string to = fs::join_path(to_root, rel);
    if (fs::files().stat(to).ok()) continue;
    if (auto problem = copy_one(fs::join_path(from_root, rel), to))
      say_on_stderr("VanTrel could not copy a newly stored file to the new projects folder: " + *problem + ".");
  }
}

void migrate_media_folder(const std::string& old_folder, const std::string& new_folder,
                          const std::shared_ptr<MediaHost>& host) {
  const std::string source = fs::join_path(old_folder, "media-v1");
  const std::string destination = fs::join_path(new_folder, "media-v1");
  const auto fail = [](const std::string& why) {
    say_on_stderr(
        "VanTrel could not carry stored files to the new projects folder yet, so they are still being read "
        "from the old one: " +
        why + ".");
  };
  // A half-built copy left by an older way of moving holds nothing this move needs.
  const std::string incoming = destination + ".incoming";
  if (fs::files().stat(incoming).ok()) {
    std::error_code ec;
    std::filesystem::remove_all(incoming, ec);
    if (ec) return fail("a half-finished copy could not be cleared: " + ec.message());
  }
  auto copied = copy_media_tree(source, destination);
  if (!copied.ok()) return fail(copied.error());
  // From here on, whatever this process stores in the old folder is mirrored at once; a last
  // pass then picks up what was stored while the copy ran.
  if (host) host->shared->mirror_root.store(new std::string(destination));
  // A store reads the mirror root only after its blob and record are in place. One that still
  // found it unset had therefore finished writing before this pass lists the source, so its files
  // are picked up here.
  auto last = copy_media_tree(source, destination);
  if (!last.ok()) return fail(last.error());
  auto there = list_media_files(source);
  auto here = list_media_files(destination);
  if (!there.ok() || !here.ok())
    return fail("the assets could not be checked: " + (there.ok() ? here.error() : there.error()));
  // Every original must be there with its size; the new folder may hold more of its own.
  std::size_t matched = 0;
  // Counts the originals that have a twin of equal path and size. With three originals and one
  // twin of another size, two match and the move fails; extra files in the new folder change
  // nothing.
  for (const MediaFileEntry& e : there.value()) {
    auto it = std::lower_bound(here.value().begin(), here.value().end(), e,
                               [](const MediaFileEntry& a, const MediaFileEntry& b) { return a.path < b.path; });
    if (it != here.value().end() && it->path == e.path && it->size == e.size) ++matched;
  }
  if (matched != there.value().size())
    return fail("the copy did not match the original (" + std::to_string(there.value().size()) + " files there, " +
                std::to_string(matched) + " here), so nothing was moved");
  // Said before the marker goes, so whoever waits on the marker finds the line written.
  say_on_stderr("VanTrel carried " + std::to_string(copied.value() + last.value()) +
                " stored files to the new projects folder; the originals were left where they were.");
  clear_media_source_marker();
}

// The thread outlives this call, so the lambda holds its own copies of the paths and a share in
// the host.
bool start_media_move(const std::string& old_folder, const std::string& new_folder, std::shared_ptr<MediaHost> host) {
  return fs::spawn_detached([old_folder, new_folder, host] { migrate_media_folder(old_folder, new_folder, host); });
}

}  // namespace vantrel
