// Every page command, one row each: how it runs, who owns it, what it reads, what it needs.
// Owners that are not part of this build yet answer every one of their commands with one
// sentence of their own, after the arguments were checked like any other call's.
#include "commands.h"

#include <unordered_map>

#include "archive.h"
#include "archive_read.h"
#include "door.h"
#include "door_bridge.h"
#include "log.h"
#include "media.h"
#include "page_watch.h"
#include "quit.h"
#include "runtime_home.h"
#include "seat_bridge.h"
#include "stamp.h"
#include "store_commands.h"
#include "text.h"

namespace vantrel {

// One refusal sentence per owner, not per command. Each says what did not happen, so the page can
// show it as it stands; not_built passes it on unchanged.
std::string not_built_text(Owner owner) {
  // There is no default label, so a compiler that checks enum switches can point out an Owner
  // added without a sentence.
  switch (owner) {
    case Owner::Shell: return "That shell command is not part of this build, so nothing was done.";
    case Owner::Storage: return "Board storage is not part of this build yet, so nothing was read or written.";
    case Owner::Media: return "Media storage is not part of this build yet, so nothing was stored or read.";
    case Owner::Door: return "The board door is not part of this build yet, so nothing was done.";
    case Owner::Seats: return "Agent seats are not part of this build yet, so no agent program was started or asked.";
    case Owner::Acp: return "The ACP agent client is not part of this build yet, so no agent program was started or asked.";
    case Owner::Voice: return "Voice is not part of this build yet, so nothing was spoken, recorded or installed.";
  }
  // Reached only by a value outside the cases above; it keeps every path returning a string.
  return "That command is not part of this build yet, so nothing was done.";
}

namespace {

// The owner is a template argument, so each instantiation has the signature of a real body and
// needs no capture to stand in a row. The Seats, Acp and Voice rows use it; to give one of those
// commands a real body, change the last field of its row.
template <Owner O>
void not_built(AppHandle&, const json&, Resolver resolve) {
  // The arguments play no part: acp_start and acp_stop both get the Owner::Acp sentence, whatever
  // came with the call.
  resolve(Answer::refuse(not_built_text(O)));
}

// Hides the state's type behind one common signature, so the same StateNeed type can ask for
// media, door or seats.
template <class T>
bool has_state(AppHandle& app) {
  // Looks the state up afresh on each call and remembers nothing, so the answer turns true as soon
  // as start-up has registered the state.
  return app.state<T>() != nullptr;
}

// Pairs a test with the sentence for the case where it fails. The rows hold this object's address,
// so it must live as long as the table does.
const StateNeed kNeedsMedia{has_state<MediaHost>,
                            "Media storage has not finished starting, so nothing was done. Try again in a moment."};
// This sentence speaks of the whole session and invites no retry, unlike those for media and
// seats, whose state may still be on its way.
const StateNeed kNeedsDoor{has_state<DoorState>, "The board door is not open in this session, so nothing was done."};
// The seat rows name this need although their bodies only refuse, so a call made too early can be
// told to wait, and a real body will find the need already in place.
const StateNeed kNeedsSeats{has_state<SeatBridge>,
                            "The agent seats have not finished starting, so nothing was done. Try again in a moment."};

// The shell's own arms.

void build_stamp_body(AppHandle&, const json&, Resolver resolve) { resolve(Answer::of(build_stamp_json())); }

void shell_log_path_body(AppHandle&, const json&, Resolver resolve) {
  auto path = shell_log_path();
  // The lookup can fail, so value() is read only once ok() has been seen; otherwise the page gets
  // the lookup's own error text.
  resolve(path.ok() ? Answer::of(path.value()) : Answer::refuse(path.error()));
}

// Relies on its row declaring both keys as required text: indexing a const json with a missing key
// is undefined behaviour, and get_ref throws on a value of another type.
void log_page_problem_body(AppHandle&, const json& args, Resolver resolve) {
  // References are enough because the call ends before this body returns. The archive bodies
  // further down hand work to another thread and must copy instead.
  log_page_problem(args["kind"].get_ref<const std::string&>(), args["detail"].get_ref<const std::string&>());
  // Answers null once the logger has returned; nothing about how the logging went is passed to the
  // page.
  resolve(Answer::of(nullptr));
}

// quit_application returns a complete Answer, so it goes out unwrapped. It is evaluated before
// resolve is called, so the page hears nothing until it has returned.
void quit_application_body(AppHandle& app, const json&, Resolver resolve) { resolve(quit_application(app)); }
void quit_hold_body(AppHandle& app, const json&, Resolver resolve) { resolve(quit_hold(app)); }

// Arms of other owners that the start-up already serves.

void media_status_body(AppHandle& app, const json&, Resolver resolve) {
  // Dereferences the state without a test, so the row must keep &kNeedsMedia. Without it, a call
  // before media storage is registered would dereference null.
  resolve(Answer::of(media_status(*app.state<MediaHost>())));
}

// Hands the page's reply to whoever waits under the id. The reply is declared Any and passed on as
// it came. The state is used untested, which is why the row needs &kNeedsDoor.
void door_result_body(AppHandle& app, const json& args, Resolver resolve) {
  // A reply nobody waits for any more (timed out, or answered) is dropped.
  if (DoorState::ReplySlot slot = app.state<DoorState>()->take_reply_slot(args["id"].get<std::uint64_t>()))
    slot(args["reply"]);
  // Sent in both cases, so the page cannot tell a delivered reply from a dropped one. A slot that
  // was found has already been called by this point.
  resolve(Answer::of(nullptr));
}

// The archive arms: the writing and reading run on the blocking pool.
Answer archive_answer(const Result<json, std::string>& r) {
  // An error text can hold bytes that are not valid UTF-8, for instance from a path, and the JSON
  // serializer throws on those by default, so it is repaired first. The success value is JSON
  // already and goes out unchanged.
  return r.ok() ? Answer::of(r.value()) : Answer::refuse(text::lossy_utf8(r.error()));
}

// The media state is taken now; null while it has not been registered (the writer and the
// restore refuse in their own order, so an archive of texts alone also waits for it).
void write_archive_copy_body(AppHandle& app, const json& args, Resolver resolve) {
  // The resolver is moved away here, so this body must not use it afterwards. The third argument
  // is the sentence for a job that could not be scheduled. The lambda holds its own copies of path
  // and entries, because args is only a reference and the job may run after this body has
  // returned.
  storage_commands::run_blocking("write_archive_copy", std::move(resolve),
                                 "The archive could not be scheduled, so nothing was written.",
               [media = app.state<MediaHost>(), path = args["path"].get<std::string>(), entries = args["entries"]] {
                 // Noted before the writing starts, so it happens even when the write is then
                 // refused.
                 storage_commands::note_copy_target(path);
                 // The raw pointer is lent for this one call, while the captured handle stays in
                 // the lambda until the job is over.
                 return archive_answer(write_archive_copy(media.get(), path, entries));
               });
}

// Only the path is needed to read a head, so this arm takes no media state and works the same
// before and after media storage has started.
void read_bundle_head_body(AppHandle&, const json& args, Resolver resolve) {
  storage_commands::run_blocking("read_bundle_head", std::move(resolve),
                                 "The bundle could not be scheduled, so nothing was read.",
               [path = args["path"].get<std::string>()] { return archive_answer(read_bundle_head(path)); });
}

// The row names no StateNeed. Adding &kNeedsMedia there would put the media refusal ahead of the
// checks restore_bundle_assets makes in its own order.
void restore_bundle_assets_body(AppHandle& app, const json& args, Resolver resolve) {
  storage_commands::run_blocking("restore_bundle_assets", std::move(resolve),
                                 "The bundle could not be scheduled, so nothing was read.",
               [media = app.state<MediaHost>(), path = args["path"].get<std::string>()] {
                 return archive_answer(restore_bundle_assets(media.get(), path));
               });
}

// Short names that keep a row readable. This column does not describe everything a body does: the
// archive rows say Task, and their bodies then hand the work on to the blocking pool.
constexpr Runs AtOnce = Runs::AtOnce, Task = Runs::Task, InOrder = Runs::InOrder;
// The type in a row and the type its body reads must change together: door_result declares id as
// U64, and door_result_body reads it as std::uint64_t.
constexpr ArgType Text = ArgType::Text, Bool = ArgType::Bool, U64 = ArgType::Unsigned, List = ArgType::List,
                  Map = ArgType::Map, Any = ArgType::Any, Fence = ArgType::Fence;
// An argument's third field says whether it may be left out, hence false for required and true for
// optional. In store_read_reconciled, name must be present and kind may be missing. The bare true
// or false in a row's own third place is a separate field.
constexpr bool Req = false, Opt = true;

// The fields of a row are, in order: name, way of running, a flag, owner, arguments, needed state
// or nullptr, body. The store_write_atomic row, for example, requires name and text, accepts kind
// and expect, and needs no registered state.
const std::vector<CommandRow>& rows() {
  // Built once, on the first call, and const from then on. find_command keeps pointers to these
  // rows, so the vector must never grow or be reordered after that. A new command needs only a row
  // here, since the index is filled from this table.
  static const std::vector<CommandRow> kRows = {
      // The shell.
      {"build_stamp", AtOnce, true, Owner::Shell, {}, nullptr, build_stamp_body},
      {"shell_log_path", AtOnce, true, Owner::Shell, {}, nullptr, shell_log_path_body},
      {"log_page_problem", AtOnce, true, Owner::Shell, {{"kind", Text, Req}, {"detail", Text, Req}}, nullptr,
       log_page_problem_body},
      {"quit_application", AtOnce, true, Owner::Shell, {}, nullptr, quit_application_body},
      {"quit_hold", AtOnce, true, Owner::Shell, {}, nullptr, quit_hold_body},
      // Storage.
      {"store_home", AtOnce, false, Owner::Storage, {}, nullptr, storage_commands::store_home},
      {"store_read", InOrder, false, Owner::Storage, {{"name", Text, Req}}, nullptr, storage_commands::store_read},
      {"store_write", InOrder, true, Owner::Storage, {{"name", Text, Req}, {"text", Text, Req}}, nullptr,
       storage_commands::store_write},
      {"store_remove", InOrder, false, Owner::Storage, {{"name", Text, Req}}, nullptr, storage_commands::store_remove},
      {"store_list", InOrder, false, Owner::Storage, {{"scan", Text, Req}}, nullptr, storage_commands::store_list},
      {"store_snapshot", InOrder, false, Owner::Storage, {}, nullptr, storage_commands::store_snapshot},
      {"store_write_atomic", InOrder, false, Owner::Storage,
       {{"name", Text, Req}, {"text", Text, Req}, {"kind", Text, Opt}, {"expect", List, Opt}},
       nullptr, storage_commands::store_write_atomic},
      {"store_read_reconciled", InOrder, false, Owner::Storage, {{"name", Text, Req}, {"kind", Text, Opt}}, nullptr,
       storage_commands::store_read_reconciled},
      {"store_sweep_temps", InOrder, false, Owner::Storage, {}, nullptr, storage_commands::store_sweep_temps},
      {"open_store_home", AtOnce, false, Owner::Storage, {}, nullptr, storage_commands::open_store_home},
      {"store_root_report", AtOnce, false, Owner::Storage, {}, nullptr, storage_commands::store_root_report},
      {"set_store_root", InOrder, false, Owner::Storage, {{"base", Text, Req}}, nullptr, storage_commands::set_store_root},
      {"clear_store_root", InOrder, false, Owner::Storage, {}, nullptr, storage_commands::clear_store_root},
      {"pick_store_root", AtOnce, false, Owner::Storage, {}, nullptr, storage_commands::pick_store_root},
      {"reveal_in_folder", AtOnce, false, Owner::Storage, {{"path", Text, Req}}, nullptr, storage_commands::reveal_in_folder},
      {"choose_save_path", AtOnce, false, Owner::Storage, {{"suggestedName", Text, Req}, {"startDir", Text, Opt}}, nullptr,
       storage_commands::choose_save_path},
      {"choose_board_to_open", AtOnce, false, Owner::Storage, {{"startDir", Text, Opt}}, nullptr,
       storage_commands::choose_board_to_open},
      {"read_chosen_text", Task, false, Owner::Storage, {{"path", Text, Req}}, nullptr, storage_commands::read_chosen_text},
      {"save_asset_copy", Task, false, Owner::Storage, {{"assetRef", Text, Req}, {"path", Text, Req}}, nullptr,
       storage_commands::save_asset_copy},
      {"save_bytes_copy", Task, false, Owner::Storage, {{"base64", Text, Req}, {"path", Text, Req}}, nullptr,
       storage_commands::save_bytes_copy},
      {"write_archive_copy", Task, true, Owner::Storage, {{"path", Text, Req}, {"entries", List, Req}}, nullptr,
       write_archive_copy_body},
      {"read_bundle_head", Task, true, Owner::Storage, {{"path", Text, Req}}, nullptr, read_bundle_head_body},
      {"restore_bundle_assets", Task, true, Owner::Storage, {{"path", Text, Req}}, nullptr,
       restore_bundle_assets_body},
      // Media.
      {"media_status", AtOnce, false, Owner::Media, {}, &kNeedsMedia, media_status_body},
      {"media_asset_info", AtOnce, false, Owner::Media, {{"assetRef", Text, Req}}, &kNeedsMedia,
       media_commands::media_asset_info},
      {"media_hydrate_asset", Task, false, Owner::Media, {{"assetRef", Text, Req}}, &kNeedsMedia,
       media_commands::media_hydrate_asset},
      {"media_store_bytes", Task, false, Owner::Media,
       {{"base64", Text, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}}, &kNeedsMedia,
       media_commands::media_store_bytes},
      {"media_store_path", Task, false, Owner::Media,
       {{"path", Text, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}}, &kNeedsMedia,
       media_commands::media_store_path},
      {"media_store_url", Task, false, Owner::Media,
       {{"url", Text, Req}, {"declaredMime", Text, Opt}, {"fence", Fence, Opt}}, &kNeedsMedia,
       media_commands::media_store_url},
      // The door.
      {"board_door_address", AtOnce, false, Owner::Door, {}, nullptr, door_commands::board_door_address},
      // The probe may take a second: off the main loop.
      {"board_door_status", Task, false, Owner::Door, {}, nullptr, door_commands::board_door_status},
      {"door_ready", AtOnce, false, Owner::Door, {}, &kNeedsDoor, door_commands::door_ready},
      {"door_result", AtOnce, true, Owner::Door, {{"id", U64, Req}, {"reply", Any, Req}}, &kNeedsDoor, door_result_body},
      // Agent seats.
      {"resident_connect", Task, false, Owner::Seats,
       {{"provider", Text, Req}, {"model", Text, Opt}, {"effort", Text, Opt}, {"web", Bool, Opt}, {"fast", Bool, Opt}},
       &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_disconnect", Task, false, Owner::Seats, {}, &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_send", Task, false, Owner::Seats, {{"text", Text, Req}, {"parts", List, Opt}}, &kNeedsSeats,
       not_built<Owner::Seats>},
      {"resident_stop", Task, false, Owner::Seats, {}, &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_steer", Task, false, Owner::Seats, {{"text", Text, Req}}, &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_status", Task, false, Owner::Seats, {}, &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_sign_in", Task, false, Owner::Seats, {}, &kNeedsSeats, not_built<Owner::Seats>},
      {"resident_session", Task, false, Owner::Seats, {}, &kNeedsSeats, not_built<Owner::Seats>},
      {"seat_catalog", Task, false, Owner::Seats, {{"seat", Text, Req}}, &kNeedsSeats, not_built<Owner::Seats>},
      {"cursor_send", Task, false, Owner::Seats,
       {{"model", Text, Opt},
        {"effort", Text, Opt},
        {"fast", Bool, Opt},
        {"mode", Text, Opt},
        {"permission", Text, Opt},
        {"chatId", Text, Opt},
        {"text", Text, Req}},
       &kNeedsSeats, not_built<Owner::Seats>},
      // The ACP agent client.
      {"acp_start", Task, false, Owner::Acp,
       {{"command", Text, Req},
        {"args", List, Opt},
        {"env", Map, Opt},
        {"cwd", Text, Opt},
        {"board", Map, Opt},
        {"authMethod", Text, Opt}},
       nullptr, not_built<Owner::Acp>},
      {"acp_prompt", Task, false, Owner::Acp, {{"text", Text, Req}, {"parts", List, Opt}}, nullptr, not_built<Owner::Acp>},
      {"acp_cancel", Task, false, Owner::Acp, {}, nullptr, not_built<Owner::Acp>},
      {"acp_set_config_option", Task, false, Owner::Acp, {{"configId", Text, Req}, {"value", Text, Req}}, nullptr,
       not_built<Owner::Acp>},
      {"acp_stop", Task, false, Owner::Acp, {}, nullptr, not_built<Owner::Acp>},
      {"acp_status", Task, false, Owner::Acp, {}, nullptr, not_built<Owner::Acp>},
      {"acp_session", Task, true, Owner::Acp, {}, nullptr, not_built<Owner::Acp>},
      // Voice.
      {"dictation_start", AtOnce, false, Owner::Voice,
       {{"pauseMs", U64, Opt}, {"languageId", Text, Opt}, {"deviceName", Text, Opt}, {"holdModel", Bool, Opt}}, nullptr,
       not_built<Owner::Voice>},
      {"dictation_stop", AtOnce, false, Owner::Voice, {{"flush", Bool, Opt}}, nullptr, not_built<Owner::Voice>},
      {"dictation_status", Task, false, Owner::Voice, {{"packId", Text, Opt}}, nullptr, not_built<Owner::Voice>},
      {"dictation_model_download", AtOnce, false, Owner::Voice, {{"packId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"dictation_model_cancel", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"dictation_model_remove", Task, false, Owner::Voice, {{"packId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"dictation_language_catalog", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"input_devices", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"output_devices", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"set_output_device", AtOnce, false, Owner::Voice, {{"name", Text, Opt}}, nullptr, not_built<Owner::Voice>},
      {"speak_text", AtOnce, false, Owner::Voice, {{"request", Map, Req}}, nullptr, not_built<Owner::Voice>},
      {"speech_stop", AtOnce, true, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"voice_package_catalog", Task, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"voice_package_download", AtOnce, false, Owner::Voice, {{"voiceId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"voice_package_cancel", AtOnce, false, Owner::Voice, {{"voiceId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"voice_package_remove", Task, false, Owner::Voice, {{"voiceId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"voice_package_preview", AtOnce, false, Owner::Voice, {{"voiceId", Text, Req}}, nullptr, not_built<Owner::Voice>},
      {"clip_record_start", AtOnce, false, Owner::Voice, {{"deviceName", Text, Opt}}, nullptr, not_built<Owner::Voice>},
      {"clip_record_stop", Task, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"clip_record_cancel", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"clip_record_status", AtOnce, false, Owner::Voice, {}, nullptr, not_built<Owner::Voice>},
      {"clip_export_mp3", Task, false, Owner::Voice, {{"assetRef", Text, Req}, {"name", Text, Req}}, nullptr,
       not_built<Owner::Voice>},
      {"clip_transcribe", Task, false, Owner::Voice, {{"assetRef", Text, Req}}, nullptr, not_built<Owner::Voice>},
  };
  return kRows;
}

}  // namespace

// Returns the very vector whose rows find_command points to, not a copy, so row addresses from
// either function can be compared.
const std::vector<CommandRow>& command_table() { return rows(); }

// Returns a pointer into the table, which the caller must not free, or null for an unknown name,
// which the caller must test for. "store_read" finds its row; "store" finds nothing.
const CommandRow* find_command(std::string_view name) {
  // Exact bytes: no case folding, no trimming, no prefixes.
  static const auto* index = [] {
    // Allocated once and left for the life of the process, so no destructor of the index runs at
    // exit. The initializer of a function-local static runs once, even when several threads arrive
    // together.
    auto* m = new std::unordered_map<std::string_view, const CommandRow*>();
    // The key views the row's name without copying it. emplace keeps the first entry for a key, so
    // of two rows with the same name the later one would never be found, and nothing would report
    // it.
    for (const CommandRow& r : rows()) m->emplace(r.name, &r);
    return m;
  }();
  // The map is reached through a pointer to const and is not changed after it is built, so lookups
  // from several threads need no lock.
  auto it = index->find(name);
  return it == index->end() ? nullptr : it->second;
}

}  // namespace vantrel
