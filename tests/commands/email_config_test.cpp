/*
 * These tests cover parsing and loading of the debug-log e-mail settings, a `key = value` text
 * file with four keys: `api_url`, `api_key`, `from` and `to`. `parse_email_config` takes the text
 * and a path used only in messages. `load_email_config` reads `email.conf` from a data folder and
 * passes it on. They check trimming and comment handling, the default API address, the order of
 * missing keys in errors, line-numbered syntax errors that do not echo the line, the https rule,
 * and refusal of non-regular files.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "commands/email_config.h"
#include "support/temp_dir.h"

namespace sorvane::commands {
namespace {

TEST(EmailConfig, ReadsKeyValueLinesSkippingCommentsAndBlanks) {
    // The input covers a byte-order mark, CRLF endings, indented comments and blanks around `=`. A
    // value may hold `#` and `=`, so only the first `=` splits.
    const auto config = parse_email_config(
        "\xEF\xBB\xBF# Debug-log e-mail\r\n"
        "\r\n"
        "   # indented comment\n"
        "api_url=http://127.0.0.1:8080//\n"
        "  api_key   =  re_abc#123=x  \r\n"
        "\t\n"
        "from = Sorvane <no-reply@example.com>\n"
        "to = support@example.com",
        "email.conf");
    ASSERT_TRUE(config) << config.error();
    // Trailing slashes are stripped from `api_url`, so `8080//` ends at the port.
    EXPECT_EQ(config->api_url, "http://127.0.0.1:8080");
    EXPECT_EQ(config->api_key, "re_abc#123=x");
    EXPECT_EQ(config->from, "Sorvane <no-reply@example.com>");
    EXPECT_EQ(config->to, "support@example.com");
}

TEST(EmailConfig, ApiAddressDefaultsToThePublicService) {
    // An `api_url` of only "/" is empty after slashes are stripped, so it falls back to the
    // default. Bytes that are not valid UTF-8 are accepted in values.
    for (const char* text : {"api_key = k\nfrom = f\nto = t\n", "api_url =\napi_key = k\nfrom = f\nto = t\n",
                             "api_url=/\napi_key=\x8d\nto=\x8d\nfrom=)"}) {
        const auto config = parse_email_config(text, "email.conf");
        ASSERT_TRUE(config) << config.error();
        EXPECT_EQ(config->api_url, "https://api.resend.com");
    }
}

TEST(EmailConfig, NamesEveryMissingValueAndTheFile) {
    struct Case {
        const char* text;
        const char* error;
    };
    // Missing keys are named in the fixed order api_key, from, to. A value of only blanks counts
    // as missing.
    const Case cases[] = {
        {"", "Debug-log e-mail is not configured: set api_key, from, to in /data/email.conf"},
        {"# only a comment\n\n", "Debug-log e-mail is not configured: set api_key, from, to in /data/email.conf"},
        {"from = f\nto = t\n", "Debug-log e-mail is not configured: set api_key in /data/email.conf"},
        {"api_key =   \nfrom = f\nto = t\n", "Debug-log e-mail is not configured: set api_key in /data/email.conf"},
        {"api_key = k\nto = t\n", "Debug-log e-mail is not configured: set from in /data/email.conf"},
        {"api_key = k\nfrom = f\n", "Debug-log e-mail is not configured: set to in /data/email.conf"},
    };
    for (const Case& c : cases) {
        const auto config = parse_email_config(c.text, "/data/email.conf");
        ASSERT_FALSE(config) << c.text;
        EXPECT_EQ(config.error(), c.error) << c.text;
    }
}

TEST(EmailConfig, RejectsMalformedLinesWithoutQuotingThem) {
    // Only the line number is reported, so a key-like value written without `=` never appears in
    // the message.
    const auto no_equals = parse_email_config("from = f\nre_secret_key_value\n", "/data/email.conf");
    ASSERT_FALSE(no_equals);
    EXPECT_EQ(no_equals.error(), "/data/email.conf line 2: expected \"key = value\"");

    const auto unknown = parse_email_config("api-key = re_secret_key_value\n", "/data/email.conf");
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error(),
              "/data/email.conf line 1: unknown key \"api-key\" (expected api_url, api_key, from or to)");
}

TEST(EmailConfig, ApiAddressMustBeEncryptedUnlessOnThisMachine) {
    struct Case {
        const char* api_url;
        bool accepted;
    };
    // Plain http is allowed only for a local host. An address without a scheme is refused. In the
    // last case the host is `mail.example`, the part after `@`, so it is refused too.
    const Case cases[] = {
        {"https://mail.example", true},
        {"http://localhost:8080/", true},
        {"http://mail.example", false},
        {"127.0.0.1:8080", false},
        {"mail.example", false},
        {"http://127.0.0.1:80@mail.example", false},
    };
    for (const Case& c : cases) {
        const auto config = parse_email_config(
            std::string("api_url = ") + c.api_url + "\napi_key = re_secret\nfrom = f\nto = t\n", "/data/email.conf");
        EXPECT_EQ(config.has_value(), c.accepted) << c.api_url;
        if (!config) {
            EXPECT_EQ(config.error(), "/data/email.conf: api_url must be an https address (http only to this machine)");
        }
    }
}

TEST(EmailConfig, LoadsFromTheDataFolder) {
    test::TempDir dir;
    const std::string file = (dir.path() / "email.conf").string();

    // A missing file gives the same "not configured" message as an empty one, naming the full
    // path.
    const auto absent = load_email_config(dir.path());
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error(), "Debug-log e-mail is not configured: set api_key, from, to in " + file);

    dir.write("email.conf", "");
    const auto empty = load_email_config(dir.path());
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error(), "Debug-log e-mail is not configured: set api_key, from, to in " + file);

    dir.write("email.conf", "api_key = k\nfrom = f\nto = t\n");
    const auto present = load_email_config(dir.path());
    ASSERT_TRUE(present) << present.error();
    EXPECT_EQ(present->api_key, "k");

    // A FIFO in its place is refused, not waited on for a writer.
    std::filesystem::remove(file);
    // A FIFO would block a plain read until a writer appears, so the loader must fail on it with
    // "Cannot read".
    ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
    const auto fifo = load_email_config(dir.path());
    ASSERT_FALSE(fifo);
    EXPECT_EQ(fifo.error(), "Cannot read " + file);
}

}  // namespace
}  // namespace sorvane::commands
