/*
 * Keeps up to max_size connections open for lending. PoolState holds the idle list, the open count
 * and the last open error under one mutex. A background thread opens connections whenever the
 * count falls short, and closes those idle or alive too long on each maintenance pass. get takes
 * the most recently returned idle connection, probes it, and wraps it in a PooledConnection whose
 * destructor puts it back. The state lives until every DbPool and PooledConnection sharing it is
 * gone, and its destructor then stops the thread.
 */
#include "db/pool.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace sorvane::db {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

namespace {

// The floor of the back-off between failed opens; with the default 5,000 ms time-out the delays
// run 200, 400, 800, 1600, then stay at 2500.
constexpr milliseconds first_retry_delay{200};

// opened_at travels with the connection through each loan, so max_lifetime counts from its first
// open, not its last return.
struct IdleConnection {
    Connection connection;
    Clock::time_point opened_at;
    Clock::time_point idle_since;
};

std::expected<Connection, std::string> open_pooled_connection(const std::filesystem::path& path) {
    auto connection = Connection::open(path);
    if (!connection) return connection;
    if (auto ready = init_pooled_connection(*connection); !ready) return std::unexpected(ready.error());
    return connection;
}

}  // namespace

std::expected<void, std::string> init_pooled_connection(Connection& connection) {
    if (auto done = connection.execute_batch(pooled_connection_init); !done) return done;
    return connection.execute_batch(pooled_cache_size);
}

struct PoolState {
    PoolState(std::filesystem::path database, PoolSettings pool_settings)
        : path(std::move(database)), settings(pool_settings) {}

    ~PoolState() {
        {
            std::lock_guard lock(mutex);
            // Setting the flag under the lock means the worker cannot miss the wake-up between
            // checking the flag and waiting.
            stopping = true;
        }
        worker_wake.notify_all();
        // The worker reads this state through a raw pointer, so it must be joined before any
        // member is destroyed.
        if (worker.joinable()) worker.join();
    }

    std::string timeout_error() const {
        std::string text(pool_timeout_error);
        if (last_error) text += ": " + *last_error;
        return text;
    }

    // Takes the idle connections that have waited or lived too long out of the pool; the
    // caller closes them without holding the lock.
    std::vector<Connection> take_expired(Clock::time_point now) {
        std::vector<Connection> expired;
        // Entries idle less than idle_timeout and younger than max_lifetime move to the front. The
        // returned tail holds the rest: with the defaults, one idle for 11 minutes or open for 31
        // goes.
        auto expiring = std::ranges::partition(idle, [&](const IdleConnection& entry) {
            return now - entry.idle_since < settings.idle_timeout && now - entry.opened_at < settings.max_lifetime;
        });
        for (auto& entry : expiring) expired.push_back(std::move(entry.connection));
        idle.erase(expiring.begin(), expiring.end());
        // Lent connections are not in idle and stay counted.
        open_count -= expired.size();
        return expired;
    }

    // Keeps max_size connections open, retrying failed opens with a growing delay, and runs
    // the maintenance pass. Opening here rather than in get() keeps a check-out's wait within
    // its time-out however long an open takes.
    void run_worker() {
        std::unique_lock lock(mutex);
        auto next_pass = Clock::now() + settings.maintenance_interval;
        milliseconds retry_delay{0};
        Clock::time_point retry_at{};
        while (!stopping) {
            const auto now = Clock::now();
            if (now >= next_pass) {
                next_pass = now + settings.maintenance_interval;
                auto expired = take_expired(now);
                lock.unlock();
                // The expired connections are closed here with the lock released, so check-outs
                // and returns are not held up meanwhile.
                expired.clear();
                lock.lock();
                // Looping back lets the lowered open count start replacement opens at once.
                continue;
            }
            if (open_count < settings.max_size && now >= retry_at) {
                // The open runs unlocked; since only this thread opens and open_count rises only
                // afterwards, no second open can start for the same slot.
                lock.unlock();
                auto opened = open_pooled_connection(path);
                lock.lock();
                if (opened) {
                    const auto at = Clock::now();
                    idle.push_back({std::move(*opened), at, at});
                    ++open_count;
                    last_error.reset();
                    retry_delay = milliseconds{0};
                    // notify_all wakes both get callers and DbPool::open, which waits for the full
                    // count.
                    connection_available.notify_all();
                } else {
                    last_error = opened.error();
                    retry_delay = std::max(first_retry_delay, std::min(retry_delay * 2, settings.checkout_timeout / 2));
                    retry_at = Clock::now() + retry_delay;
                }
                continue;
            }
            auto wake_at = next_pass;
            if (open_count < settings.max_size) wake_at = std::min(wake_at, retry_at);
            // get notifies worker_wake after dropping a broken connection, cutting this sleep
            // short to open a replacement.
            worker_wake.wait_until(lock, wake_at);
        }
    }

    const std::filesystem::path path;
    const PoolSettings settings;

    std::mutex mutex;
    std::condition_variable connection_available;
    std::condition_variable worker_wake;
    // The most recently returned connection is lent first, so that rarely needed ones age out.
    std::vector<IdleConnection> idle;
    // Idle and lent out together.
    std::size_t open_count = 0;
    std::optional<std::string> last_error;
    bool stopping = false;
    std::thread worker;
};

PooledConnection::PooledConnection(std::shared_ptr<PoolState> pool, Connection connection,
                                   Clock::time_point opened_at)
    : pool_(std::move(pool)), connection_(std::move(connection)), opened_at_(opened_at) {}

PooledConnection::~PooledConnection() {
    // A moved-from PooledConnection has a null pool_ and gives nothing back.
    if (!pool_) return;
    {
        std::lock_guard lock(pool_->mutex);
        // Pushed to the back, so the next get lends this connection first.
        pool_->idle.push_back({std::move(*connection_), opened_at_, Clock::now()});
    }
    pool_->connection_available.notify_one();
}

std::expected<DbPool, std::string> DbPool::open(const std::filesystem::path& path, PoolSettings settings) {
    auto state = std::make_shared<PoolState>(path, settings);
    // A raw pointer rather than a shared_ptr keeps the thread from holding the state alive.
    state->worker = std::thread([raw = state.get()] { raw->run_worker(); });

    std::unique_lock lock(state->mutex);
    const bool all_open = state->connection_available.wait_for(
        lock, settings.checkout_timeout, [&] { return state->open_count >= settings.max_size; });
    // Returning here destroys the state, which stops and joins the worker.
    if (!all_open) return std::unexpected(state->timeout_error());
    lock.unlock();
    return DbPool(std::move(state));
}

std::expected<PooledConnection, std::string> DbPool::get() const {
    const auto deadline = Clock::now() + state_->settings.checkout_timeout;
    std::unique_lock lock(state_->mutex);
    for (;;) {
        if (!state_->connection_available.wait_until(lock, deadline, [&] { return !state_->idle.empty(); })) {
            return std::unexpected(state_->timeout_error());
        }
        IdleConnection entry = std::move(state_->idle.back());
        state_->idle.pop_back();
        lock.unlock();
        // An empty batch changes nothing; it only asks whether the connection still answers.
        if (entry.connection.execute_batch("")) {
            return PooledConnection(state_, std::move(entry.connection), entry.opened_at);
        }
        { Connection broken = std::move(entry.connection); }
        lock.lock();
        --state_->open_count;
        state_->worker_wake.notify_one();
    }
}

}  // namespace sorvane::db
