// Scheme and bridge plumbing between WebKit and the window-system free shell code.
#include "shell/gtk_shell.h"

#include "platform/proxy.h"

#include <cstdio>
#include <memory>
#include <utility>

namespace tessel::gtk {

namespace {

// ---- schemes ----------------------------------------------------------------------------

struct SchemeDelivery {
  WebKitURISchemeRequest* request;  // owned reference
  page::Response response;
};

gboolean deliver_scheme_answer(gpointer data) {
  std::unique_ptr<SchemeDelivery> d(static_cast<SchemeDelivery*>(data));
  page::Response& r = d->response;
  GBytes* bytes = g_bytes_new(r.body.data(), r.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(r.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(r.status), r.reason.c_str());
  // WebKit takes the content type from the header map; the separate setter alone is not enough.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [name, value] : r.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
  if (const std::string* type = r.header("Content-Type")) webkit_uri_scheme_response_set_content_type(response, type->c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(d->request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
  g_object_unref(d->request);
  return G_SOURCE_REMOVE;
}

void on_scheme_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& handler = *static_cast<schemes::Handler*>(data);
  schemes::Request req;
  req.uri = webkit_uri_scheme_request_get_uri(request);
  if (const char* path = webkit_uri_scheme_request_get_path(request)) req.path = path;
  if (const char* method = webkit_uri_scheme_request_get_http_method(request)) req.method = method;
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h,
        [](const char* name, const char* value, gpointer out) {
          static_cast<decltype(req.headers)*>(out)->emplace_back(name, value);
        },
        &req.headers);
  }
  g_object_ref(request);
  handler(req, [request](page::Response response) {
    on_main_thread(deliver_scheme_answer, new SchemeDelivery{request, std::move(response)});
  });
}

// ---- bridge -----------------------------------------------------------------------------

struct Bridge {
  const CommandTable* table;
  std::string token;
  bridge::ShellOps ops;
};

struct ReplyDelivery {
  WebKitScriptMessageReply* reply;  // owned reference
  JSCContext* context;              // owned reference
  std::string envelope;
};

gboolean deliver_reply(gpointer data) {
  std::unique_ptr<ReplyDelivery> d(static_cast<ReplyDelivery*>(data));
  JSCValue* value = jsc_value_new_from_json(d->context, d->envelope.c_str());
  webkit_script_message_reply_return_value(d->reply, value);
  g_object_unref(value);
  g_object_unref(d->context);
  webkit_script_message_reply_unref(d->reply);
  return G_SOURCE_REMOVE;
}

gboolean on_bridge_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                           gpointer data) {
  const auto* b = static_cast<const Bridge*>(data);
  JSCContext* context = jsc_value_get_context(message);
  // The bootstrap sends JSON text that opens with its token. Anything else posted to the handler
  // (by another frame, which sees the handler too) is not serialized at all: an empty text,
  // which the token check refuses.
  gchar* text = jsc_value_is_string(message) ? jsc_value_to_string(message) : nullptr;
  jsc_context_clear_exception(context);
  const std::string json_text = text ? text : "";
  g_free(text);

  webkit_script_message_reply_ref(reply);
  g_object_ref(context);
  bridge::handle(*b->table, json_text, std::string_view(b->token), b->ops, [reply, context](Answer a) {
    on_main_thread(deliver_reply, new ReplyDelivery{reply, context, bridge::envelope_text(a)});
  });
  return TRUE;
}

// ---- web view policy --------------------------------------------------------------------

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  const auto* config = static_cast<const Config*>(data);
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action =
          webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      if (uri && page::navigation_allowed(uri, *config)) return FALSE;  // default: use
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) return FALSE;
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(response));
      if (uri && page::main_frame_allowed(uri)) return FALSE;
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    default:
      return FALSE;
  }
}

// Every permission a frame asks for is refused. The one the app uses, desktop notifications,
// its own origin holds from the start (below), so only its top frame (the only document of that
// origin; the service's frame and the PDF frame have origins of their own) may show them, and a
// request reaching this handler always comes from another origin.
gboolean on_permission_request(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
  webkit_permission_request_deny(request);
  return TRUE;
}

// No window is ever created from the page.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

// WebKit shows the notification through the desktop's notification service; a click on it
// brings the window forward before the page's own click handler runs.
gboolean on_show_notification(WebKitWebView*, WebKitNotification* notification, gpointer data) {
  g_signal_connect(notification, "clicked", G_CALLBACK(+[](WebKitNotification*, gpointer d) {
                     const auto* ops = static_cast<const bridge::ShellOps*>(d);
                     if (ops->show_window) ops->show_window();
                   }),
                   data);
  return FALSE;
}

// The page's own origin holds the notification permission from the start. WebKit lets a page
// ask only from a user gesture, and the page asks at start-up, where there is none.
void on_initialize_notification_permissions(WebKitWebContext* context, gpointer) {
  WebKitSecurityOrigin* app = webkit_security_origin_new_for_uri(page::kOrigin);
  GList* allowed = g_list_append(nullptr, app);
  webkit_web_context_initialize_notification_permissions(context, allowed, nullptr);
  g_list_free(allowed);
  webkit_security_origin_unref(app);
}

