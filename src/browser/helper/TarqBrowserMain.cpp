// tarq-browser: one never-shown WebKitGTK view for one run's private browser,
// driven by its parent over the socket on descriptor 3 (HelperWire.h). It
// ends when the parent says so, closes its end, or dies.

#include "browser/helper/HelperWire.h"

#include <webkit/webkit.h>

#include <cairo.h>
#include <glib-unix.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace {

using tarq::browser::wire::Message;
using tarq::browser::wire::field;

constexpr int kSocket = 3;

struct Helper {
    GMainLoop* loop = nullptr;
    WebKitNetworkSession* network = nullptr;
    WebKitWebView* view = nullptr;
    GtkWidget* window = nullptr;
    int width = 1280;
    int height = 800;
    std::string buffer;
    std::map<std::string, WebKitPolicyDecision*> decisions;
    long nextDecision = 0;
    bool ownLoadPending = false; // the next plain navigation is the parent's load
    bool mainProvisional = false;
    bool failedThisLoad = false;
    std::string requested; // the parent's load under way
};

Helper helper;

// `settled`: the main load just ended, whatever is-loading still says (it
// turns false only after this event, and the session must not wait for it).
void post(Message message, bool settled = false) {
    if (helper.view) {
        const char* uri = webkit_web_view_get_uri(helper.view);
        const char* title = webkit_web_view_get_title(helper.view);
        if (uri)
            message["url"] = uri;
        message["title"] = title ? title : "";
        message["loading"] = !settled && webkit_web_view_is_loading(helper.view) ? "1" : "0";
    }
    if (!tarq::browser::wire::send(kSocket, message))
        g_main_loop_quit(helper.loop);
}

void reply(const std::string& id, Message message) {
    message["ev"] = "reply";
    message["id"] = id;
    post(std::move(message));
}

void failReply(const std::string& id, const std::string& error) {
    reply(id, {{"ok", "0"}, {"error", error}});
}

void postAction(const std::string& id, const std::string& target, bool main) {
    post({{"ev", "action"}, {"id", id}, {"target", target}, {"main", main ? "1" : "0"}});
}

// One question to the page whether it holds frames, answered once: by the page,
// or as "it may" when the page has not answered within a second (a busy page,
// or one that waits for this very decision).
struct FrameQuestion {
    std::string id;
    std::string target;
    GCancellable* cancellable = g_cancellable_new();
    guint timeout = 0;
    bool answered = false;
};

void answer(FrameQuestion& question, bool frameless) {
    if (question.answered)
        return;
    question.answered = true;
    postAction(question.id, question.target, frameless);
}

