/*
 * Tests MediaServer, which serves registered audio files and held answers over loopback HTTP under
 * a random token, by sending it real requests through libcurl. Each test starts a server with a
 * fresh temporary directory holding one 300,000-byte audio file. The file's name mixes Hebrew,
 * spaces, parentheses, '#', '+' and '%'. A Registry answers the server's question of whether a
 * path may be served. fetch sends one request described by a Request, gathers lower-case headers
 * and the body, and lets on_data hang up part-way. multipart_parts splits a multi-range reply
 * strictly, so framing errors show as wrong part counts.
 */
#include "platform/media_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sorvane::platform {
namespace {

namespace fs = std::filesystem;

// Larger than several of the server's 64 KiB reads, so ranges cross read boundaries.
constexpr std::uint64_t audio_size = 300'000;

// Each byte is the top eight bits of the next state of a fixed-seed linear congruential generator.
// Every run writes the same bytes, and a range shifted by one byte is very unlikely to match.
std::string audio_bytes() {
    std::string bytes(audio_size, '\0');
    std::uint32_t state = 12345;
    for (char& byte : bytes) {
        state = state * 1'103'515'245u + 12'345u;
        byte = static_cast<char>(state >> 24);
    }
    return bytes;
}

// Binary mode writes the bytes without any newline translation.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

struct Reply {
    CURLcode result = CURLE_OK;
    long status = 0;
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;

    // A header the reply lacked reads as an empty string, which tests can compare against
    // directly.
    std::string header(const std::string& name) const {
        const auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
};

// fetch sends HEAD and POST specially; any other method is sent as a plain GET.
struct Request {
    std::string method = "GET";
    std::optional<std::string> range;  // the whole header value, unit included
    // Sets CURLOPT_PATH_AS_IS, so curl sends "/../" unchanged instead of removing dot segments
    // before the request.
    bool path_as_is = false;
    // Called with each piece of the body; returning false hangs up.
    std::function<bool(std::size_t received)> on_data;
};

// Passed as user data to both curl callbacks; the request pointer lets the body callback reach
// on_data.
struct Transfer {
    Reply reply;
    const Request* request;
};

// libcurl passes 1 as the element size, so the byte count is the third argument. on_data receives
// the body length so far. Returning 0 instead of size makes curl abort with CURLE_WRITE_ERROR.
std::size_t collect_body(char* data, std::size_t, std::size_t size, void* user) {
    auto& transfer = *static_cast<Transfer*>(user);
    transfer.reply.body.append(data, size);
    if (transfer.request->on_data && !transfer.request->on_data(transfer.reply.body.size())) return 0;
    return size;
}

// Called once for each header line, including the status line and the blank line, which have no
// colon and are skipped. A repeated name keeps its last value. For example, "Content-Length:
// 300000\r\n" becomes "content-length" mapped to "300000".
std::size_t collect_header(char* data, std::size_t, std::size_t size, void* user) {
    auto& reply = static_cast<Transfer*>(user)->reply;
    const std::string line(data, size);
    const auto colon = line.find(':');
    if (colon == std::string::npos) return size;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    const auto begin = line.find_first_not_of(" \t", colon + 1);
    const auto end = line.find_last_not_of(" \t\r\n");
    // A value of only blanks leaves end before begin and is stored as an empty string.
    reply.headers[name] = begin == std::string::npos || end < begin ? "" : line.substr(begin, end - begin + 1);
    return size;
}

Reply fetch(const std::string& url, const Request& request = {}) {
    // The handle and the header list are freed by unique_ptr on every path. The list must outlive
    // curl_easy_perform, which still reads it.
    const std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
    Transfer transfer{{}, &request};
    curl_slist* raw_headers = nullptr;
    // Only a Range header is ever added; without a range, no extra header is sent.
    if (request.range) raw_headers = curl_slist_append(raw_headers, ("Range: " + *request.range).c_str());
    const std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> headers(raw_headers, curl_slist_free_all);

    curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect_body);
    curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERFUNCTION, collect_header);
    curl_easy_setopt(curl.get(), CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl.get(), CURLOPT_PATH_AS_IS, request.path_as_is ? 1L : 0L);
    // A response that never ends fails the test instead of holding it.
    curl_easy_setopt(curl.get(), CURLOPT_TIMEOUT, 60L);
    // NOBODY makes curl send HEAD and expect no body back.
    if (request.method == "HEAD") curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
    // A one-byte body turns the request into a POST.
    if (request.method == "POST") curl_easy_setopt(curl.get(), CURLOPT_POSTFIELDS, "x");
    // result records transport failures such as a cut connection or a hang-up from on_data. The
    // status code is still read, and it stays 0 if no response line arrived.
    transfer.reply.result = curl_easy_perform(curl.get());
    curl_easy_getinfo(curl.get(), CURLINFO_RESPONSE_CODE, &transfer.reply.status);
    return transfer.reply;
}

