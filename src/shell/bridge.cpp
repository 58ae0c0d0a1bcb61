// Page calls in, answers out. Every call is answered exactly once: by the command's resolver,
// by the shell's "not found" refusal, or, should a command drop its resolver unanswered, by a
// refusal saying so, so no promise in the page waits forever. Answers from task threads are
// carried to the main loop, where WebKit may be touched.
#include "shell/bridge.h"

#include <atomic>
#include <memory>
#include <string>

#include "dispatch.h"
#include "shell/bridge_script.h"
#include "shell/envelope.h"
#include "shell/main_thread.h"

namespace vantrel::shell {
namespace {

// One call waiting for its answer. Owns a reference to WebKit's reply and to the JS context
// the reply value is made in; both are released on the main thread once answered.
class PendingCall {
 public:
  PendingCall(std::string name, WebKitScriptMessageReply* reply, JSCContext* context)
      : name_(std::move(name)), reply_(webkit_script_message_reply_ref(reply)),
        context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingCall() {
    if (!answered_.load()) send(Answer::refuse(unanswered_call_text(name_)));
  }

  void answer(const Answer& a) {
    if (answered_.exchange(true)) return;  // a second answer to one call is dropped
    send(a);
  }

 private:
  void send(const Answer& a) {
    answered_.store(true);
    auto deliver = [reply = reply_, context = context_, text = reply_envelope(a)] {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (on_main_thread()) deliver();
    else queue_on_main(std::move(deliver));
  }

  std::string name_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

void refuse_now(JSCValue* message, WebKitScriptMessageReply* reply, const std::string& why) {
  const std::string text = reply_envelope(Answer::refuse(why));
  JSCValue* value = jsc_value_new_string(jsc_value_get_context(message), text.c_str());
  webkit_script_message_reply_return_value(reply, value);
  g_object_unref(value);
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  if (!jsc_value_is_string(message)) {
    refuse_now(message, reply, "The page sent a command call the native side could not read.");
    return TRUE;
  }
  gchar* raw = jsc_value_to_string(message);
  auto call = parse_page_call(raw ? std::string_view(raw) : std::string_view());
  g_free(raw);
  if (!call.ok()) {
    refuse_now(message, reply, call.error());
    return TRUE;
  }
  auto pending = std::make_shared<PendingCall>(call->name, reply, jsc_value_get_context(message));
  Resolver resolve = [pending](Answer a) { pending->answer(a); };
  try {
    if (!dispatch_command(app, call->name, call->args, resolve)) resolve(Answer::refuse(command_not_found_text(call->name)));
  } catch (...) {
    // Nothing may escape into WebKit's signal emission; the call is still answered.
    resolve(Answer::refuse("The command " + call->name + " failed inside the native side."));
  }
  return TRUE;
}

}  // namespace

void install_bridge(WebKitUserContentManager* manager, ShellApp& app, const std::string& stream_base) {
  WebKitUserScript* script = webkit_user_script_new(bridge_script(stream_base).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);
  const std::string signal = std::string("script-message-with-reply-received::") + kBridgeHandlerName;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_call), &app);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, kBridgeHandlerName, nullptr);
}

}  // namespace vantrel::shell
