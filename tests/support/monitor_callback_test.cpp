// The import monitor: the callback protocol (range, progress, stop
// confirmation, messages), the host's hooks, and the result at close.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include <zavpic32.h>

#include "picture_test_util.h"

namespace {

// The tests play the host by handing the monitor hooks that write into one of these logs. The log
// has to outlive the callbacks made while its hooks are set.
struct HookLog {
    std::vector<int32_t> progress;
    std::vector<std::pair<int32_t, int32_t>> messages;
    std::vector<std::array<int32_t, 3>> notices;   // code, value1, value2
    std::vector<std::pair<int32_t, int32_t>> failures;   // code, first argument (-1: none)
    // Read afresh on each cancel call, so a test can change the host's mind between two callbacks.
    int32_t cancelAnswer = 0;
    int32_t cancelCalls = 0;
};

// The lambdas capture nothing and so convert to plain function pointers; the log travels in
// context, which each hook casts back.
ZavMonitorHooks HooksFor(HookLog* log)
{
    ZavMonitorHooks h{};
    h.context = log;
    h.progress = [](void* c, int32_t percent) { ((HookLog*)c)->progress.push_back(percent); };
    h.message = [](void* c, int32_t code, int32_t cls) { ((HookLog*)c)->messages.push_back({code, cls}); };
    h.notice = [](void* c, int32_t code, int32_t v1, int32_t v2) { ((HookLog*)c)->notices.push_back({code, v1, v2}); };
    // The arguments may be null, as one of the tests has it, so the first one is read only when
    // there is one.
    h.failure = [](void* c, int32_t code, const int32_t* args) {
        ((HookLog*)c)->failures.push_back({code, args ? args[0] : -1});
    };
    h.cancel = [](void* c) {
        HookLog* log = (HookLog*)c;
        ++log->cancelCalls;
        return log->cancelAnswer;
    };
    return h;
}

class ImportMonitor : public pictest::CountedTest {
protected:
    void TearDown() override
    {
        // The context in the hooks points to a log that ended with the test body, so the hooks are
        // taken off before the next test.
        ZavSetMonitorHooks(nullptr);
        pictest::CountedTest::TearDown();
    }
    uint32_t Open() { return OpenImportMonitor(0, "FPX Import", "/tmp/a.fpx", 0, 0x2000006, 0); }
    // The second value is fixed at 0 here, and the third is what the message hook gets as its
    // class: Call(m, 3, 9, 0, 1) logs {9, 1}. Kind 0 passes no arguments, other kinds pass ten
    // zeros.
    int32_t Call(uint32_t m, int32_t kind, int32_t code, int32_t v1 = 0, int32_t v3 = 0)
    {
        int32_t args[10] = {};
        return DefaultImportCallback(m, kind, code, v1, 0, v3, kind == 0 ? nullptr : args);
    }
};

TEST_F(ImportMonitor, ProgressReachesTheHookAndCancelAnswers)
{
    HookLog log;
    ZavMonitorHooks hooks = HooksFor(&log);
    ZavSetMonitorHooks(&hooks);
    uint32_t m = Open();
    ASSERT_NE(m, 0u);
    EXPECT_EQ(Call(m, 0, -1, 0), 0);   // the range is no progress step
    EXPECT_EQ(Call(m, 0, 0, 12), 0);
    EXPECT_EQ(Call(m, 0, 0, 25), 0);
    log.cancelAnswer = 1;
    EXPECT_NE(Call(m, 0, 0, 50), 0);
    // The step answered with a stop is still reported: 50 is in the list, while the range call
    // left nothing.
    EXPECT_EQ(log.progress, (std::vector<int32_t>{12, 25, 50}));
    // The host asked but then lets the import go on: no stop is recorded.
    log.cancelAnswer = 0;
    EXPECT_EQ(Call(m, 2, 61), 0);
    // The stop answered at 50 percent was withdrawn when it came to be confirmed, so the result is
    // 0 and not 61.
    EXPECT_EQ(CloseImportMonitor(m), 0);
}

TEST_F(ImportMonitor, ConfirmedStopGivesSixtyOne)
{
    HookLog log;
    log.cancelAnswer = 1;
    ZavMonitorHooks hooks = HooksFor(&log);
    ZavSetMonitorHooks(&hooks);
    uint32_t m = Open();
    EXPECT_NE(Call(m, 0, 0, 33), 0);
    EXPECT_NE(Call(m, 2, 61), 0);
    // The confirmation is a question to the host and does not pass through the message hook.
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(CloseImportMonitor(m), 61);
}

TEST_F(ImportMonitor, FirstFailureWinsOverLaterOnesAndOverAStop)
{
    HookLog log;
    log.cancelAnswer = 1;
    ZavMonitorHooks hooks = HooksFor(&log);
    ZavSetMonitorHooks(&hooks);
    uint32_t m = Open();
    // A failure message answers 0 even though the host would cancel.
    EXPECT_EQ(Call(m, 3, 14, 0, 0), 0);
    EXPECT_EQ(Call(m, 3, 9, 0, 1), 0);
    EXPECT_NE(Call(m, 2, 61), 0);
    EXPECT_EQ(log.messages, (std::vector<std::pair<int32_t, int32_t>>{{14, 0}, {9, 1}}));
    // Both messages were logged and the stop was confirmed, yet neither 9 nor 61 displaces the 14
    // that came first.
    EXPECT_EQ(CloseImportMonitor(m), 14);
}

// A notice reaches its hook with both values and never becomes the result;
// a failure message reaches the failure hook with its arguments.
TEST_F(ImportMonitor, NoticesAreNoFailuresAndFailuresCarryTheirArguments)
{
    HookLog log;
    ZavMonitorHooks hooks = HooksFor(&log);
    ZavSetMonitorHooks(&hooks);
    uint32_t m = Open();
    EXPECT_EQ(DefaultImportCallback(m, kZavCallbackNotice, 1, 3, 12, 0, nullptr), 0);
    EXPECT_EQ(log.notices, (std::vector<std::array<int32_t, 3>>{{1, 3, 12}}));
    EXPECT_TRUE(log.messages.empty());
    EXPECT_EQ(CloseImportMonitor(m), 0);

    m = Open();
    int32_t args[10] = {7, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    EXPECT_EQ(DefaultImportCallback(m, kZavCallbackFailure, 27, 0, 0, 0, args), 0);
    EXPECT_EQ(DefaultImportCallback(m, kZavCallbackFailure, 27, 0, 0, 0, nullptr), 0);
    EXPECT_EQ(log.failures, (std::vector<std::pair<int32_t, int32_t>>{{27, 7}, {27, -1}}));
    EXPECT_EQ(CloseImportMonitor(m), 27);
}

TEST_F(ImportMonitor, WithoutHooksNothingStops)
{
    ZavSetMonitorHooks(nullptr);
    uint32_t m = Open();
    EXPECT_EQ(Call(m, 0, 0, 50), 0);
    // With no cancel hook there is nobody to confirm the stop, so the import goes on and closes
    // with 0.
    EXPECT_EQ(Call(m, 2, 61), 0);
    EXPECT_EQ(CloseImportMonitor(m), 0);
}

TEST_F(ImportMonitor, HooksAreCopiedAndEachMonitorKeepsItsOwnResult)
{
    HookLog log;
    {
        // The struct is changed and then goes out of scope before a monitor is opened; a library
        // that kept the pointer would miss the 7 logged below.
        ZavMonitorHooks hooks = HooksFor(&log);
        ZavSetMonitorHooks(&hooks);
        hooks.progress = nullptr;   // changing the caller's copy changes nothing
    }
    uint32_t a = Open(), b = Open();
    ASSERT_NE(a, b);
    Call(a, 3, 21);
    Call(b, 0, 0, 7);
    EXPECT_EQ(log.progress, (std::vector<int32_t>{7}));
    // Monitor b closes first and with 0, which shows that the 21 was kept for a and not in a
    // shared result.
    EXPECT_EQ(CloseImportMonitor(b), 0);
    EXPECT_EQ(CloseImportMonitor(a), 21);
}

TEST_F(ImportMonitor, UnknownUserDataAnswersZero)
{
    HookLog log;
    log.cancelAnswer = 1;
    ZavMonitorHooks hooks = HooksFor(&log);
    ZavSetMonitorHooks(&hooks);
    uint32_t m = Open();
    ASSERT_EQ(CloseImportMonitor(m), 0);
    // A closed monitor, zero and a value that was not handed out by Open are treated alike.
    for (uint32_t u : {m, 0u, 0x12345u}) {
        EXPECT_EQ(Call(u, 0, 0, 1), 0);
        EXPECT_EQ(Call(u, 2, 61), 0);
        EXPECT_EQ(CloseImportMonitor(u), 0);
    }
    // The host would have answered 1, so the zeros above come from the failed lookup: the hooks
    // were not asked.
    EXPECT_EQ(log.cancelCalls, 0);
}

} // namespace
