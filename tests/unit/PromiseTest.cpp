/*
 * Tests Promise using a RunLoop that the test pumps itself as the main queue, plus a Dispatch
 * pool. A promise settles once: a later fulfill or reject returns false and changes nothing.
 * Continuations run on the queue passed to then or catchError, never inline, even when added after
 * settlement. A body given with a queue runs later on that queue. A throwing body rejects with a
 * mapped Error. Settling from another thread while continuations are added runs each one exactly
 * once.
 */
#include <tavrin/Dispatch.hpp>
#include <tavrin/Promise.hpp>
#include <tavrin/RunLoop.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace tavrin {
namespace {

class PromiseTest : public ::testing::Test {
protected:
    std::shared_ptr<RunLoop> main = std::make_shared<RunLoop>(std::make_shared<ManualClock>());
    Dispatch dispatch{2};
};

TEST_F(PromiseTest, SettlesOnceWhateverComesLater) {
    struct Case {
        const char* name;
        std::function<void(const Promise<int>&)> settle;
        std::optional<int> value;
        std::optional<std::int64_t> errorCode;
    };
    // The first settle call returns true and the second false, and the first outcome is kept:
    // "reject twice" ends with code 9, not 8.
    const Case cases[] = {
        {"fulfil then reject", [](auto& p) { EXPECT_TRUE(p.fulfill(1)); EXPECT_FALSE(p.reject(Error("d", 9))); }, 1, {}},
        {"fulfil twice", [](auto& p) { EXPECT_TRUE(p.fulfill(1)); EXPECT_FALSE(p.fulfill(2)); }, 1, {}},
        {"reject then fulfil", [](auto& p) { EXPECT_TRUE(p.reject(Error("d", 9))); EXPECT_FALSE(p.fulfill(2)); }, {}, 9},
        {"reject twice", [](auto& p) { EXPECT_TRUE(p.reject(Error("d", 9))); EXPECT_FALSE(p.reject(Error("d", 8))); }, {}, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Promise<int> p;
        std::vector<int> values;
        std::vector<std::int64_t> codes;
        // Both handlers are registered before settling; only the one matching the outcome runs,
        // and only once.
        p.then(main, [&](const int& v) { values.push_back(v); });
        p.catchError(main, [&](const Error& e) { codes.push_back(e.code()); });
        c.settle(p);
        main->runUntilIdle();
        EXPECT_FALSE(p.isPending());
        EXPECT_EQ(p.value(), c.value);
        EXPECT_EQ(values, c.value ? std::vector<int>{*c.value} : std::vector<int>{});
        EXPECT_EQ(codes, c.errorCode ? std::vector<std::int64_t>{*c.errorCode} : std::vector<std::int64_t>{});
    }
}

TEST_F(PromiseTest, ContinuationsRunOnTheQueueTheCallerNames) {
    auto serial = dispatch.makeSerial("worker");
    // The body runs on the serial worker queue and fulfils from there.
    Promise<std::string> p(serial, [](auto fulfill, auto) { fulfill("done"); });
    std::atomic<bool> onMain{false}, onWorker{false};
    std::atomic<int> ran{0};
    p.then(main, [&](const std::string&) {
        onMain = main->isCurrent();
        ++ran;
    });
    p.then(serial, [&](const std::string&) {
        // Also requires that main is not current, so the continuation ran on the worker and not on
        // the main loop.
        onWorker = serial->isCurrent() && !main->isCurrent();
        ++ran;
    });
    // Pumps main while the worker runs on the dispatch pool, until both continuations have run.
    ASSERT_TRUE(main->runUntil([&] { return ran == 2; }));
    EXPECT_TRUE(onMain);
    EXPECT_TRUE(onWorker);
}

TEST_F(PromiseTest, TheBodyRunsOnItsQueueNeverInline) {
    bool bodyRan = false;
    bool bodyOnMain = false;
    Promise<int> p(main, [&](auto fulfill, auto) {
        bodyRan = true;
        bodyOnMain = main->isCurrent();
        fulfill(1);
    });
    // Constructing the promise only queues the body, so nothing has run and the promise is still
    // pending.
    EXPECT_FALSE(bodyRan);
    EXPECT_TRUE(p.isPending());
    main->runUntilIdle();
    EXPECT_TRUE(bodyOnMain);
    EXPECT_EQ(p.value(), 1);
}

TEST_F(PromiseTest, AContinuationAddedAfterSettlementStillRunsAndNotInline) {
    Promise<int> p;
    p.fulfill(7);
    std::optional<int> seen;
    p.then(main, [&](const int& v) { seen = v; });
    EXPECT_FALSE(seen);  // queued, not called from then()
    main->runUntilIdle();
    EXPECT_EQ(seen, 7);

    Promise<int> rejected;
    rejected.reject(Error("d", 3));
    std::optional<Error> error;
    bool valueHandlerRan = false;
    // On a rejected promise the value handler is skipped; only catchError receives the Error.
    rejected.then(main, [&](const int&) { valueHandlerRan = true; });
    rejected.catchError(main, [&](const Error& e) { error = e; });
    main->runUntilIdle();
    EXPECT_FALSE(valueHandlerRan);
    EXPECT_EQ(error, Error("d", 3));
}

TEST_F(PromiseTest, ABodyThatThrowsRejects) {
    struct Case {
        const char* name;
        std::function<void()> thrower;
        Error expected;
    };
    // A thrown Error rejects unchanged; a std::exception becomes domain "TavrinVerify.Promise",
    // code -1, with its what() text; any other type gets the same domain and code with "unknown
    // exception".
    const Case cases[] = {
        {"an Error passes on unchanged", [] { throw Error("Net", 42, "down"); }, Error("Net", 42, "down")},
        {"a std::exception keeps its text", [] { throw std::runtime_error("bad"); },
         Error("TavrinVerify.Promise", -1, "bad")},
        {"anything else still rejects", [] { throw 5; }, Error("TavrinVerify.Promise", -1, "unknown exception")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Promise<int> p(main, [&](auto, auto) { c.thrower(); });
        main->runUntilIdle();
        EXPECT_EQ(p.error(), c.expected);
    }
    // A throw after the body settled changes nothing.
    Promise<int> settled(main, [](auto fulfill, auto) {
        fulfill(1);
        throw std::runtime_error("late");
    });
    main->runUntilIdle();
    // The late throw is ignored because the promise had already been fulfilled with 1.
    EXPECT_EQ(settled.value(), 1);
}

TEST_F(PromiseTest, SettledFromAnotherThreadWhileContinuationsAreAdded) {
    // Every continuation runs exactly once, whether it was added before or after the settle.
    for (int round = 0; round < 20; ++round) {
        Promise<int> p;
        std::atomic<int> ran{0};
        // The thread gets a copy of p; copies share one state, so this fulfil settles the promise
        // the loop keeps adding continuations to.
        std::thread settler([p] { p.fulfill(1); });
        for (int i = 0; i < 50; ++i) p.then(main, [&](const int&) { ++ran; });
        settler.join();
        main->runUntilIdle();
        EXPECT_EQ(ran, 50);
    }
}

}  // namespace
}  // namespace tavrin
