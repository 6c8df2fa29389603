// The lock manager on its own: waiting in order (and whom each waiter waits for), time-outs,
// cancelling, and a cycle of waits longer than two found when it closes, whoever closes it.

#include "lockmanager.h"

#include <QTest>

#include <atomic>
#include <thread>

using devserver::sql::LockManager;
using Result = LockManager::Result;

namespace {

// The resource owner waits for, or -1.
int64_t waitingFor(const LockManager &locks, int owner)
{
    const std::optional<LockManager::Wait> wait = locks.waitOf(owner);
    return wait ? wait->resource : -1;
}

int blockerOf(const LockManager &locks, int owner)
{
    const std::optional<LockManager::Wait> wait = locks.waitOf(owner);
    return wait ? wait->blocker : 0;
}

} // namespace

class TestLockManager : public QObject
{
    Q_OBJECT

private slots:
    void waitersAreServedInOrder();
    void timeOutAndCancel();
    void cycleOfThree_data();
    void cycleOfThree();
};

void TestLockManager::waitersAreServedInOrder()
{
    LockManager locks;
    const std::atomic<bool> no{false};
    QCOMPARE(locks.acquire(1, 10, -1, no), Result::Granted);
    QCOMPARE(locks.acquire(1, 10, -1, no), Result::Granted); // held already
    std::atomic<int> order{0};
    int second = 0, third = 0;
    Result r2 = Result::Cancelled, r3 = Result::Cancelled;
    std::thread t2([&] {
        r2 = locks.acquire(2, 10, -1, no);
        second = ++order;
        locks.releaseAll(2);
    });
    QTRY_COMPARE(waitingFor(locks, 2), int64_t(10));
    std::thread t3([&] {
        r3 = locks.acquire(3, 10, -1, no);
        third = ++order;
        locks.releaseAll(3);
    });
    QTRY_COMPARE(waitingFor(locks, 3), int64_t(10));
    // Both wait for the holder, not for each other.
    QCOMPARE(blockerOf(locks, 2), 1);
    QCOMPARE(blockerOf(locks, 3), 1);
    QCOMPARE(blockerOf(locks, 1), 0);
    locks.releaseAll(1);
    t2.join();
    t3.join();
    QCOMPARE(r2, Result::Granted);
    QCOMPARE(r3, Result::Granted);
    QCOMPARE(second, 1);
    QCOMPARE(third, 2);
    QCOMPARE(locks.acquire(4, 10, 0, no), Result::Granted);
}

void TestLockManager::timeOutAndCancel()
{
    LockManager locks;
    std::atomic<bool> cancelled{false};
    QCOMPARE(locks.acquire(1, 7, -1, cancelled), Result::Granted);
    QCOMPARE(locks.acquire(2, 7, 0, cancelled), Result::TimedOut);
    QCOMPARE(locks.acquire(2, 7, 50, cancelled), Result::TimedOut);
    QCOMPARE(waitingFor(locks, 2), int64_t(-1));
    Result r = Result::Granted;
    std::thread t([&] { r = locks.acquire(2, 7, -1, cancelled); });
    QTRY_COMPARE(waitingFor(locks, 2), int64_t(7));
    cancelled = true;
    locks.wakeAll();
    t.join();
    QCOMPARE(r, Result::Cancelled);
    // The cancelled waiter left the queue: the lock goes to the next one.
    locks.releaseAll(1);
    QCOMPARE(locks.acquire(3, 7, 0, std::atomic<bool>{false}), Result::Granted);
}

void TestLockManager::cycleOfThree_data()
{
    QTest::addColumn<int>("closer"); // the owner whose request closes the cycle
    QTest::newRow("the first") << 1;
    QTest::newRow("the last") << 3;
}

void TestLockManager::cycleOfThree()
{
    QFETCH(int, closer);
    LockManager locks;
    const std::atomic<bool> no{false};
    // Owner n holds resource n and then wants resource n % 3 + 1.
    for (int n = 1; n <= 3; ++n)
        QCOMPARE(locks.acquire(n, n, -1, no), Result::Granted);
    Result results[4] = {Result::Cancelled, Result::Cancelled, Result::Cancelled, Result::Cancelled};
    std::thread waiters[4];
    for (int n = 1; n <= 3; ++n) {
        if (n == closer)
            continue;
        waiters[n] = std::thread([&, n] {
            results[n] = locks.acquire(n, n % 3 + 1, -1, no);
            locks.releaseAll(n);
        });
        QTRY_COMPARE(waitingFor(locks, n), int64_t(n % 3 + 1));
    }
    // The request that closes the cycle is refused at once; the others go on once it gives up.
    QCOMPARE(locks.acquire(closer, closer % 3 + 1, -1, no), Result::Deadlock);
    locks.releaseAll(closer);
    for (int n = 1; n <= 3; ++n) {
        if (n != closer) {
            waiters[n].join();
            QCOMPARE(results[n], Result::Granted);
        }
    }
}

QTEST_GUILESS_MAIN(TestLockManager)
#include "tst_lockmanager.moc"
