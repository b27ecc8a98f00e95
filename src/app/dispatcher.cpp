#include "app/dispatcher.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <span>
#include <vector>

#include "app/arguments.h"
#include "app/version.h"
#include "commands/check_models_status.h"
#include "commands/command_library.h"
#include "commands/command_search.h"
#include "commands/free_text_search.h"
#include "commands/general.h"
#include "commands/indexing_commands.h"
#include "commands/published_version.h"
#include "commands/queue_file.h"
#include "commands/send_debug_logs.h"
#include "commands/stored_file_path.h"
#include "commands/transcription_commands.h"
#include "db/data_dir.h"
#include "util/json_writer.h"

namespace sorvane::app {

namespace {

// A settled command: its JSON result, or the error text.
using Reply = std::expected<std::string, std::string>;

std::string to_json(std::monostate) { return "null"; }

std::string to_json(bool flag) { return flag ? "true" : "false"; }

std::string to_json(const std::string& text) {
    util::JsonWriter json;
    json.value(text);
    return std::move(json).take();
}

std::string to_json(const std::optional<std::string>& text) {
    util::JsonWriter json;
    json.value(text);
    return std::move(json).take();
}

template <typename Record>
std::string to_json(const Record& record) {
    return core::json_text(record);
}

std::string to_json(const std::vector<std::string>& texts) {
    util::JsonWriter json;
    json.begin_array();
    for (const auto& text : texts) json.value(text);
    json.end_array();
    return std::move(json).take();
}

template <typename Record>
std::string to_json(const std::vector<Record>& records) {
    util::JsonWriter json;
    json.begin_array();
    // Each record's writer is found beside its type, in core or in commands.
    for (const auto& record : records) write_json(json, record);
    json.end_array();
    return std::move(json).take();
}

template <typename T>
Reply reply(std::expected<T, std::string> result) {
    if (!result) return std::unexpected(std::move(result.error()));
    if constexpr (std::is_void_v<T>) return to_json(std::monostate{});
    else return to_json(*result);
}

std::filesystem::path database_file(const AppState& state) { return db::database_file(state.data_dir); }

// The commands, each taking its parameters in the order the interface's contract fixes, so
// that a call missing several arguments is told about the first.
Reply get_setting(const Arguments& args, AppState& state) {
    auto key = args.text("key");
    return reply(commands::get_setting(state.pool, key));
}

Reply set_setting(const Arguments& args, AppState& state) {
    auto key = args.text("key");
    auto value = args.text("value");
    return reply(commands::set_setting(state.pool, key, value));
}

Reply get_files(const Arguments&, AppState& state) { return reply(commands::get_files(state.pool)); }

// A run of removals asked one after another lands in one transaction; a call whose id cannot be
// read is refused alone.
std::vector<Reply> remove_file(std::span<const Arguments> calls, AppState& state) {
    std::vector<Reply> replies(calls.size());
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < calls.size(); ++i) {
        try {
            ids.push_back(calls[i].integer("id"));
        } catch (const ArgumentError& error) {
            replies[i] = std::unexpected(error.message);
        }
    }
    const Reply removed = reply(commands::remove_files(state.pool, ids));
    for (auto& answer : replies) {
        if (answer.has_value()) answer = removed;
    }
    return replies;
}

Reply get_db_stats(const Arguments&, AppState& state) {
    return reply(commands::get_db_stats(state.pool, database_file(state)));
}

Reply get_storage_info(const Arguments&, AppState& state) {
    return to_json(commands::get_storage_info(database_file(state), db::models_dir(state.data_dir)));
}

Reply vacuum_db(const Arguments&, AppState& state) { return reply(commands::vacuum_db(state.pool)); }

Reply clear_search_history(const Arguments&, AppState& state) {
    return reply(commands::clear_search_history(state.pool));
}

Reply factory_reset(const Arguments&, AppState& state) { return reply(commands::factory_reset(state.pool)); }

Reply send_debug_logs(const Arguments&, AppState& state) {
    return reply(commands::send_debug_logs(app_version, *state.log_buffer, state.data_dir));
}

// A model worker that failed to download or load its model waits for this to try again.
Reply retry_model_setup(const Arguments&, AppState& state) {
    state.model_retry->request();
    return to_json(std::monostate{});
}

// The failures the model workers are waiting on, for a page that missed their error events.
Reply model_setup_failures(const Arguments&, AppState& state) {
    return to_json(state.model_retry->waiting_reasons());
}

void write_worker_state(util::JsonWriter& json, const util::WorkerState& state) {
    const util::WorkerStateView view = state.view();
    json.begin_object().key("ready").value(view.ready).key("error").value(view.error).end_object();
}

// Whether each model worker is ready, or the failure it waits on: its ready event goes out
// about a second after the start, usually before the page listens.
Reply model_workers_status(const Arguments&, AppState& state) {
    util::JsonWriter json;
    json.begin_object().key("indexing");
    write_worker_state(json, *state.indexing_worker_state);
    json.key("embeddings");
    write_worker_state(json, *state.embeddings_worker_state);
    json.end_object();
    return std::move(json).take();
}

Reply get_published_version(const Arguments&, AppState&) {
    return reply(commands::fetch_published_version(product_site));
}

Reply queue_file(const Arguments& args, AppState& state) {
    auto path = args.text("path");
    return reply(commands::queue_file(path, state.pool, state.indexing_queue, *state.app, *state.outside_reads));
}

Reply start_indexing(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::start_indexing(file_id, state.pool, state.indexing_queue));
}