// The page's own encoding: encodeURIComponent leaves !'()* alone, unlike url_for.
std::string encode_uri_component(const std::string& text) {
    // Letters, digits and these characters pass through. Every other byte, including each byte of
    // a UTF-8 character, becomes %XX in upper-case hex; for example "/a b" gives "%2Fa%20b".
    static constexpr std::string_view kept = "-_.!~*'()";
    std::string encoded;
    char escape[4];
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || kept.find(c) != std::string_view::npos) {
            encoded += c;
        } else {
            // escape holds "%XX" and the terminating NUL, which is why it has four chars.
            std::snprintf(escape, sizeof escape, "%%%02X", static_cast<unsigned char>(c));
            encoded += escape;
        }
    }
    return encoded;
}

struct Part {
    std::string content_type;
    std::string content_range;
    std::string data;
};

// multipart/byteranges, read strictly: a framing mistake leaves parts missing or malformed.
std::vector<Part> multipart_parts(const std::string& body, const std::string& boundary) {
    // Each delimiter followed by "--" closes the body and returns the parts found so far. A
    // delimiter followed by CRLF opens a part. Anything else, or no delimiter at all, returns an
    // empty vector.
    const std::string delimiter = "--" + boundary;
    std::vector<Part> parts;
    std::size_t at = body.find(delimiter);
    while (at != std::string::npos) {
        at += delimiter.size();
        if (body.compare(at, 2, "--") == 0) return parts;
        if (body.compare(at, 2, "\r\n") != 0) return {};
        // The headers end at the first blank line. The data ends at the CRLF just before the next
        // delimiter, because that CRLF belongs to the delimiter.
        const auto headers_end = body.find("\r\n\r\n", at);
        const auto next = body.find("\r\n" + delimiter, headers_end);
        if (headers_end == std::string::npos || next == std::string::npos) return {};
        Part part;
        std::size_t line = at + 2;
        // headers_end points at the CRLF that ends the last header line, so testing against
        // headers_end + 2 still reads that last line.
        while (line < headers_end + 2) {
            const auto line_end = body.find("\r\n", line);
            const std::string header = body.substr(line, line_end - line);
            if (header.starts_with("Content-Type: ")) part.content_type = header.substr(14);
            if (header.starts_with("Content-Range: ")) part.content_range = header.substr(15);
            line = line_end + 2;
        }
        // For headers ending at offset h and the next delimiter's CRLF at n, the data is the n - h
        // - 4 bytes starting at h + 4.
        part.data = body.substr(headers_end + 4, next - headers_end - 4);
        parts.push_back(part);
        // next points at the CRLF before the delimiter, so next + 2 is the start of the delimiter
        // that the next turn consumes.
        at = next + 2;
    }
    return {};
}

// The stand-in for the files table: answers from a set, and counts the questions.
class Registry {
public:
    void add(const fs::path& path) {
        const std::lock_guard lock(mutex_);
        registered_.insert(path);
    }
    // Every question is counted, including those for unregistered paths, so tests can check that
    // the server never asked. The server asks from its own thread while tests read the count, so
    // each access takes the mutex.
    bool ask(const fs::path& path) {
        const std::lock_guard lock(mutex_);
        ++times_asked_;
        return registered_.contains(path);
    }
    std::size_t times_asked() {
        const std::lock_guard lock(mutex_);
        return times_asked_;
    }

private:
    std::mutex mutex_;
    std::set<fs::path> registered_;
    std::size_t times_asked_ = 0;
};

class MediaServerTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "media-server-XXXXXX").string();
        // mkdtemp replaces the XXXXXX in place with a unique name and creates the directory.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        audio_ = dir_ / "הקלטה ראשונה (1) #2 + 100%.wav";
        content_ = audio_bytes();
        write_file(audio_, content_);
        registry_.add(audio_);

        // The callback captures this. registry_ is declared before server_, and TearDown resets
        // the server first, so the registry outlives every call.
        auto started = MediaServer::start([this](const fs::path& path) { return registry_.ask(path); });
        ASSERT_TRUE(started) << started.error();
        // Held in an optional so TearDown, and tests that need to, can stop the server at a chosen
        // moment.
        server_.emplace(std::move(*started));
    }

    void TearDown() override {
        // Stopping the server before removing the directory keeps any request from touching files
        // that are being deleted.
        server_.reset();
        fs::remove_all(dir_);
    }

    const MediaServer& server() const { return *server_; }

    fs::path dir_;
    fs::path audio_;
    std::string content_;
    Registry registry_;
    std::optional<MediaServer> server_;
};

TEST_F(MediaServerTest, BaseUrlIsLoopbackWithALongRandomToken) {
    // The base URL is loopback, a port, a token of at least 32 lower-case hex digits, and a
    // trailing slash. A second server must differ in both token and port.
    const std::regex form(R"(http://127\.0\.0\.1:(\d+)/([0-9a-f]{32,})/)");
    std::smatch match;
    const std::string base = server().base_url();
    ASSERT_TRUE(std::regex_match(base, match, form)) << base;
    EXPECT_EQ(std::stoi(match[1]), server().port());

    auto other = MediaServer::start([](const fs::path&) { return false; });
    ASSERT_TRUE(other) << other.error();
    std::smatch other_match;
    const std::string other_base = other->base_url();
    ASSERT_TRUE(std::regex_match(other_base, other_match, form));
    EXPECT_NE(match[2], other_match[2]);
    EXPECT_NE(other->port(), server().port());

    // url_for encodes the whole path as one segment, slashes included. "/" becomes %2F, space %20,
    // ש %D7%A9, '+' %2B and '%' %25.
    EXPECT_EQ(server().url_for("/a b/ש+%.wav"), base + "%2Fa%20b%2F%D7%A9%2B%25.wav");
    // Only the unreserved characters stay as they are; those encodeURIComponent also leaves alone
    // are encoded, and a control byte too.
    EXPECT_EQ(server().url_for("/Az09-._~!*'()\x7f"), base + "%2FAz09-._~%21%2A%27%28%29%7F");
}

TEST_F(MediaServerTest, ServesTheWholeFileByEitherEncodingOfItsName) {
    // The audio name holds '(' and ')', which url_for escapes and encode_uri_component does not.
    // The two URLs therefore differ, and the server must decode both to the same path.
    for (const std::string& url : {server().url_for(audio_), server().base_url() + encode_uri_component(audio_)}) {
        SCOPED_TRACE(url);
        const Reply reply = fetch(url);
        ASSERT_EQ(reply.result, CURLE_OK) << curl_easy_strerror(reply.result);
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), "audio/wav");
        EXPECT_EQ(reply.header("content-length"), std::to_string(audio_size));
        EXPECT_EQ(reply.header("accept-ranges"), "bytes");
        // EXPECT_TRUE on == is used so that a mismatch does not print two 300,000-byte strings.
        EXPECT_TRUE(reply.body == content_);
    }
}

struct RangeCase {
    const char* name;
    std::optional<std::string> range;
    long status;
    // Parts are listed in the order the reply should carry them, which is file order.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> parts;  // inclusive first and last bytes
};

class MediaServerRanges : public MediaServerTest, public ::testing::WithParamInterface<RangeCase> {};

