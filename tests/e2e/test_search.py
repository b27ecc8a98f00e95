"""Searches through the running program: a file whose transcript and sound events are stored
is found by free text in Hebrew and in English and by a command of the library, which the
program serves as it ships it."""

import json
import sqlite3
from pathlib import Path

from webdriver import App

SOURCE = Path(__file__).resolve().parents[2]


def store_searchable_file(db_file):
    with sqlite3.connect(db_file) as db:
        file_id = db.execute(
            "INSERT INTO files (file_path, file_name, file_hash, duration_sec, format, indexing_status, "
            "transcription_status) VALUES ('/audio/evening.wav', 'evening.wav', 'e2e-search', 60.0, 'wav', "
            "'ready', 'ready')").lastrowid
        db.executemany(
            "INSERT INTO transcriptions (file_id, segment_index, start_sec, end_sec, text) VALUES (?, ?, ?, ?, ?)",
            [(file_id, 0, 2.0, 6.0, "ערב טוב לכולם, הכלב כבר ישן"),
             (file_id, 1, 9.5, 14.0, "The baby finally fell asleep")])
        db.executemany(
            "INSERT INTO audio_events (file_id, start_sec, end_sec, category, category_id, confidence) "
            "VALUES (?, ?, ?, ?, ?, ?)",
            [(file_id, 20.16, 21.12, "Baby cry, infant cry", 20, 0.81),
             (file_id, 30.0, 30.96, "Baby cry, infant cry", 20, 0.2),
             (file_id, 2.4, 3.36, "Speech", 0, 0.9)])
    return file_id


def test_a_stored_file_is_found_by_free_text_and_by_a_library_command(tmp_path):
    with App(tmp_path) as app:
        file_id = store_searchable_file(app.data_dir / "sorvane.db")

        hebrew = app.invoke("free_text_search", {"query": "הכלב ישן", "fileIds": [file_id]})["ok"]
        assert [(hit["start_sec"], hit["result_type"], hit["command_id"]) for hit in hebrew["results"]] == \
            [(2.0, "exact", "transcription")]
        assert hebrew["results"][0]["category"] == "ערב טוב לכולם, הכלב כבר ישן"

        english = app.invoke("free_text_search", {"query": "baby ASLEEP", "fileIds": [file_id]})["ok"]
        assert [(hit["file_name"], hit["start_sec"], hit["command_name"]) for hit in english["results"]] == \
            [("evening.wav", 9.5, "baby ASLEEP")]

        library = json.loads(app.invoke("get_commands")["ok"])
        baby_crying = next(command for command in library["event_commands"] if command["id"] == "B1")
        hits = app.invoke("execute_command_search", {
            "eventQueries": [{"command_id": "B1", "command_name": baby_crying["names"]["he"],
                              "yamnet_classes": baby_crying["yamnet_classes"],
                              "confidence_threshold": baby_crying["confidence_threshold"]}],
            "fileIds": [file_id]})["ok"]
        assert hits == {"results": [{"file_id": file_id, "file_name": "evening.wav", "start_sec": 20.16,
                                     "end_sec": 21.12, "category": "Baby cry, infant cry", "confidence": 0.81,
                                     "result_type": "approximate", "command_id": "B1", "command_name": "תינוק בוכה"}],
                        "total_found": 1, "files_cut": []}

        served = app.invoke("get_commands")["ok"]
        assert served == (SOURCE / "config" / "command_library.json").read_text(encoding="utf-8")