Reply cancel_indexing(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::cancel_indexing(file_id, state.pool));
}

Reply get_audio_events_debug(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::get_audio_events_debug(file_id, state.pool));
}

Reply check_models_status(const Arguments&, AppState& state) {
    return to_json(commands::check_models_status(db::models_dir(state.data_dir)));
}

Reply free_text_search(const Arguments& args, AppState& state) {
    auto query = args.text("query");
    auto file_ids = args.integers("fileIds");
    return reply(commands::free_text_search(query, file_ids,
                                            commands::loaded_embeddings(*state.embeddings, state.blocking), state.pool));
}

Reply execute_command_search(const Arguments& args, AppState& state) {
    auto queries = args.event_queries("eventQueries");
    auto file_ids = args.integers("fileIds");
    return reply(commands::execute_command_search(queries, file_ids, state.pool));
}

// The document goes out as one JSON string; the interface parses its content itself.
Reply get_commands(const Arguments&, AppState&) {
    util::JsonWriter json;
    json.value(commands::command_library_document());
    return std::move(json).take();
}

Reply transcribe_file(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    auto language = args.text("language");
    return reply(commands::transcribe_file(file_id, language, state.pool, *state.transcription));
}

Reply transcribe_segment(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    auto start_sec = args.number("startSec");
    auto end_sec = args.number("endSec");
    return reply(commands::transcribe_segment(file_id, start_sec, end_sec, state.pool, *state.transcription));
}

Reply cancel_transcription(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::cancel_transcription(file_id, state.pool, *state.transcription, *state.app));
}

Reply get_transcription(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::get_transcription(file_id, state.pool));
}

Reply file_exists(const Arguments& args, AppState& state) {
    auto file_id = args.integer("fileId");
    return reply(commands::stored_file_exists(state.pool, file_id));
}

// Inline: on the calling thread (the window's), for reads that answer at once. Task: on the
// run time, alongside anything else. Write: on the one thread of the library's writes, one
// after another in the order called. A write can wait: for the write lock while a vacuum or the
// factory reset holds it for many seconds on a large library, or while a select-all delete
// lands. Here it waits its turn behind them, without holding the window's thread or timing out
// on the lock, and then succeeds; and two writes of one thing (a setting changed twice, a
// Transcribe and its Stop) land in the order they were asked for. Together: a write whose calls
// asked one after another land in one body run, up to a run's limit, each answered as its own
// call, in their place among the other writes. OutsideFile: on the pool for blocking work, which
// starts a thread when none is free, so that adds waiting on files that stopped answering never
// take a thread that searches and the library list need.
enum class Runs { Inline, Task, Write, Together, OutsideFile };

struct Command {
    std::string_view name;
    Runs runs;
    Reply (*body)(const Arguments&, AppState&) = nullptr;
    std::vector<Reply> (*together)(std::span<const Arguments>, AppState&) = nullptr;
};

// A run of removals holds the write lock for about a second on a large library, so that
// indexing's own writes are kept waiting no longer than that.
constexpr std::size_t removals_in_one_run = 128;

