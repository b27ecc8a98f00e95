/*
 * Tests the bounded channel from make_channel. Values come out in send order, and try_send hands a
 * refused value back with its reason. send blocks while the buffer is full. Both ends are tested
 * for closing: dropping the receiver fails senders and destroys queued values, while recv returns
 * empty only once every sender copy is gone and the queue is drained. The blocking cases start a
 * thread, wait on a latch, then pause with let_other_thread_reach_its_wait so that the
 * interleaving under test is the likely one.
 */
#include "util/channel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <latch>
#include <memory>
#include <thread>
#include <vector>

#include "eventually.h"

namespace sorvane::util {
namespace {

using testing::let_other_thread_reach_its_wait;

TEST(Channel, DeliversInOrderUpToItsCapacity) {
    // Capacity 3: the three sends fill the buffer, so the fourth try_send must be refused as Full
    // rather than wait.
    auto [sender, receiver] = make_channel<int>(3);
    for (int i = 1; i <= 3; ++i) ASSERT_TRUE(sender.try_send(i));

    auto full = sender.try_send(4);
    ASSERT_FALSE(full);
    EXPECT_EQ(full.error().kind, TrySendErrorKind::Full);
    EXPECT_EQ(full.error().value, 4);

    // Freeing one slot with recv lets send(4) go in without waiting, and the order stays 1, 2, 3,
    // 4 across recv and try_recv.
    EXPECT_EQ(receiver.recv(), 1);
    ASSERT_TRUE(sender.send(4));
    EXPECT_EQ(receiver.recv(), 2);
    EXPECT_EQ(receiver.try_recv(), 3);
    EXPECT_EQ(receiver.recv(), 4);
    // A drained channel whose sender is still alive reports Empty, not Disconnected.
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError::Empty));
}

TEST(Channel, RejectsZeroCapacity) { EXPECT_THROW(make_channel<int>(0), std::invalid_argument); }

TEST(Channel, SendWaitsWhileFull) {
    auto [sender, receiver] = make_channel<int>(1);
    ASSERT_TRUE(sender.send(1));
    std::atomic<bool> second_sent = false;
    std::latch about_to_send(1);
    // The lambda captures its own copy of sender, which counts as a further sender until the
    // thread ends.
    std::jthread producer([&, sender = sender]() mutable {
        about_to_send.count_down();
        EXPECT_TRUE(sender.send(2));
        second_sent = true;
    });
    about_to_send.wait();
    let_other_thread_reach_its_wait();
    // The second value cannot be in yet: the only slot is taken until recv frees it.
    EXPECT_FALSE(second_sent);
    // The producer's send(2) is still blocked and the slot still holds 1, so try_send sees Full.
    auto third = sender.try_send(3);
    ASSERT_FALSE(third);
    EXPECT_EQ(third.error().kind, TrySendErrorKind::Full);
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.recv(), 2);
    // The join comes after both recvs because send(2) only returns once recv frees the slot;
    // joining earlier would deadlock.
    producer.join();
    EXPECT_TRUE(second_sent);
}

TEST(Channel, SendFailsAndGivesTheValueBackOnceTheReceiverIsGone) {
    auto [sender, receiver] = make_channel<std::unique_ptr<int>>(4);
    ASSERT_TRUE(sender.send(std::make_unique<int>(1)));
    { auto dropped = std::move(receiver); }

    // Moving the receiver into a local that dies at the end of its block drops the receiving end,
    // and the sender then reports closed.
    EXPECT_TRUE(sender.is_closed());
    auto sent = sender.send(std::make_unique<int>(2));
    ASSERT_FALSE(sent);
    // On failure send returns the value itself as the error, so a move-only unique_ptr is not
    // lost.
    EXPECT_EQ(*sent.error(), 2);
    auto tried = sender.try_send(std::make_unique<int>(3));
    ASSERT_FALSE(tried);
    EXPECT_EQ(tried.error().kind, TrySendErrorKind::Closed);
    EXPECT_EQ(*tried.error().value, 3);
}