// Each row runs against a fresh server from the fixture's SetUp.
TEST_P(MediaServerRanges, AnswersWithTheRequestedBytes) {
    const RangeCase& test = GetParam();
    Request request;
    request.range = test.range;
    const Reply reply = fetch(server().url_for(audio_), request);
    ASSERT_EQ(reply.result, CURLE_OK) << curl_easy_strerror(reply.result);
    // An unexpected status stops the case before the header checks, which depend on it.
    ASSERT_EQ(reply.status, test.status);

    // Both ends are inclusive, so the part {0, 99} is 100 bytes.
    const auto bytes_of = [&](std::pair<std::uint64_t, std::uint64_t> part) {
        return content_.substr(part.first, part.second - part.first + 1);
    };
    // For example, {0, 99} gives "bytes 0-99/300000".
    const auto content_range = [](std::pair<std::uint64_t, std::uint64_t> part) {
        return "bytes " + std::to_string(part.first) + "-" + std::to_string(part.second) + "/" +
               std::to_string(audio_size);
    };

    // An unsatisfiable request is checked only for the Content-Range that states the file size.
    if (test.status == 416) {
        EXPECT_EQ(reply.header("content-range"), "bytes */" + std::to_string(audio_size));
        return;
    }
    EXPECT_EQ(reply.header("accept-ranges"), "bytes");
    // Content-Length must equal the body actually received, for whole, single-range and multipart
    // replies alike.
    EXPECT_EQ(reply.header("content-length"), std::to_string(reply.body.size()));
    if (test.status == 200) {
        EXPECT_TRUE(reply.body == content_);
    } else if (test.parts.size() == 1) {
        EXPECT_EQ(reply.header("content-type"), "audio/wav");
        EXPECT_EQ(reply.header("content-range"), content_range(test.parts[0]));
        EXPECT_TRUE(reply.body == bytes_of(test.parts[0]));
    } else {
        // Several ranges come back as multipart/byteranges, with the boundary given in the content
        // type.
        const std::string prefix = "multipart/byteranges; boundary=";
        const std::string type = reply.header("content-type");
        ASSERT_TRUE(type.starts_with(prefix)) << type;
        const auto parts = multipart_parts(reply.body, type.substr(prefix.size()));
        ASSERT_EQ(parts.size(), test.parts.size());
        for (std::size_t i = 0; i < parts.size(); ++i) {
            EXPECT_EQ(parts[i].content_type, "audio/wav");
            EXPECT_EQ(parts[i].content_range, content_range(test.parts[i]));
            EXPECT_TRUE(parts[i].data == bytes_of(test.parts[i])) << "part " << i;
        }
    }
}

// The last byte of the file is at offset 299,999.
constexpr std::uint64_t last = audio_size - 1;

// "bytes=" followed by `count` copies of `spec`, comma-separated.
std::string repeated_ranges(const std::string& spec, int count) {
    // For example, ("0-", 3) gives "bytes=0-,0-,0-".
    std::string header = "bytes=" + spec;
    for (int i = 1; i < count; ++i) header += "," + spec;
    return header;
}

// "-500" covers 299,500 through 299,999, and a suffix longer than the file covers all of it. An
// end past the file, even beyond 64 bits, is clamped to 299,999. In the overlap row, 0-99 and
// 50-149 overlap and 150-199 touches them, so they merge into 0-199. A start at 300,000 or beyond,
// or "-0", gives 416, while "0-9,300000-" simply drops the unsatisfiable range. More than eight
// ranges, reversed ranges, other units and garbage fall back to the whole file. Each test takes
// the row's name.
INSTANTIATE_TEST_SUITE_P(
    , MediaServerRanges,
    ::testing::Values(
        RangeCase{"none", std::nullopt, 200, {{0, last}}},
        RangeCase{"single", "bytes=0-99", 206, {{0, 99}}},
        RangeCase{"single_across_reads", "bytes=65000-140000", 206, {{65000, 140000}}},
        RangeCase{"one_byte_unit_in_capitals", "Bytes=7-7", 206, {{7, 7}}},
        RangeCase{"open_ended", "bytes=100-", 206, {{100, last}}},
        RangeCase{"suffix", "bytes=-500", 206, {{audio_size - 500, last}}},
        RangeCase{"suffix_longer_than_the_file", "bytes=-400000", 206, {{0, last}}},
        RangeCase{"end_past_the_end_clamped", "bytes=299990-500000", 206, {{299990, last}}},
        RangeCase{"end_beyond_64_bits_clamped", "bytes=10-99999999999999999999999", 206, {{10, last}}},
        RangeCase{"several", "bytes=0-99, 200-299,70000-200000", 206, {{0, 99}, {200, 299}, {70000, 200000}}},
        RangeCase{"several_one_outside", "bytes=0-9,300000-", 206, {{0, 9}}},
        // Overlapping and touching ranges go out once, in file order.
        RangeCase{"overlapping_merged", "bytes=300-399,-100,50-149,0-99,150-199", 206,
                  {{0, 199}, {300, 399}, {last - 99, last}}},
        RangeCase{"repeated_whole_merged", "bytes=0-,0-,0-", 206, {{0, last}}},
        RangeCase{"eight_disjoint_served", "bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14", 206,
                  {{0, 0}, {2, 2}, {4, 4}, {6, 6}, {8, 8}, {10, 10}, {12, 12}, {14, 14}}},
        // More ranges than a player asks for are ignored: the file goes out once, whole.
        RangeCase{"nine_disjoint_ignored", "bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16", 200, {{0, last}}},
        RangeCase{"two_thousand_whole_ignored", repeated_ranges("0-", 2000), 200, {{0, last}}},
        RangeCase{"start_at_the_end", "bytes=300000-", 416, {}},
        RangeCase{"start_past_the_end", "bytes=400000-400010", 416, {}},
        RangeCase{"start_beyond_64_bits", "bytes=99999999999999999999999-", 416, {}},
        RangeCase{"empty_suffix", "bytes=-0", 416, {}},
        RangeCase{"reversed_ignored", "bytes=5-2", 200, {{0, last}}},
        RangeCase{"other_unit_ignored", "items=0-5", 200, {{0, last}}},
        RangeCase{"garbage_ignored", "bytes=abc", 200, {{0, last}}}),
    [](const auto& case_info) { return std::string(case_info.param.name); });

