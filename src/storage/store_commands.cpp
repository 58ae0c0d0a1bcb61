/*
 * Turns commands from the page into calls on the store, media and dialog functions, and turns
 * their results into answers. Store commands go through `with_store_folder`, which looks up the
 * folder and runs the body at once on the calling thread. Functions that return a `Result` have it
 * turned into a value or a refusal sentence, while those that return an outcome object are
 * answered as they are, with file failures inside. Reading a chosen board and saving copies go
 * through `run_blocking` instead, so their work owns copies of its arguments.
 */
#include "storage/store_commands.h"

#include <chrono>

#include "common/text.h"
#include "host/runtime_home.h"
#include "media/media.h"
#include "storage/dialogs.h"
#include "storage/outside_copies.h"
#include "storage/save_copy.h"
#include "storage/store.h"
#include "storage/store_root.h"

namespace vantrel::storage_commands {

namespace {

// Refusals are sentences; paths inside them may be raw bytes, the page takes only text.
Answer refusal(const std::string& sentence) { return Answer::refuse(text::lossy_utf8(sentence)); }

// Maps a result to an answer by its value type: `Unit` and an empty optional both become null,
// strings are made valid UTF-8 first, and other values pass as they are. An empty string stays an
// empty string, so the page can tell it from null.
template <class T>
Answer answer_of(const Result<T, std::string>& r) {
  if (!r.ok()) return refusal(r.error());
  if constexpr (std::is_same_v<T, Unit>)
    return Answer::of(nullptr);
  else if constexpr (std::is_same_v<T, std::optional<std::string>>)
    return r.value() ? Answer::of(text::lossy_utf8(*r.value())) : Answer::of(nullptr);
  else if constexpr (std::is_same_v<T, std::string>)
    return Answer::of(text::lossy_utf8(r.value()));
  else
    return Answer::of(r.value());
}

// The key must be present and hold a string: indexing a const json object with a missing key is
// undefined, and another type throws. The reference points into `args`, so it must not outlive it.
const std::string& text_arg(const json& args, const char* key) { return args[key].get_ref<const std::string&>(); }

// A missing key and an explicit null mean the same here; a value that is neither null nor text
// throws.
std::optional<std::string> optional_text_arg(const json& args, const char* key) {
  auto it = args.find(key);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

// Runs `body` with the store folder resolved now, or refuses with the runtime-home sentence.
template <class F>
void with_store_folder(const Resolver& resolve, F body) {
  // `body` has finished by the time this returns, which is why the callers' lambdas may capture
  // `args` by reference.
  auto folder = resolve_runtime_home();
  if (!folder.ok()) return resolve(refusal(runtime_home_error_text(folder.error())));
  resolve(body(folder.value()));
}

// Tokens past this count are dropped, not refused: a file that matches only the 65th counts as
// changed.
constexpr std::size_t kMaxExpectedTokens = 64;

// Milliseconds since the Unix epoch, with a clock set before 1970 read as 0.
std::int64_t now_ms() {
  using namespace std::chrono;
  auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

constexpr const char* kSpliceShapeText =
    "The change to the board was not given as {base, token, edits}, so nothing was written.";

// {base, token, edits: [[at, cut, length], ...]}: two content tokens and byte counts.
std::optional<Splice> splice_arg(const json& v) {
  if (!v.is_object()) return std::nullopt;
  auto text = [&](const char* key) -> const std::string* {
    auto it = v.find(key);
    return it != v.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
  };
  const std::string *base = text("base"), *token = text("token");
  auto edits = v.find("edits");
  // 256 edits pass, 257 do not. An empty list is a valid shape.
  if (!base || !token || edits == v.end() || !edits->is_array() || edits->size() > kMaxSpliceEdits) return std::nullopt;
  Splice out{*base, *token, {}};
  for (const auto& e : *edits) {
    if (!e.is_array() || e.size() != 3) return std::nullopt;
    // A non-negative integer may be stored as signed or unsigned, so both are accepted. A negative
    // one must stop here, since -1 read as unsigned would become 18446744073709551615. Fractional
    // types such as 3.0 are refused too.
    for (const auto& n : e)
      if (!n.is_number_integer() || (!n.is_number_unsigned() && n.get<std::int64_t>() < 0)) return std::nullopt;
    out.edits.push_back({e[0].get<std::uint64_t>(), e[1].get<std::uint64_t>(), e[2].get<std::uint64_t>()});
  }
  return out;
}

}  // namespace

void store_home(AppHandle&, const json&, Resolver resolve) {
  with_store_folder(resolve, [](const std::string& folder) { return Answer::of(text::lossy_utf8(folder)); });
}

void store_read(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(
      resolve, [&](const std::string& folder) { return answer_of(read_store_file(folder, text_arg(args, "name"))); });
}

void store_write(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(resolve, [&](const std::string& folder) {
    return answer_of(write_store_file(folder, text_arg(args, "name"), text_arg(args, "text")));
  });
}

// {name, text, size}: the text added at the end of a file of `size` bytes (see append_store_file).
void store_append(AppHandle&, const json& args, Resolver resolve) {
  // A size mismatch arrives inside the outcome object, so the page must look at `ok` there; a
  // refusal here means only that the folder could not be resolved.
  with_store_folder(resolve, [&](const std::string& folder) {
    return Answer::of(
        append_store_file(folder, text_arg(args, "name"), text_arg(args, "text"), args["size"].get<std::uint64_t>()));
  });
}

void store_remove(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(
      resolve, [&](const std::string& folder) { return answer_of(remove_store_file(folder, text_arg(args, "name"))); });
}

void store_list(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(resolve, [&](const std::string& folder) {
    auto names = list_store_names(folder, text_arg(args, "scan"));
    if (!names.ok()) return refusal(names.error());
    return Answer::of(json(names.value()));
  });
}

void store_snapshot(AppHandle&, const json&, Resolver resolve) {
  with_store_folder(resolve, [](const std::string& folder) {
    auto rows = snapshot_store(folder);
    if (!rows.ok()) return refusal(rows.error());
    // Moved, since the rows carry the full text of the files.
    return Answer::of(std::move(rows).value());
  });
}

void store_write_atomic(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(resolve, [&](const std::string& folder) {
    std::optional<std::vector<std::string>> expect;
    // Without an array, `expect` stays unset and the write is unconditional. An empty array still
    // sets it, to a list that accepts only an absent file, and so does an array with no text
    // entries.
    if (auto it = args.find("expect"); it != args.end() && it->is_array()) {
      expect.emplace();
      // A page knows a handful of copies of a board; more than this is not a list it made.
      for (const auto& token : *it)
        if (token.is_string() && expect->size() < kMaxExpectedTokens) expect->push_back(token.get<std::string>());
    }
    // With `splice`, `text` is only what changed (see write_store_splice).
    if (auto it = args.find("splice"); it != args.end() && !it->is_null()) {
      auto edit = splice_arg(*it);
      // A malformed splice must not fall through to the whole-text write below: `text` holds only
      // the inserted bytes then, and they would replace the entire file.
      if (!edit) return refusal(kSpliceShapeText);
      return Answer::of(write_store_splice(folder, text_arg(args, "name"), text_arg(args, "text"), *edit,
                                           optional_text_arg(args, "kind"), expect));
    }
    return Answer::of(write_store_atomic(folder, text_arg(args, "name"), text_arg(args, "text"),
                                         optional_text_arg(args, "kind"), expect));
  });
}

void store_read_reconciled(AppHandle&, const json& args, Resolver resolve) {
  with_store_folder(resolve, [&](const std::string& folder) {
    return Answer::of(read_store_reconciled(folder, text_arg(args, "name"), optional_text_arg(args, "kind")));
  });
}

// The page's start: working copies of ended writes go, in the store folder and beside the
// files copies were saved to.
void store_sweep_temps(AppHandle&, const json&, Resolver resolve) {
  // Only the names swept from the store folder are answered; the outcome of the outside sweep is
  // dropped, so it cannot fail the command.
  with_store_folder(resolve, [](const std::string& folder) {
    json swept(sweep_store_temps(folder, now_ms()));
    (void)sweep_outside_working_copies(folder);
    return Answer::of(std::move(swept));
  });
}

// The `vantrel::` prefix matters in these commands: the bare name would find the command itself,
// which hides the function of the same name in the outer namespace.
void open_store_home(AppHandle&, const json&, Resolver resolve) { resolve(answer_of(vantrel::open_store_home())); }
void store_root_report(AppHandle&, const json&, Resolver resolve) { resolve(answer_of(vantrel::store_root_report())); }
void set_store_root(AppHandle&, const json& args, Resolver resolve) {
  resolve(answer_of(vantrel::set_store_root(text_arg(args, "base"))));
}
void clear_store_root(AppHandle&, const json&, Resolver resolve) { resolve(answer_of(vantrel::clear_store_root())); }
void pick_store_root(AppHandle& app, const json&, Resolver resolve) {
  resolve(answer_of(vantrel::pick_store_root(app.main_window_handle())));
}

void reveal_in_folder(AppHandle&, const json& args, Resolver resolve) {
  resolve(answer_of(vantrel::reveal_in_folder(text_arg(args, "path"))));
}

void choose_save_path(AppHandle& app, const json& args, Resolver resolve) {
  resolve(answer_of(vantrel::choose_save_path(text_arg(args, "suggestedName"), optional_text_arg(args, "startDir"),
                                              app.main_window_handle())));
}

void choose_board_to_open(AppHandle& app, const json& args, Resolver resolve) {
  resolve(answer_of(vantrel::choose_board_to_open(optional_text_arg(args, "startDir"), app.main_window_handle())));
}

void note_copy_target(const std::string& path) {
  // A path that does not pass the check is skipped without a word, and a failed note is ignored;
  // the write that follows gives its own answer.
  auto chosen = check_chosen_save_path(path);
  if (chosen.ok()) (void)note_outside_working_copies(chosen.value());
}

void run_blocking(const char* command, Resolver resolve, const std::string& unfinished, std::function<Answer()> work) {
  // The fallback refusal is built up front, so it is ready whatever happens to `work`.
  answer_on_blocking_pool(command, std::move(work), refusal(unfinished), std::move(resolve));
}

void read_chosen_text(AppHandle&, const json& args, Resolver resolve) {
  // The path is copied into the closure because `args` is only borrowed for this call and the work
  // may run after it ends.
  run_blocking("read_chosen_text", std::move(resolve), "The board could not be scheduled, so nothing was read.",
               [path = text_arg(args, "path")] { return answer_of(vantrel::read_chosen_text(path)); });
}

// The limit is counted in base64 characters. For data that is not text it is scaled to bytes, four
// characters carrying three: a limit of 400 characters would allow 300 bytes. Data exactly at the
// limit passes.
void save_bytes_copy(AppHandle&, json args, Resolver resolve) {
  Base64Arg base64 = take_base64_arg(args, "base64");
  // Refused before any blocking work: the argument alone is already larger than any copy.
  if (base64.is_text ? base64.data.size() > kMaxCopyBase64Chars : base64.data.size() > kMaxCopyBase64Chars / 4 * 3)
    return resolve(refusal(kCopyTooLargeText));
  run_blocking("save_bytes_copy", std::move(resolve), "The copy could not be scheduled, so nothing was written.",
               [base64 = std::move(base64), path = text_arg(args, "path")]() mutable {
                 note_copy_target(path);
                 return answer_of(vantrel::save_bytes_copy(std::move(base64), path));
               });
}

void save_asset_copy(AppHandle& app, const json& args, Resolver resolve) {
  // The null check has to come before `ready` is read, and both refusals are given without using
  // the pool.
  auto media = app.state<MediaHost>();
  if (!media)
    return resolve(refusal("Media storage has not finished starting, so nothing was done. Try again in a moment."));
  // Media storage that could not open answers its own sentence, as every media read does.
  if (!media->ready) return resolve(refusal(media->sentence));
  run_blocking("save_asset_copy", std::move(resolve), "The copy could not be scheduled, so nothing was written.",
               [media, ref = text_arg(args, "assetRef"), path = text_arg(args, "path")]() -> Answer {
                 // Only bytes checked against their name and record leave the store.
                 auto read = read_asset_bytes(*media, ref);
                 // Returning here keeps a failed read from noting a target that no copy will be
                 // written to.
                 if (!read.ok()) return refusal(read.error().sentence);
                 note_copy_target(path);
                 return answer_of(write_chosen_copy(path, read->bytes));
               });
}

}  // namespace vantrel::storage_commands
