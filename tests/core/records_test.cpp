/*
 * Checks the JSON that write_json gives for FileRecord and the two progress and error payloads.
 * Keys come out in field order, a whole double keeps its ".0", NaN, infinity and an empty optional
 * come out as null, and bytes that are not valid UTF-8 are replaced.
 */
#include "core/records.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace sorvane::core {
namespace {

// Works for any record type with a write_json overload. It fills a fresh writer and moves the
// finished text out through the rvalue take(), so the writer is not used after that.
template <typename Record>
std::string json_of(const Record& record) {
    util::JsonWriter json;
    write_json(json, record);
    return std::move(json).take();
}

TEST(Records, FileRecordKeysInFieldOrderWithRealForms) {
    FileRecord record{7, "/audio/a.wav", "a.wav", 0.5, 1024, "wav", "ready", 1.0, "none", std::nullopt};
    EXPECT_EQ(json_of(record),
              R"({"id":7,"file_path":"/audio/a.wav","file_name":"a.wav","duration_sec":0.5,"file_size_bytes":1024,)"
              R"("format":"wav","indexing_status":"ready","indexing_progress":1.0,"transcription_status":"none",)"
              R"("transcription_language":null})");

    // Only three fields change from the first record, so the second string shows two things: 3.0
    // is written as 3.0 rather than 3, and a set language is written as a string where the empty
    // one gave null.
    record.duration_sec = 3.0;
    record.indexing_progress = 0.1;
    record.transcription_language = "he";
    EXPECT_EQ(json_of(record),
              R"({"id":7,"file_path":"/audio/a.wav","file_name":"a.wav","duration_sec":3.0,"file_size_bytes":1024,)"
              R"("format":"wav","indexing_status":"ready","indexing_progress":0.1,"transcription_status":"none",)"
              R"("transcription_language":"he"})");
}

TEST(Records, UnwritableValuesBecomeNullOrReplacementCharacters) {
    // 0xff and 0xfe are each invalid UTF-8, and each becomes its own three-byte replacement
    // character in both path and name. JSON cannot hold NaN or infinity, so the duration and the
    // progress become null.
    FileRecord record{1, "/audio/\xff\xfe.wav", "\xff\xfe.wav", std::numeric_limits<double>::quiet_NaN(), 0, "wav",
                      "pending", std::numeric_limits<double>::infinity(), "none", "he"};
    EXPECT_EQ(json_of(record),
              "{\"id\":1,\"file_path\":\"/audio/\xEF\xBF\xBD\xEF\xBF\xBD.wav\",\"file_name\":\"\xEF\xBF\xBD\xEF\xBF\xBD.wav\","
              "\"duration_sec\":null,\"file_size_bytes\":0,\"format\":\"wav\",\"indexing_status\":\"pending\","
              "\"indexing_progress\":null,\"transcription_status\":\"none\",\"transcription_language\":\"he\"}");
}

TEST(Records, SmallRecordsKeepTheirKeyOrder) {
    EXPECT_EQ(json_of(FileProgressPayload{3, 0.25}), R"({"file_id":3,"progress":0.25})");
    EXPECT_EQ(json_of(FileProgressPayload{3, 1.0}), R"({"file_id":3,"progress":1.0})");
    // The quotes and the newline in the error text are escaped, so the whole message stays a
    // single JSON string.
    EXPECT_EQ(json_of(FileErrorPayload{3, "Decode failed: \"x\"\n"}), R"({"file_id":3,"error":"Decode failed: \"x\"\n"})");
}

}  // namespace
}  // namespace sorvane::core
