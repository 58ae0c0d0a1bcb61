#pragma once
// The bodies of the storage rows of the command table: each reads its checked arguments,
// resolves the store folder afresh where it needs one, and answers through the resolver.
#include <functional>
#include <string>

#include "host/answer.h"

namespace vantrel::storage_commands {

void store_home(AppHandle& app, const json& args, Resolver resolve);
void store_read(AppHandle& app, const json& args, Resolver resolve);
void store_write(AppHandle& app, const json& args, Resolver resolve);
void store_append(AppHandle& app, const json& args, Resolver resolve);
void store_remove(AppHandle& app, const json& args, Resolver resolve);
void store_list(AppHandle& app, const json& args, Resolver resolve);
void store_snapshot(AppHandle& app, const json& args, Resolver resolve);
void store_write_atomic(AppHandle& app, const json& args, Resolver resolve);
void store_read_reconciled(AppHandle& app, const json& args, Resolver resolve);
void store_sweep_temps(AppHandle& app, const json& args, Resolver resolve);

void open_store_home(AppHandle& app, const json& args, Resolver resolve);
void store_root_report(AppHandle& app, const json& args, Resolver resolve);
void set_store_root(AppHandle& app, const json& args, Resolver resolve);
void clear_store_root(AppHandle& app, const json& args, Resolver resolve);
void pick_store_root(AppHandle& app, const json& args, Resolver resolve);

void reveal_in_folder(AppHandle& app, const json& args, Resolver resolve);
void choose_save_path(AppHandle& app, const json& args, Resolver resolve);
void choose_board_to_open(AppHandle& app, const json& args, Resolver resolve);

// Task commands: the file work runs on the blocking pool.
void read_chosen_text(AppHandle& app, const json& args, Resolver resolve);
// Runs `command`'s `work` on the blocking pool and answers what it answers; work that cannot
// run to its end (it throws, as when memory for a large copy runs out) is logged and answers
// `unfinished` instead of ending the process.
void run_blocking(const char* command, Resolver resolve, const std::string& unfinished, std::function<Answer()> work);
// A copy or bundle is about to be written to `path`: when it is a path the save dialog answered,
// it is noted (`outside_copies.h`), so a working copy a killed write leaves beside it is removed
// at the next start. Called from the blocking pool, before the write.
void note_copy_target(const std::string& path);
void save_asset_copy(AppHandle& app, const json& args, Resolver resolve);
void save_bytes_copy(AppHandle& app, json args, Resolver resolve);

}  // namespace vantrel::storage_commands