// The page's connections take the proxies the HTTP layer takes. When the environment names
// proxies, the web view gets them as custom settings (the same no_proxy list); otherwise it stays
// in WebKit's default mode, GIO's default resolver, which the HTTP layer asks as well.
void use_environment_proxies(WebKitWebsiteDataManager* data) {
  const auto env = proxy::from_environment();
  if (!env) return;
  const proxy::ResolverSettings s = proxy::resolver_settings(*env);
  if (s.nothing_proxied) {
    webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_NO_PROXY, nullptr);
    std::fputs("tessel: proxies from the environment: none (no_proxy is *)\n", stderr);
    return;
  }
  std::vector<const gchar*> ignore;
  for (const auto& host : s.ignore_hosts) ignore.push_back(host.c_str());
  ignore.push_back(nullptr);
  WebKitNetworkProxySettings* settings =
      webkit_network_proxy_settings_new(s.default_proxy.empty() ? nullptr : s.default_proxy.c_str(), ignore.data());
  // Told without user names and passwords.
  std::string told = s.default_proxy.empty() ? std::string() : "* " + proxy::redacted(s.default_proxy);
  for (const auto& [scheme, uri] : s.schemes) {
    webkit_network_proxy_settings_add_proxy_for_scheme(settings, scheme.c_str(), uri.c_str());
    told += (told.empty() ? "" : ", ") + scheme + " " + proxy::redacted(uri);
  }
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM, settings);
  webkit_network_proxy_settings_free(settings);
  std::fprintf(stderr, "tessel: proxies from the environment: %s; direct: %zu host(s)\n", told.c_str(),
               s.ignore_hosts.size());
}

WebKitWebContext* make_context(const Config& config) {
  const std::string id = config.bundle_id;
  gchar* data_dir = g_build_filename(g_get_user_data_dir(), id.c_str(), nullptr);
  gchar* cache_dir = g_build_filename(g_get_user_cache_dir(), id.c_str(), nullptr);
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir,
                                                                    "base-cache-directory", cache_dir, nullptr);
  g_free(data_dir);
  g_free(cache_dir);
  use_environment_proxies(data);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_sandbox_enabled(context, config.web_sandbox);
  g_signal_connect(context, "initialize-notification-permissions", G_CALLBACK(on_initialize_notification_permissions),
                   nullptr);
  return context;
}

}  // namespace

PageSetup PageSetup::for_config(const Config& config) {
  PageSetup p;
  p.token = page::new_token();
  p.bootstrap = page::bootstrap_script(config, page::Transport::WebKit, p.token);
  p.csp = page::build_csp(config, p.bootstrap, {"dmmedia:"});
  return p;
}

WebKitWebView* create_web_view(const Config& config, const CommandTable& table, std::vector<schemes::Scheme> list,
                               const PageSetup& setup, bridge::ShellOps ops) {
  WebKitWebContext* context = make_context(config);
  register_schemes(context, std::move(list));

  auto* kept_ops = new bridge::ShellOps(ops);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  install_bridge(content, table, setup.bootstrap, setup.token, std::move(ops));

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, config.devtools);
  webkit_settings_set_enable_write_console_messages_to_stdout(settings, config.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);

  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(content);
  g_object_unref(context);
  g_object_set_data_full(G_OBJECT(view), "tessel-shell-ops", kept_ops,
                         [](gpointer p) { delete static_cast<bridge::ShellOps*>(p); });
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), const_cast<Config*>(&config));
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
  g_signal_connect(view, "show-notification", G_CALLBACK(on_show_notification), kept_ops);
  return view;
}

void register_schemes(WebKitWebContext* context, std::vector<schemes::Scheme> list) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  for (auto& scheme : list) {
    // Secure (the page may use secure-context features) and CORS-enabled (module scripts);
    // never "local", which would keep module scripts from loading.
    webkit_security_manager_register_uri_scheme_as_secure(security, scheme.name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.name.c_str());
    webkit_web_context_register_uri_scheme(
        context, scheme.name.c_str(), on_scheme_request, new schemes::Handler(std::move(scheme.handler)),
        [](gpointer p) { delete static_cast<schemes::Handler*>(p); });
  }
}

void install_bridge(WebKitUserContentManager* manager, const CommandTable& table, const std::string& bootstrap,
                    std::string token, bridge::ShellOps ops) {
  const std::string pattern = std::string(page::kOrigin) + "/*";
  const gchar* const allow[] = {pattern.c_str(), nullptr};
  WebKitUserScript* script =
      webkit_user_script_new(bootstrap.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow, nullptr);
  webkit_user_content_manager_add_script(manager, script);
  webkit_user_script_unref(script);

  auto* b = new Bridge{&table, std::move(token), std::move(ops)};
  g_object_set_data_full(G_OBJECT(manager), "tessel-bridge", b, [](gpointer p) { delete static_cast<Bridge*>(p); });
  const std::string signal = std::string("script-message-with-reply-received::") + page::kMessageHandler;
  g_signal_connect(manager, signal.c_str(), G_CALLBACK(on_bridge_message), b);
  webkit_user_content_manager_register_script_message_handler_with_reply(manager, page::kMessageHandler, nullptr);
}

void present_window(GtkWindow* window) {
  gtk_widget_show(GTK_WIDGET(window));
  gtk_window_deiconify(window);
  gtk_window_present(window);
}

}  // namespace tessel::gtk
