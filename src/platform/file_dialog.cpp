/*
 * Reads the page's dialog options, shows GTK's native file chooser with them, and shapes the
 * chosen paths into the page's answer. read_dialog_options checks the JSON and returns an error
 * text with a fixed prefix. open_file_dialog builds one GtkFileFilter per filter and hands a
 * heap-held OpenDialog to the "response" handler. That handler frees the dialog and the holder,
 * then calls the callback. dialog_result_json turns the paths into JSON.
 */
#include "platform/file_dialog.h"

#include <gtk/gtk.h>

#include <cctype>

#include "platform/gobject_ptr.h"
#include "util/json_writer.h"
#include "util/path_text.h"

namespace sorvane::platform {

namespace {

constexpr std::string_view invalid_options = "invalid dialog options: ";

// For example invalid("x") gives "invalid dialog options: x".
std::unexpected<std::string> invalid(std::string_view cause) {
    return std::unexpected(std::string(invalid_options) + std::string(cause));
}

// Holds the chooser's reference from gtk_file_chooser_native_new and the callback until the
// response arrives.
struct OpenDialog {
    GtkFileChooserNative* dialog;
    std::function<void(std::vector<std::string>)> chosen;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
    auto* open = static_cast<OpenDialog*>(data);
    std::vector<std::string> paths;
    if (response == GTK_RESPONSE_ACCEPT) {
        // The list and every name in it are newly allocated, and g_slist_free_full with g_free
        // releases both.
        GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(dialog));
        for (GSList* item = files; item != nullptr; item = item->next) {
            paths.push_back(util::path_to_text(static_cast<const char*>(item->data)));
        }
        g_slist_free_full(files, g_free);
    }
    // The callback is moved out first, because deleting open destroys it. Any response other than
    // accept reaches it with no paths.
    auto chosen = std::move(open->chosen);
    g_object_unref(open->dialog);
    delete open;
    chosen(std::move(paths));
}

}  // namespace

std::expected<DialogOptions, std::string> read_dialog_options(const nlohmann::json& args) {
    DialogOptions options;
    // Arguments that are not an object, such as null, give the defaults: a single choice and no
    // filters.
    if (!args.is_object()) return options;
    // A null "multiple" counts as missing.
    if (auto multiple = args.find("multiple"); multiple != args.end() && !multiple->is_null()) {
        if (!multiple->is_boolean()) return invalid("multiple must be a boolean");
        options.multiple = multiple->get<bool>();
    }
    auto filters = args.find("filters");
    if (filters == args.end() || filters->is_null()) return options;
    if (!filters->is_array()) return invalid("filters must be a list");
    for (const auto& filter : *filters) {
        auto name = filter.find("name");
        auto extensions = filter.find("extensions");
        // One malformed filter or extension rejects the whole set of options, not just that entry.
        if (!filter.is_object() || name == filter.end() || !name->is_string() || extensions == filter.end() ||
            !extensions->is_array())
            return invalid("a filter needs a name and a list of extensions");
        FileFilter read{name->get<std::string>(), {}};
        for (const auto& extension : *extensions) {
            if (!extension.is_string()) return invalid("an extension must be a text");
            read.extensions.push_back(extension.get<std::string>());
        }
        options.filters.push_back(std::move(read));
    }
    return options;
}

// Each letter becomes a bracket pair and other characters stay as they are: "Mp3" gives
// "*.[mM][pP]3", and an empty extension gives "*.".
std::string extension_pattern(const std::string& extension) {
    std::string pattern = "*.";
    for (char c : extension) {
        auto letter = static_cast<unsigned char>(c);
        if (std::isalpha(letter)) {
            pattern += '[';
            pattern += static_cast<char>(std::tolower(letter));
            pattern += static_cast<char>(std::toupper(letter));
            pattern += ']';
        } else {
            pattern += c;
        }
    }
    return pattern;
}

std::string dialog_result_json(bool multiple, const std::vector<std::string>& paths) {
    util::JsonWriter json;
    // Empty paths give null whatever `multiple` is. With a single choice only the first path is
    // sent.
    if (paths.empty()) {
        json.null();
    } else if (!multiple) {
        json.value(paths.front());
    } else {
        json.begin_array();
        for (const auto& path : paths) json.value(path);
        json.end_array();
    }
    return std::move(json).take();
}

void open_file_dialog(GtkWindow* parent, const DialogOptions& options,
                      std::function<void(std::vector<std::string>)> chosen) {
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(nullptr, parent, GTK_FILE_CHOOSER_ACTION_OPEN, nullptr, nullptr);
    gtk_file_chooser_set_select_multiple(GTK_FILE_CHOOSER(dialog), options.multiple);
    for (const auto& filter : options.filters) {
        GtkFileFilter* gtk_filter = gtk_file_filter_new();
        gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
        for (const auto& extension : filter.extensions) {
            // "*" is kept as a match-all pattern rather than becoming "*.[*]"-style text.
            gtk_file_filter_add_pattern(gtk_filter, extension == "*" ? "*" : extension_pattern(extension).c_str());
        }
        // The chooser takes the floating reference.
        gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), gtk_filter);
    }
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    // Freed in on_response, together with the dialog's reference.
    auto* open = new OpenDialog{dialog, std::move(chosen)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_response), open);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

}  // namespace sorvane::platform
