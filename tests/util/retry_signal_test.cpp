/*
 * Tests RetrySignal, a count of retry requests that threads can wait on. wait_beyond(seen, stop,
 * reason) returns true once the count passes seen and false on a stop. While a call waits, its
 * reason is listed by waiting_reasons.
 */
#include "util/retry_signal.h"

#include <gtest/gtest.h>

#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "eventually.h"

namespace sorvane::util {
namespace {

TEST(RetrySignal, ARequestMadeBeforeTheWaitIsNotMissed) {
    RetrySignal retry;
    // The count is taken before request, so the wait returns at once: the request already raised
    // the count past seen and is not lost.
    const auto seen = retry.requests();
    retry.request();
    EXPECT_TRUE(retry.wait_beyond(seen, {}, "HTTP 404"));
    EXPECT_EQ(retry.requests(), seen + 1);
    EXPECT_TRUE(retry.waiting_reasons().empty());
}

TEST(RetrySignal, AWaiterIsWokenByARequestAndItsReasonReadableUntilThen) {
    RetrySignal retry;
    bool woken = false;
    std::thread waiter([&] { woken = retry.wait_beyond(0, {}, "HTTP 404 for minilm.onnx"); });
    // The waiter is known to be inside its wait once its reason shows; eventually gives up after
    // its bound instead of hanging.
    const bool waiting = testing::eventually([&] { return !retry.waiting_reasons().empty(); });
    const auto reasons = retry.waiting_reasons();
    retry.request();
    waiter.join();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(reasons, std::vector<std::string>{"HTTP 404 for minilm.onnx"});
    EXPECT_TRUE(woken);
    // A reason is removed once its wait returns.
    EXPECT_TRUE(retry.waiting_reasons().empty());
}

TEST(RetrySignal, AStopEndsAWaitWithFalse) {
    RetrySignal retry;
    std::stop_source stop;
    bool retried = true;
    // The empty token {} used elsewhere is never stopped; here a real token ends the wait with
    // false.
    std::thread stopped([&] { retried = retry.wait_beyond(retry.requests(), stop.get_token(), "no network"); });
    const bool waiting = testing::eventually([&] { return !retry.waiting_reasons().empty(); });
    stop.request_stop();
    stopped.join();
    EXPECT_TRUE(waiting);
    EXPECT_FALSE(retried);
    EXPECT_TRUE(retry.waiting_reasons().empty());
}

}  // namespace
}  // namespace sorvane::util
