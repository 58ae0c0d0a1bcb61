#pragma once
// The page commands of the ACP seat, as rows of the command table call them.
#include "host/answer.h"

namespace vantrel::acp_commands {

void acp_start(AppHandle& app, const json& args, Resolver resolve);
void acp_prompt(AppHandle& app, const json& args, Resolver resolve);
void acp_cancel(AppHandle& app, const json& args, Resolver resolve);
void acp_set_config_option(AppHandle& app, const json& args, Resolver resolve);
void acp_stop(AppHandle& app, const json& args, Resolver resolve);
void acp_status(AppHandle& app, const json& args, Resolver resolve);
void acp_session(AppHandle& app, const json& args, Resolver resolve);

}  // namespace vantrel::acp_commands