// HEAD carries the same length, type and Accept-Ranges as GET but no body. A ranged HEAD reports
// 206 and the length of bytes 100-199, which is 100.
TEST_F(MediaServerTest, HeadGivesTheHeadersOfGetWithoutABody) {
    Request whole;
    whole.method = "HEAD";
    const Reply head = fetch(server().url_for(audio_), whole);
    ASSERT_EQ(head.result, CURLE_OK) << curl_easy_strerror(head.result);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(head.header("content-length"), std::to_string(audio_size));
    EXPECT_EQ(head.header("accept-ranges"), "bytes");
    EXPECT_EQ(head.header("content-type"), "audio/wav");
    EXPECT_TRUE(head.body.empty());

    Request ranged = whole;
    ranged.range = "bytes=100-199";
    const Reply partial = fetch(server().url_for(audio_), ranged);
    ASSERT_EQ(partial.result, CURLE_OK) << curl_easy_strerror(partial.result);
    EXPECT_EQ(partial.status, 206);
    EXPECT_EQ(partial.header("content-length"), "100");
    EXPECT_EQ(partial.header("content-range"), "bytes 100-199/" + std::to_string(audio_size));
}

// The extension lookup ignores case, as "a.MP3" shows. An unknown or missing extension gives
// application/octet-stream. Each file is written and registered before it is fetched.
TEST_F(MediaServerTest, ContentTypeFollowsTheExtension) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"a.MP3", "audio/mpeg"}, {"b.flac", "audio/flac"},      {"c.opus", "audio/ogg"},
        {"d.m4a", "audio/mp4"},  {"e.webm", "audio/webm"},      {"f.aiff", "audio/aiff"},
        {"g.caf", "audio/x-caf"}, {"h.txt", "application/octet-stream"}, {"no_extension", "application/octet-stream"},
    };
    for (const auto& [name, type] : cases) {
        SCOPED_TRACE(name);
        write_file(dir_ / name, "data");
        registry_.add(dir_ / name);
        const Reply reply = fetch(server().url_for(dir_ / name));
        EXPECT_EQ(reply.status, 200);
        EXPECT_EQ(reply.header("content-type"), type);
        EXPECT_EQ(reply.body, "data");
    }
}

