// Page calls in, answers out. Every call is answered exactly once: by the command's resolver,
// by the shell's "not found" refusal, or, should a command drop its resolver unanswered, by a
// refusal saying so, so no promise in the page waits forever. Answers from task threads are
// carried to the main loop, where WebKit may be touched.
//
// The window's thread only takes the call's text from WebKit and hands the answer back. A call
// text larger than kHeavyCallBytes is read on the calls lane, and an answer larger than that is
// written on a worker, so a board of many megabytes never stops the window from painting or
// from closing. While a large call is being read, later calls wait behind it, so the commands
// still run in the order the page sent them; only the quit handshake's calls go ahead.
#include "shell/bridge.h"

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "call_limits.h"
#include "dispatch.h"
#include "platform/tasks.h"
#include "shell/bridge_script.h"
#include "shell/envelope.h"
#include "shell/main_thread.h"

namespace vantrel::shell {
namespace {

// One call waiting for its answer. Owns a reference to WebKit's reply and to the JS context
// the reply value is made in; both are released on the main thread once answered.
class PendingCall {
 public:
  PendingCall(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)), context_(JSC_CONTEXT(g_object_ref(context))) {}

  ~PendingCall() {
    if (!answered_.load()) send(Answer::refuse(unanswered_call_text(name_)));
  }

  // Set once the call is read, before it is dispatched.
  void set_name(std::string name) { name_ = std::move(name); }

  void answer(Answer a) {
    if (answered_.exchange(true)) return;  // a second answer to one call is dropped
    send(std::move(a));
  }

 private:
  void send(Answer a) {
    answered_.store(true);
    auto deliver = [reply = reply_, context = context_](const std::string& text) {
      JSCValue* value = jsc_value_new_string(context, text.c_str());
      webkit_script_message_reply_return_value(reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(reply);
      g_object_unref(context);
    };
    if (!on_main_thread()) {
      queue_on_main([deliver, text = reply_envelope(std::move(a))] { deliver(text); });
    } else if (!is_heavy_answer(a, kHeavyCallBytes)) {
      deliver(reply_envelope(std::move(a)));
    } else {
      platform::spawn_task([deliver, a = std::move(a)]() mutable {
        queue_on_main([deliver, text = reply_envelope(std::move(a))] { deliver(text); });
      });
    }
  }

  std::string name_;
  WebKitScriptMessageReply* reply_;
  JSCContext* context_;
  std::atomic<bool> answered_{false};
};

// The calls in the order the page sent them, each waiting until it is read and every call
// before it was dispatched. Main thread only.
struct TakenCall {
  std::shared_ptr<PendingCall> pending;
  std::optional<Result<PageCall, std::string>> call;  // set once read
};
std::deque<std::shared_ptr<TakenCall>> g_taken;

// The quit handshake's own calls never wait behind a large call still being read: the page
// sends them once what it needed has answered, and a close must be honoured within a second.
bool overtakes(const Result<PageCall, std::string>& call) {
  return call.ok() && (call->name == "quit_application" || call->name == "quit_hold");
}

void dispatch_read_call(ShellApp& app, const std::shared_ptr<PendingCall>& pending, Result<PageCall, std::string> call) {
  Resolver resolve = [pending](Answer a) { pending->answer(std::move(a)); };
  if (!call.ok()) {
    resolve(Answer::refuse(call.error()));
    return;
  }
  pending->set_name(call->name);
  try {
    if (!dispatch_command(app, call->name, call->args, resolve)) resolve(Answer::refuse(command_not_found_text(call->name)));
  } catch (...) {
    // Nothing may escape into WebKit's signal emission; the call is still answered.
    resolve(Answer::refuse("The command " + call->name + " failed inside the native side."));
  }
}

// Dispatches the calls at the front that are read.
void dispatch_ready(ShellApp& app) {
  while (!g_taken.empty() && g_taken.front()->call) {
    std::shared_ptr<TakenCall> next = std::move(g_taken.front());
    g_taken.pop_front();
    dispatch_read_call(app, next->pending, std::move(*next->call));
  }
}

// A call text's length in UTF-16 units and its first characters, asked of the script engine
// that holds it, so a call is measured without being copied.
struct CallShape {
  std::size_t units = 0;
  std::string head;
};
std::optional<CallShape> shape_of(JSCValue* message) {
  JSCValue* measure =
      jsc_context_evaluate(jsc_value_get_context(message), "(function (s) { return s.length + ' ' + s.slice(0, 128); })", -1);
  if (!measure) return std::nullopt;
  JSCValue* said = jsc_value_is_function(measure) ? jsc_value_function_call(measure, JSC_TYPE_VALUE, message, G_TYPE_NONE) : nullptr;
  g_object_unref(measure);
  if (!said) return std::nullopt;
  gchar* text = jsc_value_is_string(said) ? jsc_value_to_string(said) : nullptr;
  g_object_unref(said);
  if (!text) return std::nullopt;
  const std::string_view t(text);
  CallShape shape;
  const std::size_t space = t.find(' ');
  const std::string_view digits = t.substr(0, space);
  const bool read = space != std::string_view::npos && !digits.empty() && digits.size() < 17 &&
                    digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (read) {
    shape.units = std::stoull(std::string(digits));
    shape.head = std::string(t.substr(space + 1));
  }
  g_free(text);
  if (!read) return std::nullopt;
  return shape;
}

gboolean on_call(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply, gpointer data) {
  auto& app = *static_cast<ShellApp*>(data);
  auto pending = std::make_shared<PendingCall>(reply, jsc_value_get_context(message));
  if (!jsc_value_is_string(message)) {
    pending->answer(Answer::refuse("The page sent a command call the native side could not read."));
    return TRUE;
  }
  // A call larger than its command takes is refused before it is read: a text of hundreds of
  // megabytes is neither copied nor parsed. Its length in UTF-16 units is at most its length
  // in bytes, so nothing a command takes is refused here.
  if (const std::optional<CallShape> shape = shape_of(message)) {
    const std::string name = leading_command_name(shape->head).value_or("");
    if (shape->units > call_ceiling(name)) {
      pending->set_name(name);
      pending->answer(Answer::refuse(oversized_call_refusal(name)));
      return TRUE;
    }
  }
  gchar* raw = jsc_value_to_string(message);
  const std::string_view text = raw ? std::string_view(raw) : std::string_view();
  if (text.size() <= kHeavyCallBytes) {
    Result<PageCall, std::string> call = parse_page_call(text);
    g_free(raw);
    if (g_taken.empty() || overtakes(call)) {
      dispatch_read_call(app, pending, std::move(call));
    } else {
      g_taken.push_back(std::make_shared<TakenCall>(TakenCall{pending, std::move(call)}));
    }
    return TRUE;
  }
  auto taken = std::make_shared<TakenCall>(TakenCall{pending, std::nullopt});
  g_taken.push_back(taken);
  platform::spawn_in_order(platform::Lane::Calls, [&app, taken, raw] {
    auto call = std::make_shared<Result<PageCall, std::string>>(parse_page_call(raw ? std::string_view(raw) : ""));
    g_free(raw);
    queue_on_main([&app, taken, call] {
      taken->call = std::move(*call);
      dispatch_ready(app);
    });
  });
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
