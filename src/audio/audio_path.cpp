/*
 * Reads a path's extension and its printable form. The two extension queries share extension_of,
 * which drops the dot, and they use GLib for the lower-casing and the case-blind compare.
 * debug_quoted walks the path one UTF-8 sequence at a time: it copies multibyte characters as they
 * are, escapes ASCII quotes, backslashes and control characters, and writes each byte that starts
 * no valid sequence as \xNN.
 */
#include "audio/audio_path.h"

#include <fmt/format.h>
#include <glib.h>

#include <memory>

#include "util/utf8.h"

namespace sorvane::audio {

namespace {

// The extension without its dot; empty when there is none. "name." has an empty one.
bool extension_of(const std::filesystem::path& path, std::string& extension) {
    const std::string with_dot = path.extension().string();
    if (with_dot.empty()) return false;
    extension = with_dot.substr(1);
    return true;
}

// The length of the well-formed UTF-8 sequence at the start of `text`, 0 when there is none.
std::size_t utf8_sequence_length(std::string_view text) {
    // Tries prefixes of 1 to 4 bytes and keeps the shortest one that validates, so a lead byte
    // whose sequence is cut short or broken yields 0.
    for (std::size_t length = 1; length <= 4 && length <= text.size(); ++length)
        if (util::is_valid_utf8(text.substr(0, length))) return length;
    return 0;
}

}  // namespace

bool has_wav_extension(const std::filesystem::path& path) {
    std::string extension;
    // The size check also rejects an extension with a NUL after "wav", which the C-string compare
    // alone would accept.
    if (!extension_of(path, extension) || extension.size() != 3) return false;
    return g_ascii_strcasecmp(extension.c_str(), "wav") == 0;
}

std::string format_from_extension(const std::filesystem::path& path) {
    std::string extension;
    if (!extension_of(path, extension) || !util::is_valid_utf8(extension)) return "unknown";
    std::unique_ptr<gchar, decltype(&g_free)> lower(g_utf8_strdown(extension.data(), static_cast<gssize>(extension.size())),
                                                    &g_free);
    return lower ? std::string(lower.get()) : "unknown";
}

std::string debug_quoted(const std::filesystem::path& path) {
    const std::string text = path.string();
    std::string quoted = "\"";
    std::string_view rest = text;
    while (!rest.empty()) {
        const std::size_t length = utf8_sequence_length(rest);
        if (length == 0) {
            quoted += fmt::format("\\x{:02x}", static_cast<unsigned char>(rest.front()));
            rest.remove_prefix(1);
            continue;
        }
        const char c = rest.front();
        if (length > 1) quoted.append(rest.substr(0, length));
        else if (c == '"') quoted += "\\\"";
        else if (c == '\\') quoted += "\\\\";
        else if (c == '\n') quoted += "\\n";
        else if (c == '\r') quoted += "\\r";
        else if (c == '\t') quoted += "\\t";
        else if (c == '\0') quoted += "\\0";
        else if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) quoted += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        else quoted += c;
        rest.remove_prefix(length);
    }
    quoted += '"';
    return quoted;
}

}  // namespace sorvane::audio