TEST_F(MediaServerTest, RefusesWhatIsNotARegisteredFileUnderTheToken) {
    const fs::path outside = dir_ / "secret.wav";
    write_file(outside, "secret");
    const fs::path missing = dir_ / "gone.wav";
    // gone.wav is registered but never written, and the directory itself is registered too, so
    // both reach the registry yet are not regular files.
    registry_.add(missing);
    registry_.add(dir_);

    const std::string base = server().base_url();
    std::string wrong_token = base;
    // token_start is the first character after the slash that follows the port. Flipping that
    // character between '0' and something else keeps the token's length but makes it wrong.
    const auto token_start = wrong_token.find('/', std::string("http://").size()) + 1;
    wrong_token[token_start] = wrong_token[token_start] == '0' ? '1' : '0';
    // This is the base URL without its token segment.
    const std::string root = base.substr(0, token_start);
    const std::string audio_name = audio_.filename().string();

    struct Case {
        const char* name;
        std::string url;
        std::string method;
        long status;
        bool may_ask;  // whether the registration may be asked at all
        bool path_as_is = false;
    };
    // Cases with may_ask false are refused from the URL alone, before the registry is consulted. A
    // wrong or missing token gives 404 even for POST, and POST under the right token gives 405. An
    // empty path, a relative path, a "." or ".." segment (encoded or sent raw) and an escaped NUL
    // give 403, and a bad escape gives 400. Only the last three cases reach the registry.
    const std::vector<Case> cases = {
        {"wrong_token", wrong_token + encode_uri_component(audio_), "GET", 404, false},
        {"no_token", root + encode_uri_component(audio_), "GET", 404, false},
        {"wrong_token_post", wrong_token + encode_uri_component(audio_), "POST", 404, false},
        {"post", server().url_for(audio_), "POST", 405, false},
        {"no_path", base, "GET", 403, false},
        {"relative_path", base + encode_uri_component("relative/" + audio_name), "GET", 403, false},
        {"encoded_dot_dot", server().url_for(dir_ / "sub" / ".." / audio_name), "GET", 403, false},
        {"encoded_dot", server().url_for(dir_ / "." / audio_name), "GET", 403, false},
        {"plain_dot_dot", base + encode_uri_component(dir_ / "sub") + "/../" + encode_uri_component(audio_name),
         "GET", 403, false, true},
        {"escaped_nul", server().url_for(audio_) + "%00.wav", "GET", 403, false},
        {"bad_escape", server().url_for(audio_) + "%zz.wav", "GET", 400, false},
        {"unregistered", server().url_for(outside), "GET", 403, true},
        {"registered_but_missing", server().url_for(missing), "GET", 404, true},
        {"registered_directory", server().url_for(dir_), "GET", 404, true},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        const std::size_t asked_before = registry_.times_asked();
        Request request;
        request.method = test.method;
        request.path_as_is = test.path_as_is;
        const Reply reply = fetch(test.url, request);
        ASSERT_EQ(reply.result, CURLE_OK) << curl_easy_strerror(reply.result);
        EXPECT_EQ(reply.status, test.status);
        // No reply, whatever its status, may carry the contents of secret.wav.
        EXPECT_EQ(reply.body.find("secret"), std::string::npos);
        // The count must not change, which shows the request was refused before the registry was
        // asked.
        if (!test.may_ask) {
            EXPECT_EQ(registry_.times_asked(), asked_before);
        }
        if (test.status == 405) {
            // A 405 must list the methods that are allowed.
            EXPECT_EQ(reply.header("allow"), "GET, HEAD");
        }
    }
}

// A held answer is served once, under the token only, to the application's origin; beyond
// the most it holds, in number or in bytes, the oldest is dropped.
TEST_F(MediaServerTest, ServesAHeldAnswerOnceUnderTheToken) {
    const std::string text = R"({"results": ["שלום"]})";
    // hold returns the name under which the text is fetched from answers/.
    const std::string name = server().answers()->hold(text);
    const std::string base = server().base_url();
    std::string wrong_token = base;
    const auto token_start = wrong_token.find('/', std::string("http://").size()) + 1;
    wrong_token[token_start] = wrong_token[token_start] == '0' ? '1' : '0';
    // A wrong token gives 404, and HEAD gives 405 because a held answer is served only to GET.
    EXPECT_EQ(fetch(wrong_token + "answers/" + name).status, 404);
    Request head;
    head.method = "HEAD";
    EXPECT_EQ(fetch(base + "answers/" + name, head).status, 405);

    const Reply reply = fetch(base + "answers/" + name);
    ASSERT_EQ(reply.result, CURLE_OK) << curl_easy_strerror(reply.result);
    EXPECT_EQ(reply.status, 200);
    EXPECT_TRUE(reply.body == text);
    EXPECT_EQ(reply.header("content-type"), "application/json");
    EXPECT_EQ(reply.header("access-control-allow-origin"), "sorvane://app");
    EXPECT_EQ(reply.header("cache-control"), "no-store");
    // Taken: a second fetch is refused, in words the page may read.
    const Reply again = fetch(base + "answers/" + name);
    // The first GET took the answer, so it is gone, yet the refusal still carries the origin
    // header.
    EXPECT_EQ(again.status, 404);
    EXPECT_EQ(again.header("access-control-allow-origin"), "sorvane://app");

    std::vector<std::string> names;
    // Holding max_held + 1 answers drops the oldest, while the newest and names[1] are still
    // served.
    for (std::size_t i = 0; i <= HeldAnswers::max_held; ++i) names.push_back(server().answers()->hold(std::to_string(i)));
    EXPECT_EQ(fetch(base + "answers/" + names.front()).status, 404);
    EXPECT_EQ(fetch(base + "answers/" + names.back()).body, std::to_string(HeldAnswers::max_held));
    EXPECT_EQ(fetch(base + "answers/" + names[1]).body, "1");

    // Three answers of half max_held_bytes each would exceed the byte limit. The first is dropped,
    // and the second and third are still served whole.
    const std::string half(HeldAnswers::max_held_bytes / 2, 'x');
    const std::string first = server().answers()->hold(half);
    const std::string second = server().answers()->hold(half);
    const std::string third = server().answers()->hold(half);
    EXPECT_EQ(fetch(base + "answers/" + first).status, 404);
    EXPECT_EQ(fetch(base + "answers/" + second).body.size(), half.size());
    EXPECT_EQ(fetch(base + "answers/" + third).body.size(), half.size());
}