void framesCounted(GObject*, GAsyncResult* result, gpointer data) {
    auto* question = static_cast<FrameQuestion*>(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_evaluate_javascript_finish(helper.view, result, &error);
    const bool frameless = value && jsc_value_is_number(value) && jsc_value_to_double(value) == 0;
    if (question->timeout)
        g_source_remove(question->timeout);
    answer(*question, frameless);
    g_clear_object(&value);
    g_clear_error(&error);
    g_object_unref(question->cancellable);
    delete question;
}

gboolean frameQuestionExpired(gpointer data) {
    auto* question = static_cast<FrameQuestion*>(data);
    question->timeout = 0;
    answer(*question, false);
    g_cancellable_cancel(question->cancellable);
    return G_SOURCE_REMOVE;
}

void askWhetherFrameless(const std::string& id, const std::string& target) {
    auto* question = new FrameQuestion{id, target};
    question->timeout = g_timeout_add(1000, frameQuestionExpired, question);
    webkit_web_view_evaluate_javascript(helper.view, "window.length", -1, "tarqsys.automation",
                                        nullptr, question->cancellable, framesCounted, question);
}

gboolean decidePolicy(WebKitWebView* view, WebKitPolicyDecision* decision,
                      WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
        if (!webkit_response_policy_decision_is_main_frame_main_resource(response)) {
            webkit_policy_decision_use(decision);
            return TRUE;
        }
        WebKitURIResponse* answer = webkit_response_policy_decision_get_response(response);
        Message message{{"ev", "response"}};
        const char* uri = webkit_uri_response_get_uri(answer);
        message["responseURL"] = uri ? uri : "";
        SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(answer);
        if (headers) {
            message["status"] = std::to_string(webkit_uri_response_get_status_code(answer));
            const char* disposition = soup_message_headers_get_one(headers, "Content-Disposition");
            message["disposition"] = disposition ? disposition : "";
        }
        message["canShow"] = webkit_response_policy_decision_is_mime_type_supported(response) ? "1" : "0";
        const auto id = std::to_string(helper.nextDecision++);
        message["id"] = id;
        helper.decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
        post(std::move(message));
        return TRUE;
    }
    auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(navigation);
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
        // No second view: the new window's page loads in this one, decided like any load.
        webkit_policy_decision_ignore(decision);
        if (uri && *uri) {
            helper.ownLoadPending = true;
            webkit_web_view_load_uri(view, uri);
        }
        return TRUE;
    }
    if (!uri || !*uri) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    // WebKitGTK does not say which frame an action targets. The parent's own
    // load, its redirects while provisional, and link, form and history
    // navigations count as the main frame.
    bool main = false;
    const auto kind = webkit_navigation_action_get_navigation_type(action);
    if (helper.ownLoadPending && kind == WEBKIT_NAVIGATION_TYPE_OTHER &&
        !webkit_navigation_action_is_redirect(action)) {
        helper.ownLoadPending = false;
        main = true;
    } else if (webkit_navigation_action_is_redirect(action) && helper.mainProvisional) {
        main = true;
    } else if (kind != WEBKIT_NAVIGATION_TYPE_OTHER) {
        main = true;
    }
    const auto id = std::to_string(helper.nextDecision++);
    helper.decisions[id] = WEBKIT_POLICY_DECISION(g_object_ref(decision));
    const std::string target = uri;
    if (!main && (target.starts_with("http:") || target.starts_with("https:"))) {
        // A script's or a timer's navigation, or a frame's load: on a page
        // without frames it can only be the main frame's, whose refusal the
        // session reports.
        askWhetherFrameless(id, target);
        return TRUE;
    }
    postAction(id, target, main);
    return TRUE;
}

void loadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
    switch (event) {
    case WEBKIT_LOAD_STARTED:
        helper.mainProvisional = true;
        helper.failedThisLoad = false;
        post({{"ev", "provisional"}});
        break;
    case WEBKIT_LOAD_REDIRECTED:
        post({{"ev", "state"}});
        break;
    case WEBKIT_LOAD_COMMITTED: {
        helper.mainProvisional = false;
        const char* uri = webkit_web_view_get_uri(helper.view);
        // WebKit answers an address it refuses outright (a restricted port) with a
        // blank page and no error: that is a failed load, not a page.
        if (!helper.requested.empty() && !helper.requested.starts_with("about:") && uri &&
            std::string(uri) == "about:blank") {
            helper.failedThisLoad = true;
            post({{"ev", "fail"}, {"counted", "1"}, {"message", "The browser refused to load this address."}});
        } else {
            post({{"ev", "commit"}});
        }
        helper.requested.clear();
        break;
    }
    case WEBKIT_LOAD_FINISHED:
        helper.mainProvisional = false;
        // A failed load finishes too; it was reported as a failure.
        post({{"ev", helper.failedThisLoad ? "state" : "finish"}}, true);
        helper.failedThisLoad = false;
        break;
    }
}

gboolean loadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer) {
    helper.mainProvisional = false;
    helper.failedThisLoad = true;
    const bool policy = error->domain == WEBKIT_POLICY_ERROR &&
                        error->code == WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE;
    const bool canceled = error->domain == WEBKIT_NETWORK_ERROR &&
                          error->code == WEBKIT_NETWORK_ERROR_CANCELLED;
    helper.requested.clear();
    post({{"ev", "fail"}, {"counted", policy || canceled ? "0" : "1"}, {"message", error->message}}, true);
    return TRUE; // no error page
}

