// Scheme handlers. The app scheme answers from memory on the main thread; media requests
// read files, so they run on the blocking pool and finish on the main loop.
#include "shell/schemes.h"

#include <libsoup/soup.h>

#include <memory>

#include "host/answer.h"
#include "media/media.h"
#include "shell/csp.h"
#include "shell/main_thread.h"
#include "shell/mime.h"

namespace vantrel::shell {
namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Answers two custom URI schemes for WebKit. A page request is checked, looked up and finished
// inside its callback; a media request has its strings copied out, is served on the blocking pool
// and comes back through queue_on_main. Both paths end in finish, which builds the response. The
// state objects are created at registration and deleted by the destroy function registered beside
// them.
struct AppSchemeState {
  PageSource pages;
  std::string csp;
};

// The pointer is borrowed from register_schemes' argument, so the app must outlive each media
// request, including those still on the pool.
struct MediaSchemeState {
  ShellApp* app;
};

void finish(WebKitURISchemeRequest* request, int status, const std::string& mime, GInputStream* body, gint64 length,
            const Headers& headers) {
  // The response takes its own reference on the stream, which is why finish_bytes drops its
  // reference once finish returns.
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(body, length);
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status), nullptr);
  SoupMessageHeaders* h = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (!mime.empty()) {
    webkit_uri_scheme_response_set_content_type(response, mime.c_str());
    soup_message_headers_replace(h, "Content-Type", mime.c_str());
  }
  // Appending keeps earlier values, so a Content-Type among these headers would stand beside the
  // one set from mime.
  for (const auto& [name, value] : headers) soup_message_headers_append(h, name.c_str(), value.c_str());
  webkit_uri_scheme_response_set_http_headers(response, h);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

void finish_bytes(WebKitURISchemeRequest* request, int status, const std::string& mime, GBytes* bytes,
                  const Headers& headers) {
  GInputStream* body = g_memory_input_stream_new_from_bytes(bytes);
  finish(request, status, mime, body, static_cast<gint64>(g_bytes_get_size(bytes)), headers);
  g_object_unref(body);
}

void finish_text(WebKitURISchemeRequest* request, int status, const char* text, const Headers& headers) {
  // The bytes are not copied, so text must stay valid for as long as WebKit reads it; the callers
  // here pass string literals.
  GBytes* bytes = g_bytes_new_static(text, std::char_traits<char>::length(text));
  finish_bytes(request, status, "text/plain", bytes, headers);
  g_bytes_unref(bytes);
}

Headers page_headers(std::string policy) {
  return {{"Content-Security-Policy", std::move(policy)},
          {"Cache-Control", "no-cache"},
          {"X-Content-Type-Options", "nosniff"}};
}

void serve_page_file(WebKitURISchemeRequest* request, gpointer data) {
  const auto& state = *static_cast<AppSchemeState*>(data);
  const Headers headers = page_headers(state.csp);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // A null method is let through and served like GET.
  if (method && g_strcmp0(method, "GET") != 0 && g_strcmp0(method, "HEAD") != 0) {
    finish_text(request, 405, "method not allowed", headers);
    return;
  }
  // Only the app's own host serves the page: vantrel://app/...
  GUri* uri = g_uri_parse(webkit_uri_scheme_request_get_uri(request), G_URI_FLAGS_ENCODED, nullptr);
  const bool own_host = uri && g_strcmp0(g_uri_get_host(uri), "app") == 0;
  // The URI was parsed with its escapes kept, so page_path_of does the only decoding: "%2541"
  // becomes "%41", not "A". It returns a string of its own, so the path outlives the unref below.
  const std::optional<std::string> path = own_host ? page_path_of(g_uri_get_path(uri)) : std::nullopt;
  if (uri) g_uri_unref(uri);
  const std::optional<PageBody> body = path ? state.pages.find(*path) : std::nullopt;
  if (!body) {
    finish_text(request, 404, "not found", headers);
    return;
  }
  // Embedded bytes live as long as the process; bytes read from a folder are kept alive by
  // the GBytes until WebKit is done with them.
  GBytes* bytes =
      body->owned
          ? g_bytes_new_with_free_func(
                body->data, body->size,
                [](gpointer keep) { delete static_cast<std::shared_ptr<const std::vector<unsigned char>>*>(keep); },
                new std::shared_ptr<const std::vector<unsigned char>>(body->owned))
          : g_bytes_new_static(body->data, body->size);
  const std::string mime(mime_type_for(*path));
  // An HTML page's own inline scripts may run; nothing else inline may.
  const std::string_view text(reinterpret_cast<const char*>(body->data), body->size);
  // An HTML file's policy is worked out from its own bytes on each request; other types and the
  // refusals above carry the base policy unchanged.
  finish_bytes(request, 200, mime, bytes,
               mime == "text/html" ? page_headers(policy_for_html(state.csp, text)) : headers);
  g_bytes_unref(bytes);
}

void serve_media(WebKitURISchemeRequest* request, gpointer data) {
  ShellApp* app = static_cast<MediaSchemeState*>(data)->app;
  // Copied into strings because the work runs on another thread after this callback has returned.
  std::string uri = webkit_uri_scheme_request_get_uri(request);
  const char* m = webkit_uri_scheme_request_get_http_method(request);
  std::string method = m ? m : "GET";
  std::string range;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    // Without a Range header the string stays empty, and that is what serve_asset_request
    // receives.
    if (const char* r = soup_message_headers_get_one(h, "Range")) range = r;
  }
  // Keeps the request alive until the queued lambda below has finished it. That lambda drops this
  // reference, so answer must run exactly once per request.
  g_object_ref(request);
  const auto answer = [request](std::shared_ptr<AssetReply> reply) {
    // WebKit objects are touched only on the main loop, so the pool thread hands over just the
    // reply. The shared pointer lets the queued function be copied without copying the body.
    queue_on_main([request, reply] {
      // g_bytes_new copies the body, so WebKit can go on reading after the reply is freed with the
      // lambda.
      GBytes* bytes = g_bytes_new(reply->body.data(), reply->body.size());
      finish_bytes(request, reply->status, reply->mime, bytes, reply->headers);
      g_bytes_unref(bytes);
      g_object_unref(request);
    });
  };
  spawn_blocking_guarded(
      kMediaScheme,
      [app, answer, method = std::move(method), uri = std::move(uri), range = std::move(range)] {
        answer(std::make_shared<AssetReply>(serve_asset_request(*app, method, uri, range)));
      },
      [answer] {
        // This reply goes through answer too, so the request is still finished and its reference
        // dropped.
        answer(std::make_shared<AssetReply>(AssetReply{500, "", {}, {}}));
      });
}

}  // namespace

void register_schemes(WebKitWebContext* context, ShellApp& app, PageSource pages, std::string csp) {
  webkit_web_context_register_uri_scheme(context, kAppScheme, serve_page_file,
                                         new AppSchemeState{std::move(pages), std::move(csp)},
                                         [](gpointer p) { delete static_cast<AppSchemeState*>(p); });
  webkit_web_context_register_uri_scheme(context, kMediaScheme, serve_media, new MediaSchemeState{&app},
                                         [](gpointer p) { delete static_cast<MediaSchemeState*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // The two schemes are different origins, so both get both marks.
  for (const char* scheme : {kAppScheme, kMediaScheme}) {
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme);
  }
}

}  // namespace vantrel::shell
