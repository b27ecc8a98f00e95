#include "db/schema.h"

#include <fmt/format.h>

#include <array>
#include <string>

namespace sorvane::db {

const std::string_view schema_script = R"sql(-- Sorvane Database Schema v1.0
-- SQLite with FTS5 (full-text search)

CREATE TABLE IF NOT EXISTS files (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_path TEXT NOT NULL UNIQUE,
    file_name TEXT NOT NULL,
    file_hash TEXT NOT NULL,
    duration_sec REAL NOT NULL,
    sample_rate INTEGER,
    channels INTEGER,
    file_size_bytes INTEGER,
    format TEXT NOT NULL,
    indexed_at TIMESTAMP,
    indexing_status TEXT DEFAULT 'pending' CHECK (indexing_status IN ('pending', 'processing', 'ready', 'error', 'cancelled')),
    indexing_progress REAL DEFAULT 0,
    indexing_error TEXT,
    transcribed_at TIMESTAMP,
    transcription_status TEXT DEFAULT 'none' CHECK (transcription_status IN ('none', 'pending', 'processing', 'ready', 'error', 'cancelled')),
    detected_language TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    notes TEXT,
    UNIQUE(file_hash)
);

CREATE INDEX IF NOT EXISTS idx_files_status ON files(indexing_status);
CREATE INDEX IF NOT EXISTS idx_files_hash ON files(file_hash);
CREATE INDEX IF NOT EXISTS idx_files_created ON files(created_at);

CREATE TABLE IF NOT EXISTS audio_events (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL,
    start_sec REAL NOT NULL,
    end_sec REAL NOT NULL,
    category TEXT NOT NULL,
    category_id INTEGER NOT NULL,
    confidence REAL NOT NULL,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_events_file ON audio_events(file_id);
CREATE INDEX IF NOT EXISTS idx_events_category ON audio_events(category);
CREATE INDEX IF NOT EXISTS idx_events_category_id ON audio_events(category_id);
CREATE INDEX IF NOT EXISTS idx_events_confidence ON audio_events(confidence DESC);
CREATE INDEX IF NOT EXISTS idx_events_time ON audio_events(file_id, start_sec);

CREATE TABLE IF NOT EXISTS transcriptions (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL,
    segment_index INTEGER NOT NULL,
    start_sec REAL NOT NULL,
    end_sec REAL NOT NULL,
    text TEXT NOT NULL,
    language TEXT,
    confidence REAL,
    speaker_id TEXT,
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE
);

CREATE INDEX IF NOT EXISTS idx_transcriptions_file ON transcriptions(file_id, segment_index);
CREATE INDEX IF NOT EXISTS idx_transcriptions_speaker ON transcriptions(speaker_id);

CREATE VIRTUAL TABLE IF NOT EXISTS transcriptions_fts USING fts5(
    text,
    file_id UNINDEXED,
    segment_index UNINDEXED,
    speaker_id UNINDEXED,
    content='transcriptions',
    content_rowid='id',
    tokenize = 'unicode61 remove_diacritics 2'
);

CREATE TRIGGER IF NOT EXISTS transcriptions_ai AFTER INSERT ON transcriptions BEGIN
    INSERT INTO transcriptions_fts(rowid, text, file_id, segment_index, speaker_id)
    VALUES (new.id, new.text, new.file_id, new.segment_index, new.speaker_id);
END;

CREATE TRIGGER IF NOT EXISTS transcriptions_ad AFTER DELETE ON transcriptions BEGIN
    INSERT INTO transcriptions_fts(transcriptions_fts, rowid, text, file_id, segment_index, speaker_id)
    VALUES ('delete', old.id, old.text, old.file_id, old.segment_index, old.speaker_id);
END;

CREATE TRIGGER IF NOT EXISTS transcriptions_au AFTER UPDATE ON transcriptions BEGIN
    INSERT INTO transcriptions_fts(transcriptions_fts, rowid, text, file_id, segment_index, speaker_id)
    VALUES ('delete', old.id, old.text, old.file_id, old.segment_index, old.speaker_id);
    INSERT INTO transcriptions_fts(rowid, text, file_id, segment_index, speaker_id)
    VALUES (new.id, new.text, new.file_id, new.segment_index, new.speaker_id);
END;

CREATE TABLE IF NOT EXISTS custom_keywords (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    keyword TEXT NOT NULL,
    variations TEXT,
    label TEXT,
    category TEXT,
    case_sensitive INTEGER DEFAULT 0,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP,
    last_used TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_keywords_label ON custom_keywords(label);

CREATE TABLE IF NOT EXISTS search_history (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    query TEXT NOT NULL,
    search_type TEXT NOT NULL CHECK (search_type IN ('event', 'text_word', 'text_phrase', 'text_name', 'free')),
    file_ids TEXT,
    results_count INTEGER,
    duration_ms INTEGER,
    searched_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE INDEX IF NOT EXISTS idx_search_recent ON search_history(searched_at DESC);

CREATE TABLE IF NOT EXISTS settings (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL,
    value_type TEXT DEFAULT 'string',
    updated_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

INSERT OR IGNORE INTO settings (key, value, value_type) VALUES
    ('app_version', '1.0.0', 'string'),
    ('first_run_completed', 'false', 'boolean'),
    ('ui_language', 'en', 'string'),
    ('theme', 'system', 'string'),
    ('default_whisper_model', 'base', 'string'),
    ('default_confidence_threshold', '0.6', 'string'),
    ('show_approximate_matches', 'true', 'boolean'),
    ('auto_transcribe', 'false', 'boolean'),
    ('max_concurrent_indexing', '2', 'integer'),
    ('gpu_acceleration', 'auto', 'string'),
    ('analytics_enabled', 'false', 'boolean'),
    ('crash_reports_enabled', 'false', 'boolean'),
    ('block_all_network', 'false', 'boolean');

CREATE TABLE IF NOT EXISTS tags (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    name TEXT NOT NULL UNIQUE,
    color TEXT,
    created_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP
);

CREATE TABLE IF NOT EXISTS file_tags (
    file_id INTEGER NOT NULL,
    tag_id INTEGER NOT NULL,
    PRIMARY KEY (file_id, tag_id),
    FOREIGN KEY (file_id) REFERENCES files(id) ON DELETE CASCADE,
    FOREIGN KEY (tag_id) REFERENCES tags(id) ON DELETE CASCADE
);

CREATE VIEW IF NOT EXISTS files_summary AS
SELECT
    f.id,
    f.file_name,
    f.duration_sec,
    f.indexing_status,
    f.transcription_status,
    f.detected_language,
    f.created_at,
    COUNT(DISTINCT e.id) AS event_count,
    COUNT(DISTINCT t.id) AS transcription_segment_count
FROM files f
LEFT JOIN audio_events e ON e.file_id = f.id
LEFT JOIN transcriptions t ON t.file_id = f.id
GROUP BY f.id;

CREATE VIEW IF NOT EXISTS top_categories_per_file AS
SELECT
    file_id,
    category,
    COUNT(*) AS occurrences,
    AVG(confidence) AS avg_confidence
FROM audio_events
GROUP BY file_id, category
ORDER BY file_id, occurrences DESC;
)sql";

namespace {

constexpr std::string_view speech_segments_migration = R"sql(CREATE TABLE IF NOT EXISTS speech_segments (
    id INTEGER PRIMARY KEY AUTOINCREMENT,
    file_id INTEGER NOT NULL REFERENCES files(id) ON DELETE CASCADE,
    start_sec REAL NOT NULL,
    end_sec REAL NOT NULL,
    confidence REAL NOT NULL
);
CREATE INDEX IF NOT EXISTS idx_speech_segments_file ON speech_segments(file_id);
)sql";

constexpr std::string_view whisper_model_migration =
    "UPDATE settings SET value = 'small' WHERE key = 'default_whisper_model' AND value = 'base';";

constexpr std::string_view transcription_language_migration =
    "ALTER TABLE files ADD COLUMN transcription_language TEXT DEFAULT 'he';";

// Searches read the events of a few classes, often above a confidence, with their file and
// times: this index holds every column they read, so a class with tens of thousands of events
// is read in order from the index instead of row by row from the table.
constexpr std::string_view event_search_index_migration =
    "CREATE INDEX IF NOT EXISTS idx_events_search ON audio_events(category, confidence, file_id, start_sec, end_sec);";

// Searches read events by class through idx_events_search, whose first column is the class, and
// a file's events through idx_events_time; these three were read by no query. Each removal of a
// file had to find its hundreds of events at random places in each of them, which made removing
// a file about three times dearer.
constexpr std::string_view unread_event_indexes_migration =
    "DROP INDEX IF EXISTS idx_events_category;\n"
    "DROP INDEX IF EXISTS idx_events_category_id;\n"
    "DROP INDEX IF EXISTS idx_events_confidence;\n";

// The index's tokenizer folds Latin accents but reads Hebrew vowel points (and the dots and
// marks written with them) as breaks inside a word, so a pointed "שָׁלוֹם" would never meet a plain "שלום". The
// index is given each text without them (the searches drop them from the query alike), and
// is built again from the stored texts, which keep them (FTS5's own 'rebuild' would index
// them with their points). Built-in functions alone, so that any connection that writes
// transcripts fires the triggers; SQLite's parser takes about 30 calls nested, so the biblical
// cantillation marks, which no speech transcript holds, stay breaks in index and query alike.
std::string hebrew_points_migration() {
    std::string folded = "{}";
    const auto fold = [&](char32_t mark) { folded = fmt::format("replace({}, char({}), '')", folded, static_cast<unsigned>(mark)); };
    for (char32_t mark = U'\u05B0'; mark <= U'\u05BD'; ++mark) fold(mark);
    for (char32_t mark : {U'\u05BF', U'\u05C1', U'\u05C2', U'\u05C4', U'\u05C5', U'\u05C7'}) fold(mark);
    const auto of = [&](std::string_view text) { return fmt::format(fmt::runtime(folded), text); };
    return fmt::format(
        "DROP TRIGGER transcriptions_ai;\n"
        "DROP TRIGGER transcriptions_ad;\n"
        "DROP TRIGGER transcriptions_au;\n"
        "CREATE TRIGGER transcriptions_ai AFTER INSERT ON transcriptions BEGIN\n"
        "    INSERT INTO transcriptions_fts(rowid, text, file_id, segment_index, speaker_id)\n"
        "    VALUES (new.id, {0}, new.file_id, new.segment_index, new.speaker_id);\n"
        "END;\n"
        "CREATE TRIGGER transcriptions_ad AFTER DELETE ON transcriptions BEGIN\n"
        "    INSERT INTO transcriptions_fts(transcriptions_fts, rowid, text, file_id, segment_index, speaker_id)\n"
        "    VALUES ('delete', old.id, {1}, old.file_id, old.segment_index, old.speaker_id);\n"
        "END;\n"
        "CREATE TRIGGER transcriptions_au AFTER UPDATE ON transcriptions BEGIN\n"
        "    INSERT INTO transcriptions_fts(transcriptions_fts, rowid, text, file_id, segment_index, speaker_id)\n"
        "    VALUES ('delete', old.id, {1}, old.file_id, old.segment_index, old.speaker_id);\n"
        "    INSERT INTO transcriptions_fts(rowid, text, file_id, segment_index, speaker_id)\n"
        "    VALUES (new.id, {0}, new.file_id, new.segment_index, new.speaker_id);\n"
        "END;\n"
        "INSERT INTO transcriptions_fts(transcriptions_fts) VALUES ('delete-all');\n"
        "INSERT INTO transcriptions_fts(rowid, text, file_id, segment_index, speaker_id)\n"
        "    SELECT id, {2}, file_id, segment_index, speaker_id FROM transcriptions;\n",
        of("new.text"), of("old.text"), of("text"));
}

}  // namespace

std::span<const std::string_view> migrations() {
    static const std::string points = hebrew_points_migration();
    static const std::array<std::string_view, 7> list = {
        schema_script,
        speech_segments_migration,
        whisper_model_migration,
        transcription_language_migration,
        event_search_index_migration,
        points,
        unread_event_indexes_migration,
    };
    return list;
}

}  // namespace sorvane::db