void processTerminated(WebKitWebView*, WebKitWebProcessTerminationReason, gpointer) {
    helper.mainProvisional = false;
    post({{"ev", "crash"}});
}

void uriChanged(GObject*, GParamSpec*, gpointer) { post({{"ev", "uri"}}); }

void stateChanged(GObject*, GParamSpec*, gpointer) { post({{"ev", "state"}}); }

gboolean scriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, gpointer) {
    const char* text = webkit_script_dialog_get_message(dialog);
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
    case WEBKIT_SCRIPT_DIALOG_ALERT:
        post({{"ev", "dialog"}, {"kind", "alert"}, {"message", text ? text : ""}});
        break;
    case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        post({{"ev", "dialog"}, {"kind", "confirm"}, {"message", text ? text : ""}});
        break;
    case WEBKIT_SCRIPT_DIALOG_PROMPT:
        post({{"ev", "dialog"}, {"kind", "prompt"}, {"message", text ? text : ""}});
        break;
    case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        // Leaving a page is never held up by a question nobody sees.
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
    }
    return TRUE;
}

gboolean fileChooser(WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
    webkit_file_chooser_request_cancel(request);
    post({{"ev", "dialog"}, {"kind", "fileChooser"}, {"message", ""}});
    return TRUE;
}

gboolean permissionRequest(WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
    webkit_permission_request_deny(request);
    return TRUE;
}

gboolean authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, gpointer) {
    webkit_authentication_request_cancel(request);
    return TRUE;
}

gboolean print(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }

// A scripted pop-up asks for a view of its own; its page loads in this one
// instead, decided like any load, and none is made.
GtkWidget* createView(WebKitWebView* view, WebKitNavigationAction* action, gpointer) {
    WebKitURIRequest* request = webkit_navigation_action_get_request(action);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    if (uri && *uri) {
        helper.ownLoadPending = true;
        webkit_web_view_load_uri(view, uri);
    }
    return nullptr;
}

void downloadStarted(WebKitNetworkSession*, WebKitDownload* download, gpointer) {
    WebKitURIRequest* request = webkit_download_get_request(download);
    const char* uri = request ? webkit_uri_request_get_uri(request) : nullptr;
    webkit_download_cancel(download);
    post({{"ev", "download"}, {"target", uri ? uri : ""}});
}

void evaluated(GObject*, GAsyncResult* result, gpointer data) {
    std::string id(static_cast<char*>(data));
    g_free(data);
    GError* error = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(helper.view, result, &error);
    if (!value) {
        failReply(id, error ? error->message : "The page program failed.");
        g_clear_error(&error);
        return;
    }
    Message message{{"ok", "1"}};
    if (jsc_value_is_string(value)) {
        char* text = jsc_value_to_string(value);
        message["text"] = text;
        g_free(text);
    }
    g_object_unref(value);
    reply(id, std::move(message));
}

cairo_status_t appendPNG(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

void snapshotTaken(GObject*, GAsyncResult* result, gpointer data) {
    std::string id(static_cast<char*>(data));
    g_free(data);
    GError* error = nullptr;
    GdkTexture* texture = webkit_web_view_get_snapshot_finish(helper.view, result, &error);
    if (!texture) {
        failReply(id, error ? error->message : "no image");
        g_clear_error(&error);
        return;
    }
    const int width = gdk_texture_get_width(texture), height = gdk_texture_get_height(texture);
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, width);
    std::vector<unsigned char> pixels(static_cast<std::size_t>(stride) * height);
    gdk_texture_download(texture, pixels.data(), stride);
    g_object_unref(texture);
    cairo_surface_t* source =
        cairo_image_surface_create_for_data(pixels.data(), CAIRO_FORMAT_ARGB32, width, height, stride);
    // Exactly the viewport, whatever the scale, drawn over white.
    cairo_surface_t* target = cairo_image_surface_create(CAIRO_FORMAT_RGB24, helper.width, helper.height);
    cairo_t* cr = cairo_create(target);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    if (width > 0 && height > 0) {
        cairo_scale(cr, double(helper.width) / width, double(helper.height) / height);
        cairo_set_source_surface(cr, source, 0, 0);
        cairo_paint(cr);
    }
    cairo_destroy(cr);
    std::string png;
    const auto status = cairo_surface_write_to_png_stream(target, appendPNG, &png);
    cairo_surface_destroy(target);
    cairo_surface_destroy(source);
    if (status != CAIRO_STATUS_SUCCESS)
        failReply(id, "the picture could not be encoded");
    else
        reply(id, {{"ok", "1"}, {"png", png}});
}

