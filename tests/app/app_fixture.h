// A managed state over a fresh database in a temporary folder, and a responder that records
// how a call was settled.
#pragma once

#include <future>
#include <memory>
#include <string>

#include "app/dispatcher.h"
#include "app/state.h"
#include "support/temp_dir.h"
#include "db/init_db.h"
#include "platform/data_dir.h"

namespace sorvane::test {

struct Settled {
    bool ok;
    std::string json;
};

// A responder and the future of its one settlement.
inline std::pair<app::Responder, std::future<Settled>> recording_responder() {
    auto promise = std::make_shared<std::promise<Settled>>();
    auto future = promise->get_future();
    app::Responder responder([promise](bool ok, std::string json) { promise->set_value({ok, std::move(json)}); });
    return {std::move(responder), std::move(future)};
}

class NoEvents : public app::AppHandle {
public:
    void emit(std::string_view, std::string) override {}
};

inline std::shared_ptr<app::AppState> make_state(const std::filesystem::path& data_dir, util::ThreadPool& tasks) {
    auto pool = db::init_db(platform::database_file(data_dir));
    if (!pool) throw std::runtime_error(pool.error());
    auto [queue, jobs] = util::make_channel<core::IndexingJob>(core::indexing_queue_capacity);
    return std::make_shared<app::AppState>(app::AppState{
        .pool = std::move(*pool),
        .log_buffer = log::LogBuffer::create(),
        .indexing_queue = std::move(queue),
        .app = std::make_shared<NoEvents>(),
        .data_dir = data_dir,
        .tasks = tasks,
    });
}

}  // namespace sorvane::test
