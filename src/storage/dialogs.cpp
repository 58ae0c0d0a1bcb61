// File dialogs, reveal in the file manager, and the sets of chosen paths.
#include "storage/dialogs.h"

#include <climits>
#include <cstdlib>
#include <mutex>
#include <set>

#include "common/text.h"
#include "platform/files.h"
#include "storage/app_state.h"

namespace vantrel {

namespace {

// The header quotes this sentence and the next one word for word, so a change of wording belongs
// in both files.
constexpr const char* kNotChosenForReading = "That file was not the one chosen in the picker, so nothing was read.";
constexpr const char* kNotChosenForWriting =
    "That location was not the one chosen in the save window, so nothing was written.";

// One set per direction, for the life of the process; entries are never removed.
struct ChosenPaths {
  std::mutex lock;
  std::set<std::string> paths;

  void add(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    paths.insert(path);
  }
  // The match is on exact text, with no path normalising: "/a/./b" does not match "/a/b". Callers
  // trim both when adding and when asking, so surrounding white space makes no difference.
  bool has(const std::string& path) {
    std::lock_guard<std::mutex> hold(lock);
    return paths.count(path) != 0;
  }
  void clear() {
    std::lock_guard<std::mutex> hold(lock);
    paths.clear();
  }
};
// Kept apart from save_targets so that a file picked for reading does not also become a place that
// may be written. The local static is built on first use, which C++ makes safe between threads.
ChosenPaths& opened_paths() {
  static ChosenPaths set;
  return set;
}
ChosenPaths& save_targets() {
  static ChosenPaths set;
  return set;
}

// The accessor below hands out the lock and the value together, so whoever touches the folder must
// hold the lock first.
struct LastFolder {
  std::mutex lock;
  std::optional<std::string> folder;
};
LastFolder& last_folder() {
  static LastFolder kept;
  return kept;
}

// Judges one UTF-8 character by its bytes; the second byte counts only when the length is 2. For
// example, C2 85 (U+0085) is dropped, while C3 A9 (é) is kept.
bool dropped_from_name(unsigned char first, unsigned char second, std::size_t len) {
  if (len == 1) {
    if (first < 0x20 || first == 0x7F) return true;
    switch (first) {
      case '"':
      case '*':
      case '/':
      case ':':
      case '<':
      case '>':
      case '?':
      case '\\':
      case '|': return true;
      default: return false;
    }
  }
  return len == 2 && first == 0xC2 && second >= 0x80 && second <= 0x9F;  // U+0080..U+009F
}

// Reads the length from the lead byte, so the position must be at the start of a character in
// valid UTF-8. Callers clean their text with lossy_utf8 first.
std::size_t char_len(unsigned char c) { return c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1; }

// White space goes first so that outer dots are exposed, and again afterwards for any the dots
// were hiding: "..report. " becomes "..report.", then "report".
std::string trim_dots_and_space(std::string_view s) {
  s = text::trim(s);
  while (!s.empty() && s.front() == '.') s.remove_prefix(1);
  while (!s.empty() && s.back() == '.') s.remove_suffix(1);
  return std::string(text::trim(s));
}

// Counts characters, not bytes, so the cut never splits one: 200 three-byte characters keep 600
// bytes.
std::string first_chars(const std::string& s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; i < s.size() && n < count; ++n) i += char_len(static_cast<unsigned char>(s[i]));
  return s.substr(0, std::min(i, s.size()));
}

// The dialog's answer: null when closed or blank, else the text unchanged.
std::optional<std::string> answer_of(const std::optional<std::string>& chosen) {
  if (!chosen) return std::nullopt;
  std::string answer = text::lossy_utf8(*chosen);
  // The trimmed form only decides whether the answer is blank; the caller receives the text with
  // its white space.
  if (text::trim(answer).empty()) return std::nullopt;
  return answer;
}

// Without a window shell there is nothing to show a dialog on; saying so beats answering as if
// the user had cancelled.
constexpr const char* kNoDesktop = "there is no desktop session to show it on";
bool no_desktop() { return &platform::desktop() == &platform::headless_desktop(); }

}  // namespace

// Walks whole characters so that multi-byte ones are kept or dropped as a unit: "a/b:c.txt"
// becomes "abc.txt". Trimming comes before the empty test, so a name of only dots also falls back
// to "attachment".
std::string clean_suggested_name(const std::string& name) {
  std::string kept;
  const std::string given = text::lossy_utf8(name);
  for (std::size_t i = 0; i < given.size();) {
    auto first = static_cast<unsigned char>(given[i]);
    std::size_t len = std::min(char_len(first), given.size() - i);
    auto second = len > 1 ? static_cast<unsigned char>(given[i + 1]) : 0;
    if (!dropped_from_name(first, second, len)) kept.append(given, i, len);
    i += len;
  }
  std::string cleaned = trim_dots_and_space(kept);
  if (cleaned.empty()) return "attachment";
  return first_chars(cleaned, 200);
}

std::string usable_extension(const std::string& cleaned_name) {
  auto dot = cleaned_name.find_last_of('.');
  // A dot in first place marks a hidden name such as ".profile", not an extension.
  if (dot == std::string::npos || dot == 0) return {};
  std::string ext = cleaned_name.substr(dot + 1);
  if (ext.empty()) return {};
  // One character outside ASCII letters and digits rejects the whole extension, so the "*." filter
  // pattern built from it holds no stray wildcard. "photo.JPG" gives "jpg"; "notes.v 2" gives
  // nothing.
  for (char& c : ext) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'))) return {};
  }
  return ext;
}

std::optional<std::string> remembered_dialog_folder() {
  std::lock_guard<std::mutex> hold(last_folder().lock);
  return last_folder().folder;
}