std::string cookieLine(SoupCookie* cookie) {
    std::string domain = soup_cookie_get_domain(cookie);
    GDateTime* expires = soup_cookie_get_expires(cookie);
    std::string line = soup_cookie_get_http_only(cookie) ? "#HttpOnly_" : "";
    line += domain + "\t" + (domain.starts_with('.') ? "TRUE" : "FALSE") + "\t" +
            soup_cookie_get_path(cookie) + "\t" + (soup_cookie_get_secure(cookie) ? "TRUE" : "FALSE") +
            "\t" + std::to_string(expires ? g_date_time_to_unix(expires) : 0) + "\t" +
            soup_cookie_get_name(cookie) + "\t" + soup_cookie_get_value(cookie);
    return line;
}

void cookiesRead(GObject* manager, GAsyncResult* result, gpointer data) {
    std::string id(static_cast<char*>(data));
    g_free(data);
    GError* error = nullptr;
    GList* cookies = webkit_cookie_manager_get_all_cookies_finish(WEBKIT_COOKIE_MANAGER(manager), result, &error);
    std::string lines;
    for (GList* item = cookies; item; item = item->next) {
        lines += cookieLine(static_cast<SoupCookie*>(item->data));
        lines += '\n';
    }
    g_list_free_full(cookies, reinterpret_cast<GDestroyNotify>(soup_cookie_free));
    g_clear_error(&error);
    reply(id, {{"ok", "1"}, {"lines", lines}});
}

void handle(const Message& message) {
    const auto op = field(message, "op");
    const auto id = field(message, "id");
    if (op == "load") {
        helper.ownLoadPending = true;
        helper.requested = field(message, "target");
        webkit_web_view_load_uri(helper.view, helper.requested.c_str());
    } else if (op == "stop") {
        webkit_web_view_stop_loading(helper.view);
    } else if (op == "decide") {
        const auto found = helper.decisions.find(id);
        if (found == helper.decisions.end())
            return;
        if (field(message, "allow") == "1")
            webkit_policy_decision_use(found->second);
        else
            webkit_policy_decision_ignore(found->second);
        g_object_unref(found->second);
        helper.decisions.erase(found);
    } else if (op == "evaluate") {
        // The arguments travel as one JSON text that the program unpacks into
        // named constants: values, never spliced into the program.
        const std::string body = "const {" + field(message, "names") +
                                 "} = JSON.parse(__tarqArguments);\n" + field(message, "body");
        GVariantBuilder arguments;
        g_variant_builder_init(&arguments, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&arguments, "{sv}", "__tarqArguments",
                              g_variant_new_string(field(message, "arguments").c_str()));
        webkit_web_view_call_async_javascript_function(
            helper.view, body.c_str(), static_cast<gssize>(body.size()), g_variant_builder_end(&arguments),
            "tarqsys.automation", nullptr, nullptr, evaluated, g_strdup(id.c_str()));
    } else if (op == "snapshot") {
        webkit_web_view_get_snapshot(helper.view, WEBKIT_SNAPSHOT_REGION_VISIBLE,
                                     WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr, snapshotTaken,
                                     g_strdup(id.c_str()));
    } else if (op == "cookies") {
        webkit_cookie_manager_get_all_cookies(webkit_network_session_get_cookie_manager(helper.network),
                                              nullptr, cookiesRead, g_strdup(id.c_str()));
    } else if (op == "close") {
        g_main_loop_quit(helper.loop);
    }
}

