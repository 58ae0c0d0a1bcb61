// Every page command, one row each: how it runs, who owns it, what it reads, what it needs.
// Owners that are not part of this build yet answer every one of their commands with one
// sentence of their own, after the arguments were checked like any other call's.
#include "commands/commands.h"

#include <unordered_map>

#include "acp/acp_commands.h"
#include "common/text.h"
#include "door/door.h"
#include "door/door_bridge.h"
#include "host/log.h"
#include "host/page_watch.h"
#include "host/quit.h"
#include "host/runtime_home.h"
#include "host/stamp.h"
#include "media/media.h"
#include "seats/cursor_bridge.h"
#include "seats/resident_bridge.h"
#include "seats/seat_bridge.h"
#include "seats/seat_catalog.h"
#include "storage/archive.h"
#include "storage/archive_read.h"
#include "storage/store_commands.h"
#include "voice/clip.h"
#include "voice/dictation.h"
#include "voice/dictation_download.h"
#include "voice/microphone.h"
#include "voice/speech_request.h"
#include "voice/voice_package_commands.h"

namespace vantrel {

// The sentence depends on the owner alone, so two commands of one owner cannot be told apart by
// it. Each names what was left undone, such as "nothing was read or written" for storage.
std::string not_built_text(Owner owner) {
  // Every case returns directly and no default label is given, which lets a compiler with enum
  // checks report an Owner that has no case.
  switch (owner) {
    case Owner::Shell: return "That shell command is not part of this build, so nothing was done.";
    case Owner::Storage: return "Board storage is not part of this build yet, so nothing was read or written.";
    case Owner::Media: return "Media storage is not part of this build yet, so nothing was stored or read.";
    case Owner::Door: return "The board door is not part of this build yet, so nothing was done.";
    case Owner::Seats: return "Agent seats are not part of this build yet, so no agent program was started or asked.";
    case Owner::Acp:
      return "The ACP agent client is not part of this build yet, so no agent program was started or asked.";
    case Owner::Voice: return "Voice is not part of this build yet, so nothing was spoken, recorded or installed.";
  }
  // The way out for a value that matches no case, for example an integer cast to Owner; without it
  // the function could end without returning a string.
  return "That command is not part of this build yet, so nothing was done.";
}

namespace {

template <Owner O>
void not_built(AppHandle&, const json&, Resolver resolve) {
  resolve(Answer::refuse(not_built_text(O)));
}

// Each instantiation is an ordinary function taking only the AppHandle, so a StateNeed can hold a
// test for a type it does not know.
template <class T>
bool has_state(AppHandle& app) {
  // Asks at the moment of the call and caches nothing. A state registered later in start-up is
  // therefore seen by the next call without any reset.
  return app.state<T>() != nullptr;
}

// All six media rows point to this object. Their bodies may count on the state being there only
// because the row names the need, so a new media row should name it too.
const StateNeed kNeedsMedia{has_state<MediaHost>,
                            "Media storage has not finished starting, so nothing was done. Try again in a moment."};
// Used by door_ready and door_result only. board_door_address and board_door_status have no need
// in their rows, so they can be asked while no door is open.
const StateNeed kNeedsDoor{has_state<DoorState>, "The board door is not open in this session, so nothing was done."};
// Every row owned by Seats points here. The rows store the address, not a copy, so a change to
// this wording reaches all of them at once.
const StateNeed kNeedsSeats{has_state<SeatBridge>,
                            "The agent seats have not finished starting, so nothing was done. Try again in a moment."};

// The shell's own arms.

void build_stamp_body(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(build_stamp_json())); }

void shell_log_path_body(AppHandle&, const json&, Resolver resolve) {
  auto path = shell_log_path();
  // Exactly one of the two answers is built: the path when the lookup worked, or its error text as
  // a refusal. The error is passed on as it is, without a sentence of its own.
  resolve(path.ok() ? Answer::of(path.value()) : Answer::refuse(path.error()));
}

// Takes both texts without testing them, which holds only while the row lists kind and detail as
// Req and Text. A missing key on a const json is undefined behaviour, not an exception.
void log_page_problem_body(AppHandle&, const json& args, Resolver resolve) {
  // get_ref gives references into args and so avoids copying what may be a long detail. That is
  // enough here because nothing outlives the call.
  log_page_problem(args["kind"].get_ref<const std::string&>(), args["detail"].get_ref<const std::string&>());
  // The null tells the page that the call is over, not that a record was written.
  resolve(Answer::of(nullptr));
}

// The Answer comes from quit_application itself, so a refusal would pass through here unaltered.
// The resolver runs after that function returns, never before it.
void quit_application_body(AppHandle& app, const json&, Resolver resolve) { resolve(quit_application(app)); }
// Works like the line above: the Answer that quit_hold returns is passed on whole.
void quit_hold_body(AppHandle& app, const json&, Resolver resolve) { resolve(quit_hold(app)); }

// Arms of other owners that the start-up already serves.

void media_status_body(AppHandle& app, const json&, Resolver resolve) {
  // The need in the row is this line's only guard: the state is dereferenced at once, and a null
  // here would not be turned into a refusal.
  resolve(Answer::of(media_status(*app.state<MediaHost>())));
}

// Matches a reply from the page to a waiting slot by id. Taking the slot also removes the claim on
// it, so a second reply with the same id finds nothing to call. The row's &kNeedsDoor covers the
// untested use of the state.
void door_result_body(AppHandle& app, const json& args, Resolver resolve) {
  // A reply nobody waits for any more (timed out, or answered) is dropped.
  if (DoorState::ReplySlot slot = app.state<DoorState>()->take_reply_slot(args["id"].get<std::uint64_t>()))
    slot(args["reply"]);
  // Reached whether or not a slot was found. A late reply is thus no error for the page, and it is
  // not told that its reply went nowhere.
  resolve(Answer::of(nullptr));
}

// The archive arms: the writing and reading run on the blocking pool.
Answer archive_answer(const Result<json, std::string>& r) {
  // Only the refusal needs repair: it is a plain byte string that may not be valid UTF-8, and
  // serializing such bytes as JSON throws by default. The success side was built as JSON and is
  // passed on untouched.
  return r.ok() ? Answer::of(r.value()) : Answer::refuse(text::lossy_utf8(r.error()));
}

// The media state is taken now; null while it has not been registered (the writer and the
// restore refuse in their own order, so an archive of texts alone also waits for it).
void write_archive_copy_body(AppHandle& app, const json& args, Resolver resolve) {
  // Everything the job needs is captured by value, since args may be gone by the time it runs.
  // That includes a full copy of entries, so a large archive costs that memory once more. The
  // resolver moves into the job and must not be used after this call; if scheduling fails, the
  // page gets the sentence given here.
  storage_commands::run_blocking(
      "write_archive_copy", std::move(resolve), "The archive could not be scheduled, so nothing was written.",
      [media = app.state<MediaHost>(), path = args["path"].get<std::string>(), entries = args["entries"]] {
        // Runs on the pool thread, ahead of the write, so the path is noted whatever the write's
        // outcome.
        storage_commands::note_copy_target(path);
        // The writer takes a plain pointer that may be null. The captured handle lasts as long as
        // the lambda, so the pointer is not used beyond it.
        return archive_answer(write_archive_copy(media.get(), path, entries));
      });
}

// Leaves the AppHandle unnamed because a head is read from the path alone; the state of media
// storage makes no difference to this command.
void read_bundle_head_body(AppHandle&, const json& args, Resolver resolve) {
  storage_commands::run_blocking(
      "read_bundle_head", std::move(resolve), "The bundle could not be scheduled, so nothing was read.",
      [path = args["path"].get<std::string>()] { return archive_answer(read_bundle_head(path)); });
}

// Passes a null media state on instead of refusing it here. A StateNeed in the row would answer
// first and so change which refusal the page sees when the path is wrong as well.
void restore_bundle_assets_body(AppHandle& app, const json& args, Resolver resolve) {
  storage_commands::run_blocking("restore_bundle_assets", std::move(resolve),
                                 "The bundle could not be scheduled, so nothing was read.",
                                 [media = app.state<MediaHost>(), path = args["path"].get<std::string>()] {
                                   return archive_answer(restore_bundle_assets(media.get(), path));
                                 });
}

// Own marks bodies that can last for minutes, such as cursor_send. AtOnce suits bodies that return
// quickly; the archive arms are Task and also move their work to the blocking pool.
constexpr Runs AtOnce = Runs::AtOnce, Task = Runs::Task, InOrder = Runs::InOrder, Own = Runs::Own;
// Base64 differs from Text: such an argument may reach the native side as raw bytes. The two rows
// that use it, save_bytes_copy and media_store_bytes, therefore have bodies of another kind.
constexpr ArgType Text = ArgType::Text, Bool = ArgType::Bool, U64 = ArgType::Unsigned, List = ArgType::List,
                  Map = ArgType::Map, Any = ArgType::Any, Fence = ArgType::Fence, Base64 = ArgType::Base64;
// These fill the "may be left out" field of an argument, so the required one is false. For
// store_append, name, text and size are all Req; for speak_text, the request map is.
constexpr bool Req = false, Opt = true;

// Long on purpose: one row per page command, so the whole surface the page can call is read in
// one place; a row is data, not a step, and splitting the table would hide a command.
const std::vector<CommandRow>& rows() {
  // A row gives name, way of running, owner, arguments, needed state and body. The two rows with a
  // Base64 argument leave the body null and put their function in a seventh field, so code that
  // runs a row must look at both. Their names and the key "base64" also stand in kLargeArguments
  // in call_limits.cpp: rename one side only, and call_ceiling falls back to the largest ceiling
  // of all. New names must pass is_command_name, at most 64 lower-case letters, digits or "_", or
  // leading_command_name will not recognise them.
  static const std::vector<CommandRow> kRows = {
      // The shell.
      {"build_stamp", AtOnce, Owner::Shell, {}, nullptr, build_stamp_body},
      {"shell_log_path", AtOnce, Owner::Shell, {}, nullptr, shell_log_path_body},
      {"log_page_problem",
       AtOnce,
       Owner::Shell,
       {{"kind", Text, Req}, {"detail", Text, Req}},
       nullptr,
       log_page_problem_body},
      {"quit_application", AtOnce, Owner::Shell, {}, nullptr, quit_application_body},
      {"quit_hold", AtOnce, Owner::Shell, {}, nullptr, quit_hold_body},
      // Storage.
      {"store_home", AtOnce, Owner::Storage, {}, nullptr, storage_commands::store_home},
      {"store_read", InOrder, Owner::Storage, {{"name", Text, Req}}, nullptr, storage_commands::store_read},
      {"store_write",
       InOrder,
       Owner::Storage,
       {{"name", Text, Req}, {"text", Text, Req}},
       nullptr,
       storage_commands::store_write},
      {"store_append",
       InOrder,
       Owner::Storage,
       {{"name", Text, Req}, {"text", Text, Req}, {"size", U64, Req}},
       nullptr,
       storage_commands::store_append},
      {"store_remove", InOrder, Owner::Storage, {{"name", Text, Req}}, nullptr, storage_commands::store_remove},
      {"store_list", InOrder, Owner::Storage, {{"scan", Text, Req}}, nullptr, storage_commands::store_list},
      {"store_snapshot", InOrder, Owner::Storage, {}, nullptr, storage_commands::store_snapshot},
      {"store_write_atomic",
       InOrder,
       Owner::Storage,
       {{"name", Text, Req}, {"text", Text, Req}, {"kind", Text, Opt}, {"expect", List, Opt}, {"splice", Map, Opt}},
       nullptr,
       storage_commands::store_write_atomic},
      {"store_read_reconciled",
       InOrder,
       Owner::Storage,
       {{"name", Text, Req}, {"kind", Text, Opt}},
       nullptr,
       storage_commands::store_read_reconciled},
      {"store_sweep_temps", InOrder, Owner::Storage, {}, nullptr, storage_commands::store_sweep_temps},
      {"open_store_home", AtOnce, Owner::Storage, {}, nullptr, storage_commands::open_store_home},
      {"store_root_report", AtOnce, Owner::Storage, {}, nullptr, storage_commands::store_root_report},
      {"set_store_root", InOrder, Owner::Storage, {{"base", Text, Req}}, nullptr, storage_commands::set_store_root},
      {"clear_store_root", InOrder, Owner::Storage, {}, nullptr, storage_commands::clear_store_root},
      {"pick_store_root", AtOnce, Owner::Storage, {}, nullptr, storage_commands::pick_store_root},
      {"reveal_in_folder", AtOnce, Owner::Storage, {{"path", Text, Req}}, nullptr, storage_commands::reveal_in_folder},
      {"choose_save_path",
       AtOnce,
       Owner::Storage,
       {{"suggestedName", Text, Req}, {"startDir", Text, Opt}},
       nullptr,
       storage_commands::choose_save_path},
      {"choose_board_to_open",
       AtOnce,
       Owner::Storage,
       {{"startDir", Text, Opt}},
       nullptr,
       storage_commands::choose_board_to_open},
      {"read_chosen_text", Task, Owner::Storage, {{"path", Text, Req}}, nullptr, storage_commands::read_chosen_text},
      {"save_asset_copy",
       Task,
       Owner::Storage,
       {{"assetRef", Text, Req}, {"path", Text, Req}},
       nullptr,
       storage_commands::save_asset_copy},
      {"save_bytes_copy",
       Task,
       Owner::Storage,
       {{"base64", Base64, Req}, {"path", Text, Req}},
       nullptr,
       nullptr,
       storage_commands::save_bytes_copy},
      {"write_archive_copy",
       Task,
       Owner::Storage,
       {{"path", Text, Req}, {"entries", List, Req}},
       nullptr,
       write_archive_copy_body},
      {"read_bundle_head", Task, Owner::Storage, {{"path", Text, Req}}, nullptr, read_bundle_head_body},
      {"restore_bundle_assets", Task, Owner::Storage, {{"path", Text, Req}}, nullptr, restore_bundle_assets_body},
      // Media.
      {"media_status", AtOnce, Owner::Media, {}, &kNeedsMedia, media_status_body},
      {"media_asset_info",
       AtOnce,
       Owner::Media,
       {{"assetRef", Text, Req}},
       &kNeedsMedia,
       media_commands::media_asset_info},
      {"media_hydrate_asset",
       Task,
       Owner::Media,
       {{"assetRef", Text, Req}},
       &kNeedsMedia,
       media_commands::media_hydrate_asset},
      {"media_store_bytes",
       Task,
       Owner::Media,
       {{"base64", Base64, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}},
       &kNeedsMedia,
       nullptr,
       media_commands::media_store_bytes},
      {"media_store_path",
       Task,
       Owner::Media,
       {{"path", Text, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}},
       &kNeedsMedia,
       media_commands::media_store_path},
      {"media_store_url",
       Task,
       Owner::Media,
       {{"url", Text, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}},
       &kNeedsMedia,
       media_commands::media_store_url},
      // The door.
      {"board_door_address", AtOnce, Owner::Door, {}, nullptr, door_commands::board_door_address},
      // The probe may take a second: off the main loop.
      {"board_door_status", Task, Owner::Door, {}, nullptr, door_commands::board_door_status},
      {"door_ready", AtOnce, Owner::Door, {}, &kNeedsDoor, door_commands::door_ready},
      {"door_result", AtOnce, Owner::Door, {{"id", U64, Req}, {"reply", Any, Req}}, &kNeedsDoor, door_result_body},
      // Agent seats. The long ones (a connect's probes and handshake, a turn, a sign-in's probes,
      // the end of a program's tree) run on threads of their own.
      {"resident_connect",
       Own,
       Owner::Seats,
       {{"provider", Text, Opt}, {"model", Text, Opt}, {"effort", Text, Opt}, {"web", Bool, Opt}, {"fast", Bool, Opt}},
       &kNeedsSeats,
       resident_commands::resident_connect},
      {"resident_disconnect", Own, Owner::Seats, {}, &kNeedsSeats, resident_commands::resident_disconnect},
      {"resident_send",
       Own,
       Owner::Seats,
       {{"text", Text, Req}, {"parts", List, Opt}},
       &kNeedsSeats,
       resident_commands::resident_send},
      {"resident_stop", Task, Owner::Seats, {}, &kNeedsSeats, resident_commands::resident_stop},
      {"resident_steer", Own, Owner::Seats, {{"text", Text, Req}}, &kNeedsSeats, resident_commands::resident_steer},
      {"resident_status", Task, Owner::Seats, {}, &kNeedsSeats, resident_commands::resident_status},
      {"resident_sign_in", Own, Owner::Seats, {}, &kNeedsSeats, resident_commands::resident_sign_in},
      {"resident_session", Task, Owner::Seats, {}, &kNeedsSeats, resident_commands::resident_session},
      {"seat_catalog", Task, Owner::Seats, {{"seat", Text, Opt}}, &kNeedsSeats, seat_catalog_commands::seat_catalog},
      // One Cursor run may take minutes.
      {"cursor_send",
       Own,
       Owner::Seats,
       {{"model", Text, Req},
        {"effort", Text, Opt},
        {"fast", Bool, Opt},
        {"mode", Text, Req},
        {"permission", Text, Req},
        {"chatId", Text, Opt},
        {"text", Text, Req}},
       &kNeedsSeats,
       cursor_commands::cursor_send},
      // The ACP agent client.
      {"acp_start",
       Task,
       Owner::Acp,
       {{"command", Text, Req},
        {"args", List, Opt},
        {"env", Any, Opt},
        {"cwd", Text, Opt},
        {"board", Any, Opt},
        {"authMethod", Text, Opt}},
       nullptr,
       acp_commands::acp_start},
      {"acp_prompt", Task, Owner::Acp, {{"text", Text, Req}, {"parts", List, Opt}}, nullptr, acp_commands::acp_prompt},
      {"acp_cancel", Task, Owner::Acp, {}, nullptr, acp_commands::acp_cancel},
      {"acp_set_config_option",
       Task,
       Owner::Acp,
       {{"configId", Text, Req}, {"value", Text, Req}},
       nullptr,
       acp_commands::acp_set_config_option},
      {"acp_stop", Task, Owner::Acp, {}, nullptr, acp_commands::acp_stop},
      {"acp_status", Task, Owner::Acp, {}, nullptr, acp_commands::acp_status},
      {"acp_session", Task, Owner::Acp, {}, nullptr, acp_commands::acp_session},
      // Voice.
      {"dictation_start",
       AtOnce,
       Owner::Voice,
       {{"pauseMs", U64, Opt}, {"languageId", Text, Opt}, {"deviceName", Text, Opt}, {"holdModel", Bool, Opt}},
       nullptr,
       dictation_commands::dictation_start},
      {"dictation_stop", AtOnce, Owner::Voice, {{"flush", Bool, Opt}}, nullptr, dictation_commands::dictation_stop},
      {"dictation_status", Task, Owner::Voice, {{"packId", Text, Opt}}, nullptr, dictation_commands::dictation_status},
      {"dictation_model_download",
       AtOnce,
       Owner::Voice,
       {{"packId", Text, Opt}},
       nullptr,
       dictation_commands::dictation_model_download},
      {"dictation_model_cancel", AtOnce, Owner::Voice, {}, nullptr, dictation_commands::dictation_model_cancel},
      {"dictation_model_remove",
       Task,
       Owner::Voice,
       {{"packId", Text, Opt}},
       nullptr,
       dictation_commands::dictation_model_remove},
      {"dictation_language_catalog", AtOnce, Owner::Voice, {}, nullptr, dictation_commands::dictation_language_catalog},
      {"input_devices", AtOnce, Owner::Voice, {}, nullptr, device_commands::input_devices},
      {"output_devices", AtOnce, Owner::Voice, {}, nullptr, device_commands::output_devices},
      {"set_output_device", AtOnce, Owner::Voice, {{"name", Text, Opt}}, nullptr, device_commands::set_output_device},
      {"speak_text", AtOnce, Owner::Voice, {{"request", Map, Req}}, nullptr, speech_commands::speak_text},
      {"speech_stop", AtOnce, Owner::Voice, {}, nullptr, speech_commands::speech_stop},
      {"voice_package_catalog", Task, Owner::Voice, {}, nullptr, voice_package_commands::voice_package_catalog},
      {"voice_package_download",
       AtOnce,
       Owner::Voice,
       {{"voiceId", Text, Req}},
       nullptr,
       voice_package_commands::voice_package_download},
      {"voice_package_cancel",
       AtOnce,
       Owner::Voice,
       {{"voiceId", Text, Req}},
       nullptr,
       voice_package_commands::voice_package_cancel},
      {"voice_package_remove",
       Task,
       Owner::Voice,
       {{"voiceId", Text, Req}},
       nullptr,
       voice_package_commands::voice_package_remove},
      {"voice_package_preview",
       AtOnce,
       Owner::Voice,
       {{"voiceId", Text, Req}},
       nullptr,
       voice_package_commands::voice_package_preview},
      {"clip_record_start",
       AtOnce,
       Owner::Voice,
       {{"deviceName", Text, Opt}},
       nullptr,
       clip_commands::clip_record_start},
      {"clip_record_stop", Task, Owner::Voice, {}, nullptr, clip_commands::clip_record_stop},
      {"clip_record_cancel", AtOnce, Owner::Voice, {}, nullptr, clip_commands::clip_record_cancel},
      {"clip_record_status", AtOnce, Owner::Voice, {}, nullptr, clip_commands::clip_record_status},
      {"clip_export_mp3",
       Task,
       Owner::Voice,
       {{"assetRef", Text, Req}, {"name", Text, Opt}},
       nullptr,
       clip_commands::clip_export_mp3},
      {"clip_transcribe", Task, Owner::Voice, {{"assetRef", Text, Req}}, nullptr, clip_commands::clip_transcribe},
  };
  // Always the same object, built on the first call. Its rows never move, because the vector is
  // const, and the pointers held by find_command depend on that.
  return kRows;
}

}  // namespace

// Opens the table to other files for reading only. The order is that of the rows above, grouped by
// owner, and a lookup by name does not depend on it.
const std::vector<CommandRow>& command_table() { return rows(); }

// Gives null for a name without a row, and callers must test for that before they use the result.
// "store_write" and "store_write_atomic" are separate keys, so neither is found in place of the
// other.
const CommandRow* find_command(std::string_view name) {
  // Exact bytes: no case folding, no trimming, no prefixes.
  static const auto* index = [] {
    // Never deleted, so the index itself is not torn down at exit. Building it inside a static
    // initializer means it is filled completely before any thread can search it.
    auto* m = new std::unordered_map<std::string_view, const CommandRow*>();
    // Stores addresses of rows, not copies, so r must be a reference: a copy made by the loop
    // would be gone after each round. A name used twice keeps its first row, and the second is
    // silently left out of the index.
    for (const CommandRow& r : rows()) m->emplace(r.name, &r);
    return m;
  }();
  // Hashes the given view directly, without building a std::string for the lookup, and changes
  // nothing in the map.
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

}  // namespace vantrel
