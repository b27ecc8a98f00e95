/*
 * Checks what `serve_asset` gives back for each kind of path: the page, the legal Markdown texts,
 * the built script, style sheet and favicon, and the two licence lists. Many tests compare a
 * result with `page()`, which fetches `/index.html` again on each call, so that is how a fallback
 * to the page is detected. Percent-decoding is checked against the plain path's bytes. Other tests
 * check the embedded table (`embedded_assets`) against what serving it returns, and check the raw
 * window icon from `window_icon_rgba`.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/assets.h"

namespace sorvane::app {
namespace {

using nlohmann::json;

// Any path that names no asset must come back with this same type, not only `/index.html`.
constexpr std::string_view html = "text/html; charset=utf-8";

// On failure it records a test failure and returns an empty string, so later comparisons with it
// fail instead of dereferencing an empty result.
std::string page() {
    auto served = serve_asset("/index.html");
    EXPECT_TRUE(served);
    return served ? served->bytes : std::string();
}

// The name the build gave a file, as the page refers to it.
std::string referenced(const std::string& pattern) {
    // Returns the pattern's first capture group. When nothing matches, `smatch` has size 0 and the
    // result is empty.
    std::smatch match;
    std::string text = page();
    EXPECT_TRUE(std::regex_search(text, match, std::regex(pattern))) << pattern;
    return match.size() > 1 ? match[1].str() : std::string();
}

TEST(Assets, ThePageIsTheOneTheInterfaceMountsInto) {
    auto served = serve_asset("/index.html");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, html);
    for (std::string part : {"<html lang=\"en\">", "charset=\"UTF-8\"", "width=device-width, initial-scale=1",
                             "href=\"/favicon.svg\"", "<div id=\"root\"></div>"})
        EXPECT_NE(served->bytes.find(part), std::string::npos) << part;
}

// Trailing slashes, a bare `/assets/`, broken escapes (`%`, `%4`, `%zz`) and a parent-directory
// step are all answered with the page, never with an error.
TEST(Assets, PathsThatNameNoAssetGetThePage) {
    for (std::string_view path :
         {"/", "", "/legal", "/legal/", "/index", "/index.html/", "/settings/about", "/assets/", "/legal/terms_en.md%",
          "/legal/terms_en.md%4", "/%zz", "/../index.html"}) {
        auto served = serve_asset(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->content_type, html) << path;
        EXPECT_EQ(served->bytes, page()) << path;
    }
}

TEST(Assets, LegalTextsAreServedAsMarkdown) {
    struct Case {
        std::string_view path;
        std::string_view heading;
    };
    for (auto [path, heading] : {Case{"/legal/terms_en.md", "# Terms of Use"}, Case{"/legal/privacy_en.md", "# Privacy Policy"},
                                 Case{"/legal/terms_he.md", "# תנאי שימוש"}, Case{"/legal/privacy_he.md", "# מדיניות פרטיות"}}) {
        auto served = serve_asset(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->content_type, "text/markdown; charset=utf-8") << path;
        EXPECT_TRUE(served->bytes.starts_with(heading)) << path;
    }
}

// Under the title a last-updated line, then the second-level sections numbered 1, 2, 3… in
// order, so that a reader can cite them.
TEST(Assets, LegalTextsCarryTheirDateAndNumberedSections) {
    struct Case {
        std::string_view path;
        std::string_view updated;
    };
    for (auto [path, updated] : {Case{"/legal/terms_en.md", "*Last updated: "}, Case{"/legal/privacy_en.md", "*Last updated: "},
                                 Case{"/legal/terms_he.md", "*עודכן לאחרונה: "},
                                 Case{"/legal/privacy_he.md", "*עודכן לאחרונה: "}}) {
        auto served = serve_asset(path);
        ASSERT_TRUE(served) << path;
        // Each line is kept whole. Index 2 is the third line, the one that must begin with the
        // last-updated text.
        std::istringstream text(std::string(served->bytes.begin(), served->bytes.end()));
        std::vector<std::string> lines;
        for (std::string line; std::getline(text, line);) lines.push_back(line);
        ASSERT_GE(lines.size(), 3u) << path;
        EXPECT_TRUE(lines[2].starts_with(updated)) << path << ": " << lines[2];

        // `sections` counts the second-level headings in order, so each heading must carry the
        // next number. For example, the third must begin with `## 3. `, and a skipped or reordered
        // number fails. Fewer than three headings fails as well.
        int sections = 0;
        for (const auto& line : lines) {
            if (!line.starts_with("## ")) continue;
            ++sections;
            EXPECT_TRUE(line.starts_with("## " + std::to_string(sections) + ". ")) << path << ": " << line;
        }
        EXPECT_GE(sections, 3) << path;
    }
}

TEST(Assets, PercentEncodedPathsAreDecodedFirst) {
    auto plain = serve_asset("/legal/terms_en.md");
    ASSERT_TRUE(plain);
    // The encoded slash (`%2F`) and the encoded underscore (`%5f` or `%5F`) are decoded before
    // lookup. A leading encoded slash and a trailing slash lead to the same text.
    for (std::string_view path : {"/legal%2Fterms_en.md", "%2Flegal%2Fterms%5fen.md", "/legal/terms%5Fen.md/"}) {
        auto served = serve_asset(path);
        ASSERT_TRUE(served) << path;
        EXPECT_EQ(served->bytes, plain->bytes) << path;
    }
}

TEST(Assets, TheScriptAndStyleSheetThePageNamesAreServed) {
    // Both patterns require an `index-` name under `/assets/`, as the build emits it, and capture
    // only the path.
    std::string script = referenced(R"re(<script type="module"[^>]* src="(/assets/index-[^"]+\.js)")re");
    std::string style = referenced(R"re(<link rel="stylesheet"[^>]* href="(/assets/index-[^"]+\.css)")re");

    auto served_script = serve_asset(script);
    ASSERT_TRUE(served_script) << script;
    EXPECT_EQ(served_script->content_type, "text/javascript; charset=utf-8");
    // If `referenced` found nothing, `script` is empty and `""` serves the page, so this
    // inequality and the size check catch a page that names no script.
    EXPECT_NE(served_script->bytes, page());
    EXPECT_GT(served_script->bytes.size(), 1000u);

    auto served_style = serve_asset(style);
    ASSERT_TRUE(served_style) << style;
    EXPECT_EQ(served_style->content_type, "text/css; charset=utf-8");

    auto icon = serve_asset("/favicon.svg");
    ASSERT_TRUE(icon);
    EXPECT_EQ(icon->content_type, "image/svg+xml");
    EXPECT_TRUE(icon->bytes.starts_with("<svg"));
}

TEST(Assets, EveryEntryDecompressesToItsSizeWithAKnownType) {
    std::set<std::string_view> paths;
    // `asset.size` is the size recorded in the table. The served bytes must decompress to exactly
    // that many bytes.
    for (const auto& asset : embedded_assets()) {
        paths.insert(asset.path);
        auto served = serve_asset(asset.path);
        ASSERT_TRUE(served) << asset.path;
        EXPECT_EQ(served->bytes.size(), asset.size) << asset.path;
        // `application/octet-stream` stands for an extension with no known type, so every entry
        // must have a recognised extension.
        EXPECT_NE(served->content_type, "application/octet-stream") << asset.path;
    }
    // Exactly the page, one script, one style sheet, the favicon, four texts and two lists.
    EXPECT_EQ(paths.size(), 10u);
    for (std::string_view path : {"/index.html", "/favicon.svg", "/legal/licenses_native.json", "/legal/licenses_web.json"})
        EXPECT_TRUE(paths.contains(path)) << path;
}

TEST(Assets, NativePackageListNamesWhatTheBackEndIsBuiltFrom) {
    auto served = serve_asset("/legal/licenses_native.json");
    ASSERT_TRUE(served);
    EXPECT_EQ(served->content_type, "application/json; charset=utf-8");
    json list = json::parse(served->bytes);
    ASSERT_TRUE(list.is_array());

    std::map<std::string, std::string> versions;
    for (const auto& package : list) {
        for (auto member : {"name", "version", "license", "repository"})
            ASSERT_TRUE(package.contains(member) && package[member].is_string()) << package.dump() << " " << member;
        EXPECT_FALSE(package["version"].get<std::string>().empty()) << package.dump();
        EXPECT_FALSE(package["license"].get<std::string>().empty()) << package.dump();
        // Keyed by package name. A name listed twice keeps its last version.
        versions[package["name"]] = package["version"];
    }
    EXPECT_EQ(versions["ONNX Runtime"], "1.26.0");
    EXPECT_EQ(versions["whisper.cpp"], "1.9.1");
    EXPECT_EQ(versions["ggml"], "0.15.1");
    // Every library the program itself links (its NEEDED entries), each under its project.
    for (auto name : {"SQLite", "FFmpeg", "libcurl", "OpenSSL", "nlohmann-json", "fmt", "Oniguruma", "ICU",
                      "WebKitGTK", "GTK", "gdk-pixbuf", "libsoup", "GLib", "Brotli", "GCC runtime libraries"})
        EXPECT_TRUE(versions.contains(name)) << name;
}

TEST(Assets, WebPackageListNamesTheBundledPackages) {
    auto served = serve_asset("/legal/licenses_web.json");
    ASSERT_TRUE(served);
    json list = json::parse(served->bytes);
    ASSERT_TRUE(list.is_object());

    std::vector<std::string> own;
    std::set<std::string> names;
    for (const auto& [key, package] : list.items()) {
        auto at = key.rfind('@');
        ASSERT_TRUE(at != std::string::npos && at > 0 && at + 1 < key.size()) << key;
        names.insert(key.substr(0, at));
        ASSERT_TRUE(package.contains("licenses") && package["licenses"].is_string()) << key;
        // A missing `private` member counts as false, so only packages that mark themselves
        // private are collected. Exactly the program's own package must be among them.
        if (package.value("private", false)) own.push_back(key);
        if (package.contains("repository")) {
            EXPECT_TRUE(package["repository"].is_string()) << key;
        }
        // Where the package lay is told relative to the interface folder: the list names no
        // folder of the machine that built it.
        for (auto member : {"path", "licenseFile"}) {
            if (!package.contains(member)) continue;
            const auto location = package[member].get<std::string>();
            // Only `.` or a path under `node_modules/` is accepted, and no `..` may appear
            // anywhere in it.
            EXPECT_TRUE(location == "." || location.starts_with("node_modules/")) << key << " " << location;
            EXPECT_EQ(location.find(".."), std::string::npos) << key << " " << location;
        }
    }
    EXPECT_EQ(own, std::vector<std::string>{"sorvane@0.1.2"});
    for (auto name : {"react", "react-dom", "marked"}) EXPECT_TRUE(names.contains(name)) << name;
}

TEST(Assets, WindowIconIsSixteenBySixteenRgba) {
    auto icon = window_icon_rgba();
    // 16 × 16 pixels at 4 bytes each gives 1024 bytes.
    ASSERT_EQ(icon.size(), 1024u);
    // Row-major with alpha at byte 3 of each pixel. For example, (6, 6) reads byte (6·16 + 6)·4 +
    // 3 = 411.
    auto alpha = [&](int x, int y) { return icon[static_cast<std::size_t>((y * 16 + x) * 4 + 3)]; };
    EXPECT_EQ(alpha(0, 15), 0);    // outside the lens and the handle
    EXPECT_EQ(alpha(6, 6), 255);   // inside the lens
    EXPECT_GT(alpha(14, 14), 0);   // the handle
}

}  // namespace
}  // namespace sorvane::app