gboolean readable(gint socket, GIOCondition condition, gpointer) {
    char chunk[65536];
    const auto n = ::read(socket, chunk, sizeof chunk);
    if (n <= 0 || (condition & (G_IO_HUP | G_IO_ERR))) {
        if (n > 0)
            helper.buffer.append(chunk, static_cast<std::size_t>(n));
        else {
            g_main_loop_quit(helper.loop);
            return G_SOURCE_REMOVE;
        }
    } else {
        helper.buffer.append(chunk, static_cast<std::size_t>(n));
    }
    while (auto message = tarq::browser::wire::take(helper.buffer))
        handle(*message);
    return G_SOURCE_CONTINUE;
}

} // namespace

int main(int argc, char** argv) {
    // Ends with the parent, also when the parent was killed.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc > 1 && std::atol(argv[1]) != getppid())
        return 1;
    signal(SIGPIPE, SIG_IGN);
    if (argc > 3) {
        helper.width = std::atoi(argv[2]);
        helper.height = std::atoi(argv[3]);
    }
    const std::string application = argc > 4 ? argv[4] : "";
    helper.loop = g_main_loop_new(nullptr, FALSE);
    if (!gtk_init_check()) {
        tarq::browser::wire::send(kSocket, {{"ev", "unsupported"}});
        return 0;
    }
    helper.network = webkit_network_session_new_ephemeral();
    g_signal_connect(helper.network, "download-started", G_CALLBACK(downloadStarted), nullptr);
    WebKitSettings* settings = webkit_settings_new();
    // Scripted pop-ups reach createView, which loads them in this view under
    // the host rule, so one to an ungranted host is reported.
    webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, TRUE);
    const auto slash = application.find('/');
    webkit_settings_set_user_agent_with_application_details(
        settings, application.substr(0, slash).c_str(),
        slash == std::string::npos ? nullptr : application.substr(slash + 1).c_str());
    helper.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "network-session", helper.network,
                                               "settings", settings, nullptr));
    g_signal_connect(helper.view, "decide-policy", G_CALLBACK(decidePolicy), nullptr);
    g_signal_connect(helper.view, "load-changed", G_CALLBACK(loadChanged), nullptr);
    g_signal_connect(helper.view, "load-failed", G_CALLBACK(loadFailed), nullptr);
    g_signal_connect(helper.view, "web-process-terminated", G_CALLBACK(processTerminated), nullptr);
    g_signal_connect(helper.view, "notify::uri", G_CALLBACK(uriChanged), nullptr);
    g_signal_connect(helper.view, "notify::title", G_CALLBACK(stateChanged), nullptr);
    g_signal_connect(helper.view, "notify::is-loading", G_CALLBACK(stateChanged), nullptr);
    g_signal_connect(helper.view, "script-dialog", G_CALLBACK(scriptDialog), nullptr);
    g_signal_connect(helper.view, "run-file-chooser", G_CALLBACK(fileChooser), nullptr);
    g_signal_connect(helper.view, "permission-request", G_CALLBACK(permissionRequest), nullptr);
    g_signal_connect(helper.view, "authenticate", G_CALLBACK(authenticate), nullptr);
    g_signal_connect(helper.view, "print", G_CALLBACK(print), nullptr);
    g_signal_connect(helper.view, "create", G_CALLBACK(createView), nullptr);

    // Realised but never presented; the size is allocated by hand, since
    // nothing lays out a window that is not shown.
    helper.window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(helper.window), helper.width, helper.height);
    gtk_window_set_child(GTK_WINDOW(helper.window), GTK_WIDGET(helper.view));
    gtk_widget_realize(helper.window);
    GtkAllocation area{0, 0, helper.width, helper.height};
    gtk_widget_size_allocate(GTK_WIDGET(helper.view), &area, -1);

    g_unix_fd_add(kSocket, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR), readable, nullptr);
    tarq::browser::wire::send(kSocket, {{"ev", "ready"},
                                        {"userAgent", webkit_settings_get_user_agent(settings)}});
    g_main_loop_run(helper.loop);
    for (auto& [id, decision] : helper.decisions) {
        webkit_policy_decision_ignore(decision);
        g_object_unref(decision);
    }
    helper.decisions.clear();
    gtk_window_destroy(GTK_WINDOW(helper.window));
    _exit(0);
}