TEST(Channel, DroppingTheReceiverWakesABlockedSender) {
    auto [sender, receiver] = make_channel<int>(1);
    ASSERT_TRUE(sender.send(1));
    std::latch about_to_send(1);
    std::expected<void, int> result;
    std::jthread producer([&, sender = sender]() mutable {
        about_to_send.count_down();
        result = sender.send(2);
    });
    about_to_send.wait();
    let_other_thread_reach_its_wait();
    { auto dropped = std::move(receiver); }
    producer.join();  // hangs here if the waiting sender is never woken
    // The blocked send(2) must end in failure with the value, 2, handed back once the receiver's
    // drop wakes it.
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), 2);
}

TEST(Channel, DroppingTheReceiverDestroysQueuedValues) {
    auto value = std::make_shared<int>(1);
    auto [sender, receiver] = make_channel<std::shared_ptr<int>>(2);
    ASSERT_TRUE(sender.send(value));
    // A use_count of 2 means one owner here and one copy queued in the channel; its return to 1
    // after the drop shows the queued copy was destroyed.
    ASSERT_EQ(value.use_count(), 2);
    { auto dropped = std::move(receiver); }
    EXPECT_EQ(value.use_count(), 1);
}

TEST(Channel, RecvEndsOnlyOnceEverySenderIsGoneAndTheQueueIsEmpty) {
    auto [sender, receiver] = make_channel<int>(4);
    // copy is a second sender, so recv can only end after both sender and copy are gone.
    auto copy = sender;
    ASSERT_TRUE(copy.send(1));
    { auto dropped = std::move(sender); }
    EXPECT_EQ(receiver.recv(), 1);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError::Empty));  // the copy still counts

    ASSERT_TRUE(copy.send(2));
    // last starts at 0, not nullopt, so a recv that never returned nullopt fails the final check.
    std::optional<int> last = 0;
    std::latch about_to_wait(1);
    std::jthread consumer([&] {
        EXPECT_EQ(receiver.recv(), 2);
        about_to_wait.count_down();
        last = receiver.recv();  // waits until the copy goes
    });
    about_to_wait.wait();
    let_other_thread_reach_its_wait();
    { auto dropped = std::move(copy); }
    consumer.join();
    EXPECT_EQ(last, std::nullopt);
    EXPECT_EQ(receiver.try_recv(), std::unexpected(TryRecvError::Disconnected));
}

TEST(Channel, AStopRequestEndsAWaitingRecvAndLeavesWhatIsQueued) {
    auto [sender, receiver] = make_channel<int>(4);
    std::stop_source stop;
    // received starts at 0 so that only a recv actually ended by the stop leaves nullopt.
    std::optional<int> received = 0;
    std::jthread consumer([&] { received = receiver.recv(stop.get_token()); });
    let_other_thread_reach_its_wait();
    stop.request_stop();
    consumer.join();
    EXPECT_EQ(received, std::nullopt) << "the sender is still there";

    ASSERT_TRUE(sender.send(7));
    // An already-stopped token ends recv with nullopt even though 7 is queued; the empty token
    // then receives the 7, showing the stop left it in place.
    EXPECT_EQ(receiver.recv(stop.get_token()), std::nullopt);
    EXPECT_EQ(receiver.recv(std::stop_token()), 7);
}

TEST(Channel, ManyProducersDeliverEveryValueOnceInEachProducersOrder) {
    constexpr int producers = 8;
    constexpr int per_producer = 2000;
    auto [sender, receiver] = make_channel<std::pair<int, int>>(16);
    std::vector<std::jthread> threads;
    for (int p = 0; p < producers; ++p) {
        // Each producer owns a sender copy and sends pairs of (producer number, sequence number).
        threads.emplace_back([p, sender = sender]() mutable {
            for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(sender.send({p, i}));
        });
    }
    { auto dropped = std::move(sender); }

    std::vector<int> next(producers, 0);
    int received = 0;
    // recv returns nullopt only after all eight copies and the original are dropped and the queue
    // is empty, which ends the loop.
    while (auto value = receiver.recv()) {
        auto [p, i] = *value;
        // next[p] is the sequence expected from producer p. Producers may interleave, but each
        // producer's values must arrive 0, 1, 2 and so on, with none skipped or repeated.
        ASSERT_EQ(i, next[p]) << "producer " << p;
        ++next[p];
        ++received;
    }
    // 8 × 2000 = 16000 values pass through a 16-slot buffer, so senders block often.
    EXPECT_EQ(received, producers * per_producer);
}

}  // namespace
}  // namespace sorvane::util