constexpr std::array commands_table{
    Command{"get_setting", Runs::Inline, get_setting},
    Command{"set_setting", Runs::Write, set_setting},
    // The library's list takes seconds on a large library: off the window's thread.
    Command{"get_files", Runs::Task, get_files},
    Command{"remove_file", Runs::Together, nullptr, remove_file},
    Command{"get_db_stats", Runs::Inline, get_db_stats},
    Command{"get_storage_info", Runs::Inline, get_storage_info},
    Command{"vacuum_db", Runs::Write, vacuum_db},
    Command{"clear_search_history", Runs::Write, clear_search_history},
    Command{"factory_reset", Runs::Write, factory_reset},
    Command{"send_debug_logs", Runs::Task, send_debug_logs},
    Command{"get_published_version", Runs::Task, get_published_version},
    Command{"queue_file", Runs::OutsideFile, queue_file},
    Command{"start_indexing", Runs::Task, start_indexing},
    Command{"cancel_indexing", Runs::Write, cancel_indexing},
    Command{"get_audio_events_debug", Runs::Inline, get_audio_events_debug},
    Command{"transcribe_file", Runs::Write, transcribe_file},
    Command{"transcribe_segment", Runs::Write, transcribe_segment},
    Command{"cancel_transcription", Runs::Write, cancel_transcription},
    Command{"get_transcription", Runs::Inline, get_transcription},
    Command{"check_models_status", Runs::Inline, check_models_status},
    Command{"retry_model_setup", Runs::Inline, retry_model_setup},
    Command{"model_setup_failures", Runs::Inline, model_setup_failures},
    Command{"model_workers_status", Runs::Inline, model_workers_status},
    Command{"free_text_search", Runs::Task, free_text_search},
    // A task, not inline: a search over a large library can take a second, far too long to hold
    // the window's thread (see the search figures in docs/performance.md).
    Command{"execute_command_search", Runs::Task, execute_command_search},
    Command{"get_commands", Runs::Inline, get_commands},
    // It looks at the user's file, which may sit on a share that stopped answering.
    Command{"file_exists", Runs::OutsideFile, file_exists},
};

void settle(const Call& call, Reply result) {
    if (result) call.responder.resolve(std::move(*result));
    else call.responder.reject(result.error());
}

// A body that throws must still settle its calls, or the interface waits for ever.
std::string failure_text(const Command& command, const std::exception& error) {
    return fmt::format("command {} failed: {}", command.name, error.what());
}

void run_command(const Command& command, const Call& call, AppState& state) {
    Reply result;
    try {
        result = command.body(Arguments(command.name, call.payload), state);
    } catch (const ArgumentError& error) {
        result = std::unexpected(error.message);
    } catch (const std::exception& error) {
        result = std::unexpected(failure_text(command, error));
    }
    settle(call, std::move(result));
}

const Command& command_named(std::string_view name) {
    return *std::ranges::find(commands_table, name, &Command::name);
}

// On the thread of the library's writes: the next write asked, or the run of calls it heads.
void land_next_write(AppState& state) {
    const auto run = state.writes->take_run([](std::string_view name) {
        return command_named(name).runs == Runs::Together ? removals_in_one_run : std::size_t{1};
    });
    if (run.empty()) return;
    const Command& command = command_named(run.front().command);
    if (command.runs != Runs::Together) return run_command(command, run.front().call, state);

    std::vector<Arguments> arguments;
    for (const auto& write : run) arguments.emplace_back(command.name, write.call.payload);
    std::vector<Reply> replies;
    try {
        replies = command.together(arguments, state);
    } catch (const std::exception& error) {
        replies.assign(run.size(), std::unexpected(failure_text(command, error)));
    }
    for (std::size_t i = 0; i < run.size(); ++i) settle(run[i].call, std::move(replies[i]));
}

}  // namespace

Dispatch invoke_handler(Call call, const std::shared_ptr<AppState>& state) {
    auto command = std::ranges::find(commands_table, call.name, &Command::name);
    if (command == commands_table.end()) return Dispatch::NotHandled;
    switch (command->runs) {
    case Runs::Inline:
        run_command(*command, call, *state);
        break;
    case Runs::Task:
        state->tasks.spawn([command, call = std::move(call), state] { run_command(*command, call, *state); });
        break;
    case Runs::Write:
    case Runs::Together:
        // One landing for each write asked; a landing that finds its write taken by an earlier
        // run ends at once.
        state->writes->push({command->name, std::move(call)});
        state->library_writes.spawn([state] { land_next_write(*state); });
        break;
    case Runs::OutsideFile:
        // The future is dropped: the call is settled through its responder.
        (void)state->blocking.spawn([command, call = std::move(call), state] { run_command(*command, call, *state); });
        break;
    }
    return Dispatch::Handled;
}

std::string command_not_found(std::string_view name) { return fmt::format("Command {} not found", name); }

std::vector<std::string_view> command_names() {
    std::vector<std::string_view> names;
    for (const auto& command : commands_table) names.push_back(command.name);
    return names;
}

}  // namespace sorvane::app
