#include "util/retry_signal.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <thread>

#include "eventually.h"

namespace sorvane::util {
namespace {

TEST(RetrySignal, ARequestMadeBeforeTheWaitIsNotMissed) {
    RetrySignal retry;
    const auto seen = retry.requests();
    retry.request();
    EXPECT_TRUE(retry.wait_beyond(seen, {}));
    EXPECT_EQ(retry.requests(), seen + 1);
}

TEST(RetrySignal, ARequestWakesAWaiterAndAStopEndsAWaitWithFalse) {
    RetrySignal retry;
    bool woken = false;
    std::thread waiter([&] { woken = retry.wait_beyond(0, {}); });
    testing::let_other_thread_reach_its_wait();
    retry.request();
    waiter.join();
    EXPECT_TRUE(woken);

    std::stop_source stop;
    bool retried = true;
    std::thread stopped([&] { retried = retry.wait_beyond(retry.requests(), stop.get_token()); });
    testing::let_other_thread_reach_its_wait();
    stop.request_stop();
    stopped.join();
    EXPECT_FALSE(retried);
}

}  // namespace
}  // namespace sorvane::util
