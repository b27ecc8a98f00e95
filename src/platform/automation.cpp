/*
 * Lets WebKit automation drive the one existing view. allow_automation turns automation on for the
 * context and attaches a heap Automation record to its automation-started signal. Each new session
 * is given the application name and version, and its create-web-view requests are answered with
 * that view.
 */
#include "platform/automation.h"

#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "log/log.h"

namespace sorvane::platform {

namespace {

struct Automation {
    WebKitWebView* view;
    std::string version;
};

WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
    return static_cast<Automation*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
    auto* automation = static_cast<Automation*>(data);
    log::info("sorvane_lib::platform", "automation session started",
              {{"id", webkit_automation_session_get_id(session)}});
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, "Sorvane");
    unsigned major = 0, minor = 0, micro = 0;
    // The version is set only when it parses as three numbers: "1.4.2" gives 1, 4 and 2, while
    // "1.4" leaves the version unset.
    if (std::sscanf(automation->version.c_str(), "%u.%u.%u", &major, &minor, &micro) == 3)
        webkit_application_info_set_version(info, static_cast<guint64>(major), static_cast<guint64>(minor),
                                            static_cast<guint64>(micro));
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    // Every session shares the one record, so each session's new-view request returns the same
    // view.
    g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), automation);
}

}  // namespace

void allow_automation(WebKitWebContext* context, WebKitWebView* view, std::string_view version) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    // Freed with the context, the only thing that calls back with it.
    auto* automation = new Automation{view, std::string(version)};
    g_signal_connect_data(context, "automation-started", G_CALLBACK(on_automation_started), automation,
                          [](gpointer data, GClosure*) { delete static_cast<Automation*>(data); }, GConnectFlags{});
}

}  // namespace sorvane::platform
