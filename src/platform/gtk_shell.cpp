#include "platform/gtk_shell.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "app/assets.h"
#include "db/data_dir.h"
#include "log/log.h"
#include "platform/app_scheme.h"
#include "platform/automation.h"
#include "platform/command_bridge.h"
#include "platform/drag_drop.h"
#include "platform/gobject_ptr.h"
#include "platform/media_server.h"
#include "platform/opener.h"
#include "platform/origin.h"
#include "platform/registered_files.h"
#include "platform/shell_commands.h"
#include "util/json_writer.h"

namespace sorvane::platform {

namespace {

constexpr std::string_view target = "sorvane_lib::platform";

// The player stream asks the database once per request, from its own thread: one connection
// of its own keeps it from waiting behind the commands' connections, and them behind it.
constexpr db::PoolSettings media_pool_settings{.max_size = 1};

// The page may only ever show the application. A link to the outside that the user follows
// opens in the system browser when it is https; everything else is dropped.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
        // A response the view cannot show would become a download.
        if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision)))
            return FALSE;
        webkit_policy_decision_ignore(decision);
        return TRUE;
    }
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    std::string uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_origin(uri)) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    if (is_https_url(uri) && webkit_navigation_action_is_user_gesture(action)) {
        if (auto opened = open_in_browser(uri); !opened)
            log::warn(target, "cannot open the link in the browser", {{"uri", uri}, {"error", opened.error()}});
    } else {
        log::warn(target, "navigation away from the application refused", {{"uri", uri}});
    }
    return TRUE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    if (event == WEBKIT_LOAD_COMMITTED) static_cast<PageEvents*>(data)->listeners().clear();
}

// A crashed page would leave the window blank for good: show the interface again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
    log::error(target, "the web view's process ended", {{"reason", static_cast<std::int64_t>(reason)}});
    if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API)
        webkit_web_view_load_uri(view, std::string(app_start_uri).c_str());
}

// The page asked to close (window.close()), or a driver ended its session.
void on_close(WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }

void set_window_icon(GtkWindow* window) {
    constexpr int side = 16;
    auto pixels = app::window_icon_rgba();
    if (pixels.size() != side * side * 4) return;
    // The pixels are static: the pixbuf may point at them without a copy.
    GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_data(pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, side, side,
                                                        side * 4, nullptr, nullptr));
    gtk_window_set_icon(window, icon.get());
}

std::string media_base_script(const std::string& base_url) {
    std::string script = "window.__SORVANE_MEDIA_BASE__ = ";
    util::append_json_string(script, base_url);
    script += ";";
    return script;
}

WebKitUserContentManager* new_content_manager(const MediaServer& media) {
    WebKitUserContentManager* manager = webkit_user_content_manager_new();
    auto script = media_base_script(media.base_url());
    WebKitUserScript* user_script =
        webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(manager, user_script);
    webkit_user_script_unref(user_script);
    return manager;
}

// The web view's storage (the interface's language choice) lives beside the database.
WebKitWebContext* new_web_context(const std::filesystem::path& data_dir) {
    auto web_data = (data_dir / "webview").string();
    auto web_cache = (std::filesystem::path(g_get_user_cache_dir()) / "Sorvane" / "webview").string();
    GObjectPtr<WebKitWebsiteDataManager> storage(webkit_website_data_manager_new(
        "base-data-directory", web_data.c_str(), "base-cache-directory", web_cache.c_str(), nullptr));
    WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(storage.get());
    register_app_scheme(context);
    return context;
}

// Everything of the one window, torn down in reverse order after the loop has ended.
class MainWindow {
public:
    MainWindow(const app::AppContext& app, const ShellOptions& options, const MediaServer& media,
               PageEvents& events, app::Shell::Invoke invoke, const std::filesystem::path& data_dir)
        : context_(new_web_context(data_dir)),
          content_(new_content_manager(media)),
          // The player starts a file once it has loaded, which is after the click that asked
          // for it: the web view's default policy would refuse that sound for want of a gesture.
          policies_(webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr)),
          view_(WEBKIT_WEB_VIEW(g_object_ref_sink(g_object_new(
              WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "user-content-manager", content_.get(),
              "website-policies", policies_.get(),
              "is-controlled-by-automation", options.automation ? TRUE : FALSE, nullptr)))),
          window_(GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL))),
          events_(events),
          shell_commands_(events.listeners(), window_, std::string(app.version)),
          bridge_(view_.get(), std::move(invoke), shell_commands_, media.answers()),
          drag_(GTK_WIDGET(view_.get()), events) {
        if (options.automation) allow_automation(context_.get(), view_.get(), app.version);

        gtk_window_set_title(window_, std::string(app.window.title).c_str());
        gtk_window_set_default_size(window_, app.window.width, app.window.height);
        GdkGeometry minimum{};
        minimum.min_width = app.window.min_width;
        minimum.min_height = app.window.min_height;
        gtk_window_set_geometry_hints(window_, nullptr, &minimum, GDK_HINT_MIN_SIZE);
        set_window_icon(window_);
        gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_.get()));
        g_signal_connect(window_, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

        g_signal_connect(view_.get(), "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
        g_signal_connect(view_.get(), "load-changed", G_CALLBACK(on_load_changed), &events_);
        g_signal_connect(view_.get(), "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
        g_signal_connect(view_.get(), "close", G_CALLBACK(on_close), window_);
        events_.attach(view_.get());
    }

    MainWindow(const MainWindow&) = delete;
    MainWindow& operator=(const MainWindow&) = delete;

    // The window is gone by now (closing it ends the loop), and with it the view's handlers.
    ~MainWindow() { events_.detach(); }

    void show() {
        webkit_web_view_load_uri(view_.get(), std::string(app_start_uri).c_str());
        gtk_widget_show_all(GTK_WIDGET(window_));
        gtk_window_present(window_);
    }

private:
    GObjectPtr<WebKitWebContext> context_;
    GObjectPtr<WebKitUserContentManager> content_;
    GObjectPtr<WebKitWebsitePolicies> policies_;
    // An own reference: the view outlives the window's destruction until the helpers below
    // have let go of it.
    GObjectPtr<WebKitWebView> view_;
    GtkWindow* window_;
    PageEvents& events_;
    ShellCommands shell_commands_;
    CommandBridge bridge_;
    DragDrop drag_;
};

}  // namespace

std::expected<void, std::string> GtkShell::run(const app::AppContext& context, SetupStep setup, Invoke invoke) {
    if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("Cannot open the display"));
    g_set_application_name(std::string(context.product_name).c_str());

    // Before the window exists, so that no command can arrive ahead of the state it needs.
    if (auto ready = setup(); !ready) return ready;

    auto data_dir = db::app_data_dir();
    if (!data_dir) return std::unexpected(data_dir.error());
    auto pool = db::DbPool::open(db::database_file(*data_dir), media_pool_settings);
    if (!pool) return std::unexpected("DB pool error: " + pool.error());
    auto media = MediaServer::start(
        [pool = std::move(*pool)](const std::filesystem::path& path) { return is_registered_file(pool, path); });
    if (!media) return std::unexpected(media.error());

    MainWindow window(context, options_, *media, *events_, std::move(invoke), *data_dir);
    window.show();
    gtk_main();
    return {};
}

}  // namespace sorvane::platform