// Passing nothing clears the kept folder, and the next dialog then starts in the usual documents
// folder.
void remember_dialog_folder(const std::optional<std::string>& folder) {
  std::lock_guard<std::mutex> hold(last_folder().lock);
  last_folder().folder = folder;
}

// The store calls this after a state file write has succeeded, so the kept folder follows what was
// written and not what was merely attempted.
void remember_dialog_folder_of_state(const std::string& state_text) {
  auto state = decode_state_text(state_text);
  if (state.ok()) remember_dialog_folder(state->export_folder);
}

std::string dialog_start_folder(const std::optional<std::string>& wanted) {
  if (wanted) {
    std::string dir(text::trim(*wanted));
    // Tested each time a dialog is prepared, because a remembered folder may have been removed or
    // unmounted since.
    if (!dir.empty() && platform::is_folder(dir)) return dir;
  }
  return platform::usual_documents_folder();
}

platform::DialogRequest save_dialog_request(const std::string& suggested_name,
                                            const std::optional<std::string>& start_dir, void* owner) {
  platform::DialogRequest req;
  req.title = "Save a copy";
  req.start_dir = dialog_start_folder(start_dir);
  req.suggested_name = clean_suggested_name(suggested_name);
  req.owner = owner;
  // Taken from the cleaned name, not the raw suggestion. "Report.PDF" gives the default extension
  // "pdf" and a "PDF file" filter for "*.pdf"; a name with no usable extension gets just "All
  // files".
  std::string ext = usable_extension(req.suggested_name);
  req.default_extension = ext;
  if (!ext.empty()) {
    std::string upper = ext;
    for (char& c : upper)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    req.filters.push_back({upper + " file", {"*." + ext}});
  }
  // "*" and not "*.*": on this system a name needs no dot, and "*.*" would hide such files.
  req.filters.push_back({"All files", {"*"}});
  return req;
}

platform::DialogRequest open_dialog_request(const std::optional<std::string>& start_dir, void* owner) {
  platform::DialogRequest req;
  req.title = "Open a board";
  req.start_dir = dialog_start_folder(start_dir);
  req.owner = owner;
  req.filters.push_back({"Vantrel boards and bundles", {"*.vanbundle", "*.json"}});
  req.filters.push_back({"All files", {"*"}});
  return req;
}

Result<std::optional<std::string>, std::string> choose_save_path(const std::string& suggested_name,
                                                                 const std::optional<std::string>& start_dir,
                                                                 void* owner) {
  if (no_desktop())
    return err(std::string("The Save a copy window could not be opened (") + kNoDesktop + "), so nothing was written.");
  const platform::DialogRequest req = save_dialog_request(suggested_name, start_dir, owner);
  auto answer = answer_of(platform::desktop().save_file(req));
  // Cancelling is a success that holds no path, distinct from the error above, and nothing is
  // recorded for it.
  if (!answer) return answer;
  // A name typed without an extension gets the usable one, as the copy is meant to open as
  // that kind of file (the system dialog adds it itself and asks about the name with it).
  const std::string trimmed(text::trim(*answer));
  if (std::string full = platform::with_default_extension(trimmed, req.default_extension); full != trimmed)
    answer = full;
  // Recorded after the extension is completed, since the caller gets the completed name and
  // check_chosen_save_path looks for that exact text. Recording the typed name instead would make
  // the following write be refused.
  save_targets().add(std::string(text::trim(*answer)));
  return answer;
}

Result<std::optional<std::string>, std::string> choose_board_to_open(const std::optional<std::string>& start_dir,
                                                                     void* owner) {
  if (no_desktop())
    return err(std::string("The Open a board window could not be opened (") + kNoDesktop + "), so nothing was read.");
  auto answer = answer_of(platform::desktop().open_file(open_dialog_request(start_dir, owner)));
  // This entry is what later lets read_chosen_text read the file.
  if (answer) opened_paths().add(std::string(text::trim(*answer)));
  return answer;
}

Result<Unit, std::string> reveal_in_folder(const std::string& path) {
  char resolved[PATH_MAX];
  // Resolves links and relative parts to one absolute path, and fails when the file is gone. The
  // tests below and the file manager all use the resolved path.
  if (path.empty() || ::realpath(path.c_str(), resolved) == nullptr)
    return err(std::string("That file is not on this machine any more, so there was nothing to show."));
  auto info = platform::files().stat_followed(resolved);
  if (!info.ok() || info->type != platform::FileType::Regular)
    return err(std::string("That path is not a file, so there was nothing to show."));
  std::string target = resolved;
  // Tested on the resolved path because a link with a plain name may lead to a file whose name has
  // a quote.
  if (target.find('"') != std::string::npos)
    return err(std::string("That file's name cannot be shown safely, so nothing was opened."));
  if (!platform::desktop().show_item(target))
    return err(std::string("The file manager could not be opened: no file manager answered the request"));
  return Unit{};
}

// Callers should go on with the returned text, as that is the form that was matched. The entry
// stays in the set, so the same file can be read again without a new dialog.
Result<std::string, std::string> check_chosen_path(const std::string& path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty() || !opened_paths().has(trimmed)) return err(std::string(kNotChosenForReading));
  return trimmed;
}

// write_chosen_copy asks this before it looks at or replaces the target. Only answers of the save
// dialog count, not files picked for opening.
Result<std::string, std::string> check_chosen_save_path(const std::string& path) {
  std::string trimmed(text::trim(path));
  if (trimmed.empty() || !save_targets().has(trimmed)) return err(std::string(kNotChosenForWriting));
  return trimmed;
}

// The remembered dialog folder is not part of this and survives the call.
void forget_chosen_paths_for_tests() {
  opened_paths().clear();
  save_targets().clear();
}

}  // namespace vantrel