TEST_F(MediaServerTest, CutsTheConnectionWhenTheFileShrinksMidResponse) {
    // Far more than the socket buffers hold, so the server is still reading when the file shrinks.
    const fs::path big = dir_ / "big.wav";
    write_file(big, "");
    // Extending the empty file sets its size to 64 MiB without writing any data.
    fs::resize_file(big, 64u << 20);
    registry_.add(big);

    Request request;
    // The file is truncated at the first piece of body; later calls see size 0 and change nothing.
    request.on_data = [&](std::size_t) {
        if (fs::file_size(big) > 0) fs::resize_file(big, 0);
        return true;
    };
    const Reply cut = fetch(server().url_for(big), request);
    // Once the server's reads come up short it cuts the connection, so curl receives less than
    // Content-Length and reports an error.
    EXPECT_NE(cut.result, CURLE_OK);
    EXPECT_LT(cut.body.size(), 64u << 20);

    // A cut connection must not stop the server from serving the next request.
    const Reply after = fetch(server().url_for(audio_));
    EXPECT_EQ(after.status, 200);
    EXPECT_TRUE(after.body == content_);
}

TEST_F(MediaServerTest, StopsWhileAPlayerIsStillReading) {
    const fs::path big = dir_ / "big.wav";
    write_file(big, "");
    fs::resize_file(big, 64u << 20);
    registry_.add(big);
    const std::string url = server().url_for(big);

    // The promise is fulfilled at the first piece of body, so the server is destroyed only while a
    // response is in flight. The 1 ms sleep per piece keeps that response unfinished.
    std::promise<void> reading;
    bool started = false;
    Request slow;
    slow.on_data = [&](std::size_t) {
        // std::exchange makes set_value run exactly once; a second call on the promise would
        // throw.
        if (!std::exchange(started, true)) reading.set_value();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    };
    Reply reply;
    std::thread player([&] { reply = fetch(url, slow); });
    reading.get_future().wait();
    // Destroying the server must end the open connection. join then waits for fetch, which the
    // 60-second curl timeout also bounds.
    server_.reset();
    player.join();

    EXPECT_NE(reply.result, CURLE_OK);
    EXPECT_LT(reply.body.size(), 64u << 20);
}

std::size_t open_descriptors() {
    // Counts the entries in /proc/self/fd. The iterator's own descriptor is counted each time, so
    // the counts stay comparable.
    return static_cast<std::size_t>(std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator()));
}

TEST_F(MediaServerTest, LeavesNothingOpenWhenPlayersGoAway) {
    const std::size_t before = open_descriptors();

    // Answered whole before the player hangs up, and cut off half-way through.
    const fs::path big = dir_ / "big.wav";
    write_file(big, "");
    fs::resize_file(big, 64u << 20);
    registry_.add(big);
    Request hang_up;
    // Returning false at the first piece makes curl hang up, which it reports as
    // CURLE_WRITE_ERROR.
    hang_up.on_data = [](std::size_t) { return false; };
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(fetch(server().url_for(audio_)).status, 200);
        EXPECT_EQ(fetch(server().url_for(big), hang_up).result, CURLE_WRITE_ERROR);
    }

    // The server notices each hang-up on its own thread: wait for it rather than race it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Polls every 20 ms for at most 30 seconds, until the count falls back to where it started.
    while (open_descriptors() > before && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_LE(open_descriptors(), before);
}

}  // namespace
}  // namespace sorvane::platform
