// The import context: message classes, the status table, the host callback
// protocol (progress range, progress steps with stop confirmation, messages)
// and the picture operations over a real picture context.
#include <cstring>

#include <gtest/gtest.h>

#include "context/import_context.h"
#include "host_support.h"
#include "recording_output.h"

namespace {

using hosttest::Call;
using hosttest::ContextSetup;
using hosttest::CurrentRecorder;
using hosttest::kUserData;

TEST(MessageClass, TableOfCodes)
{
    // The zeros include close neighbours of listed codes, such as 58 between 57 and 59, and 785
    // just past 784, so a mapping that tested ranges instead of single codes would fail here.
    const struct { int32_t code, want; } cases[] = {
        {9, 1}, {56, 1}, {60, 1}, {57, 2}, {59, 2}, {527, 2}, {775, 2}, {784, 2},
        {0, 0}, {7, 0}, {14, 0}, {27, 0}, {58, 0}, {61, 0}, {-23, 0}, {785, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MessageClass(c.code), c.want) << "code " << c.code;
}

TEST(MapLibraryStatus, TableOfStatuses)
{
    // The secondary value matters only beside primary 302: 269 turns it into 9, while 0, 2 and 268
    // leave it at 14. 76 gives 0 with or without 269, and the swapped pair 269/302 falls to 26, as
    // do unlisted statuses such as 1 and 65535.
    const struct { int32_t primary, secondary, want; } cases[] = {
        {0, 0, 0},     {76, 0, 0},    {76, 269, 0},  {20, 0, 65},   {19, 0, 26},   {21, 0, 12},
        {26, 0, 12},   {27, 0, 26},   {160, 0, 26},  {161, 0, 13},  {166, 0, 13},  {167, 0, 26},
        {168, 0, 25},  {300, 0, 27},  {301, 0, 23},  {302, 269, 9}, {302, 0, 14},  {302, 2, 14},
        {302, 268, 14}, {303, 0, 15}, {304, 0, 19},  {305, 0, 19},  {306, 0, 26},  {901, 0, 61},
        {900, 0, 26},  {1, 0, 26},    {65535, 0, 26}, {269, 302, 26},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MapLibraryStatus(c.primary, c.secondary), c.want) << c.primary << "/" << c.secondary;
}

TEST(ProgressStep, StopNeedsConfirmation)
{
    // The calls column counts callback calls: one for the progress step alone, two when a nonzero
    // answer makes the import ask for confirmation. Only a nonzero answer to both gives 61.
    const struct { int32_t progressAnswer, confirmAnswer, want; size_t calls; } cases[] = {
        {0, 1, 0, 1},    // the host goes on: no confirmation asked
        {1, 0, 0, 2},    // the host asks to stop but does not confirm: the import goes on
        {1, 1, 61, 2},   // asked and confirmed: stop
        {-5, 3, 61, 2},  // any nonzero answer counts
    };
    for (const auto& c : cases) {
        // A new setup for each case starts the recorder empty, which the exact call counts below
        // depend on.
        ContextSetup ctx;
        CurrentRecorder().progressAnswer = c.progressAnswer;
        CurrentRecorder().confirmAnswer = c.confirmAnswer;
        ctx.setup->progressPercent = 42;
        EXPECT_EQ(ProgressStep(ctx.setup.get()), c.want);
        const std::vector<Call>& calls = CurrentRecorder().calls;
        // This must be an ASSERT, since calls[0] and, for the confirmed cases, calls[1] are
        // indexed below.
        ASSERT_EQ(calls.size(), c.calls);
        for (const Call& call : calls)
            EXPECT_EQ(call.userData, kUserData);
        EXPECT_EQ(calls[0].kind, 0);
        EXPECT_EQ(calls[0].code, 0);
        EXPECT_EQ(calls[0].value1, 42);
        EXPECT_EQ(calls[0].value2, 0);
        EXPECT_FALSE(calls[0].hasArgs);
        if (c.calls == 2) {
            EXPECT_EQ(calls[1].kind, 2);
            EXPECT_EQ(calls[1].code, 61);
            // The OR is 0 only when all three values are 0, so one check covers them.
            EXPECT_EQ(calls[1].value1 | calls[1].value2 | calls[1].value3, 0);
            ASSERT_TRUE(calls[1].hasArgs);
            // The confirmation carries a full array of ten zeros, where the progress step before
            // it carries no argument array at all.
            EXPECT_EQ(calls[1].args, std::vector<int32_t>(10, 0));
        }
        // A stop is a result, never a message.
        EXPECT_TRUE(CurrentRecorder().Messages().empty());
    }
}

TEST(ReportMessage, SendsCodeClassAndArguments)
{
    ContextSetup ctx;
    // Ten different values, so that a dropped or swapped argument shows in the comparison at the
    // end.
    int32_t args[10] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};

    EXPECT_EQ(ReportMessage(ctx.setup.get(), 9, args), 0);
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 527, nullptr), 0);
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 14, nullptr), 0);
    // Set only before the last report: the first three are answered with the recorder's default
    // and return 0, while the nonzero answer turns the fourth into 61, whatever code was reported.
    CurrentRecorder().messageAnswer = 1;
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 27, nullptr), 61);

    const std::vector<Call>& calls = CurrentRecorder().calls;
    ASSERT_EQ(calls.size(), 4u);
    const struct { int32_t code, cls; } want[] = {{9, 1}, {527, 2}, {14, 0}, {27, 0}};
    for (size_t i = 0; i < 4; i++) {
        EXPECT_EQ(calls[i].userData, kUserData);
        EXPECT_EQ(calls[i].kind, 3);
        EXPECT_EQ(calls[i].code, want[i].code);
        EXPECT_EQ(calls[i].value1, 0);
        EXPECT_EQ(calls[i].value2, 0);
        // The class travels in value3, and value1 and value2 stay 0; the host thus receives 9
        // together with class 1, and 527 with class 2.
        EXPECT_EQ(calls[i].value3, want[i].cls);
        ASSERT_TRUE(calls[i].hasArgs);
    }
    EXPECT_EQ(calls[0].args, std::vector<int32_t>(args, args + 10));
    // A null argument pointer still reaches the host as ten zeros, so a callback may read the
    // array for each message sent here.
    EXPECT_EQ(calls[1].args, std::vector<int32_t>(10, 0));
}

TEST(ReportMessage, SuccessIsNoMessage)
{
    ContextSetup ctx;
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 0, nullptr), 0);
    EXPECT_TRUE(CurrentRecorder().calls.empty());
}

TEST(HostCallback, NullCallbackSendsNothingAndCannotStop)
{
    ContextSetup ctx;
    // Every scripted answer asks to stop, so a call that slipped through would return 61 instead
    // of 0, besides appearing in the recorder.
    CurrentRecorder().progressAnswer = 1;
    CurrentRecorder().confirmAnswer = 1;
    CurrentRecorder().messageAnswer = 1;
    ctx.callbacks.callback = nullptr;

    SendProgressRange(ctx.setup.get());
    EXPECT_EQ(ProgressStep(ctx.setup.get()), 0);
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 14, nullptr), 0);
    // The second round removes the whole callback record, where the first only cleared the
    // function pointer inside it; both must be checked before a call is made.
    ctx.setup->hostCallbacks = nullptr;
    SendProgressRange(ctx.setup.get());
    EXPECT_EQ(ProgressStep(ctx.setup.get()), 0);
    EXPECT_EQ(ReportMessage(ctx.setup.get(), 14, nullptr), 0);
    EXPECT_TRUE(CurrentRecorder().calls.empty());
}

// A picture context whose output the test opens through the filter.
struct PictureFixture {
    ContextSetup ctx;
    hosttest::Counters start;
    PictureFixture() { ctx.setup->pictureContext = CreatePictureContext(0); }
    // The body runs before the members are destroyed, so ctx still holds the setup and the
    // callback record that are read here.
    ~PictureFixture()
    {
        // A finished picture leaves its metafile handle in the callback record, and the fixture
        // owns it from then on. The handle stays 0 when no picture was finished, hence the test.
        if (ctx.callbacks.pictureHandle)
            DeleteEnhMetaFile(ctx.callbacks.pictureHandle);
        DestroyPictureContext(ctx.setup->pictureContext);
    }
    FilterSetup* setup() { return ctx.setup.get(); }
};

TEST(PictureOperations, WholePictureReachesTheHostRecord)
{
    // Taken before the inner block and compared after it, so the fixture's destructor has already
    // released the picture and its context when the counters are checked.
    hosttest::Counters start;
    {
        PictureFixture f;
        ASSERT_NE(f.setup()->pictureContext, 0u);
        uint8_t grey[256 * 3];
        // Dividing by 3 gives each palette entry three equal bytes: indexes 0 to 2 give 0, 3 to 5
        // give 1, and the last three give 255.
        for (int i = 0; i < 256 * 3; i++)
            grey[i] = (uint8_t)(i / 3);

        ASSERT_EQ(OpenPicture(f.setup()), 0);
        ASSERT_FALSE(CurrentRecorder().calls.empty());
        // The reference points into the recorder's vector, which later callbacks may grow and
        // move, so it is read in full before the next picture operation.
        const Call& range = CurrentRecorder().calls[0];
        EXPECT_EQ(range.userData, kUserData);
        EXPECT_EQ(range.kind, 0);
        // Code -1 tells the range call from a progress step, which has the same kind 0 but code 0;
        // value1 and value2 are then the ends of the range, 0 and 100.
        EXPECT_EQ(range.code, -1);
        EXPECT_EQ(range.value1, 0);
        EXPECT_EQ(range.value2, 100);
        EXPECT_FALSE(range.hasArgs);

        EXPECT_EQ(BeginPictureNamed(f.setup(), "PICTURE 1"), 0);
        EXPECT_EQ(SetColour(f.setup(), 0, 0, 0), 0);
        EXPECT_EQ(SetPalette(f.setup(), 0, 256, grey), 0);
        SetWindow(f.setup(), 0, 0, 100, 50, 1);
        EXPECT_EQ(BeginBody(f.setup()), 0);
        EXPECT_EQ(EndBody(f.setup()), 0);
        EXPECT_EQ(ClosePicture(f.setup()), 0);
        EXPECT_TRUE(CurrentRecorder().Messages().empty());
        ASSERT_NE(f.ctx.callbacks.pictureHandle, 0u);
        EXPECT_EQ(GetObjectType(f.ctx.callbacks.pictureHandle), (DWORD)OBJ_ENHMETAFILE);
    }
    EXPECT_COUNTERS_BACK(start);
}

// A pending status at each step becomes that step's code, reported as a
// message; a stop (library status 901) is reported when the output opens,
// begins or starts its body, but not by the close.
TEST(PictureOperations, PendingStatusesBecomeCodes)
{
    hosttest::Counters start;
    const struct { const char* step; uint16_t primary, secondary; int32_t want; bool reported; } cases[] = {
        {"open", 302, 269, 9, true},
        {"open", 300, 0, 27, true},
        {"begin", 161, 0, 13, true},
        {"body", 20, 0, 65, true},
        {"open", 901, 0, 61, true},
        {"begin", 901, 0, 61, true},
        {"body", 901, 0, 61, true},
        {"close", 303, 0, 15, true},
        {"close", 901, 0, 61, false},
        {"close", 76, 0, 0, false},
    };
    for (const auto& c : cases) {
        PictureFixture f;
        std::string step = c.step;
        // No case expects -1, so a step that was never run cannot pass.
        int32_t got = -1;
        if (step == "open") {
            ZavSetPendingStatus(f.setup()->pictureContext, c.primary, c.secondary);
            got = OpenPicture(f.setup());
        } else {
            // For the later steps the output is opened first and the status set afterwards; set
            // earlier, it would be met by the open and not by the step under test.
            ASSERT_EQ(OpenPicture(f.setup()), 0);
            ZavSetPendingStatus(f.setup()->pictureContext, c.primary, c.secondary);
            if (step == "begin")
                got = BeginPictureNamed(f.setup(), "PICTURE 1");
            else if (step == "body")
                got = BeginBody(f.setup());
            else
                got = ClosePicture(f.setup());
            // A failed begin or body leaves the output open, so it is closed here to let the
            // counters return. Its result is not checked, and any message it sends comes after the
            // step's own, which is why messages[0] is examined below.
            if (step != "close")
                ClosePicture(f.setup());
        }
        EXPECT_EQ(got, c.want) << c.step << " " << c.primary;
        std::vector<Call> messages = CurrentRecorder().Messages();
        if (c.reported) {
            ASSERT_FALSE(messages.empty()) << c.step << " " << c.primary;
            EXPECT_EQ(messages[0].code, c.want);
            EXPECT_EQ(messages[0].value3, MessageClass(c.want));
        } else {
            // Both silent cases belong to the close: 901 still returns 61 but sends no message,
            // and 76 maps to 0, which is no message.
            EXPECT_TRUE(messages.empty()) << c.step << " " << c.primary;
        }
    }
    EXPECT_COUNTERS_BACK(start);
}

TEST(PictureOperations, PaletteThatCannotBeHeldIs27)
{
    hosttest::Counters start;
    {
        PictureFixture f;
        uint8_t rgb[3] = {1, 2, 3};
        ASSERT_EQ(OpenPicture(f.setup()), 0);
        // The buffer holds a single entry, so the counts 257 and -1 have to be refused before any
        // colour is read. The valid call after them shows that a refusal does not spoil the open
        // picture.
        EXPECT_EQ(SetPalette(f.setup(), 0, 257, rgb), 27);
        EXPECT_EQ(SetPalette(f.setup(), 0, -1, rgb), 27);
        EXPECT_EQ(SetPalette(f.setup(), 0, 1, rgb), 0);
        std::vector<Call> messages = CurrentRecorder().Messages();
        // One message for each refused call and none for the accepted one.
        ASSERT_EQ(messages.size(), 2u);
        EXPECT_EQ(messages[0].code, 27);
        ClosePicture(f.setup());
    }
    EXPECT_COUNTERS_BACK(start);
}

// The window gets the low 16 bits of each coordinate with mode 0; units go
// first, as mode and 1.0, and only for a units mode other than 1.
TEST(PictureOperations, SetWindowTakesLowHalvesAndUnitsOnlyOutsideMode1)
{
    hosttest::Counters start;
    // Worked values: 0x12345 keeps 0x2345, 0x10000 becomes 0, and 0x7fff8000 keeps 0x8000, which
    // is -32768 as a signed 16-bit number. -70000 + 65536 gives -4464, and 65535 becomes -1.
    const struct { int32_t left, top, right, bottom, unitsMode; int16_t want[4]; } cases[] = {
        {0, 0, 100, 50, 1, {0, 0, 100, 50}},
        {-3, -32768, 32767, 7, 1, {-3, -32768, 32767, 7}},
        {0x12345, -1, 0x10000, 0x7fff8000, 1, {0x2345, -1, 0, -32768}},
        {-70000, 65535, 0x18000, -65536, 0, {-4464, -1, -32768, 0}},
        {10, 20, 30, 40, 2, {10, 20, 30, 40}},
        {10, 20, 30, 40, -1, {10, 20, 30, 40}},
    };
    for (const auto& c : cases) {
        PictureFixture f;
        ASSERT_EQ(OpenPicture(f.setup()), 0);
        {
            // Created after the open and destroyed before the close, so its call list holds only
            // what SetWindow made.
            hosttest::RecordingOutput output;
            SetWindow(f.setup(), c.left, c.top, c.right, c.bottom, c.unitsMode);
            const std::vector<hosttest::PictureCall>& calls = output.calls;
            // Serves both as the number of units calls expected and as the index of the window
            // call, which is 0 in mode 1 and 1 otherwise.
            size_t units = c.unitsMode != 1 ? 1 : 0;
            ASSERT_EQ(calls.size(), units + 1) << "units mode " << c.unitsMode;
            if (units) {
                EXPECT_EQ(calls[0].kind, hosttest::PictureCall::Units);
                EXPECT_EQ(calls[0].mode, c.unitsMode);
                EXPECT_EQ(calls[0].value, 1.0);
            }
            const hosttest::PictureCall& window = calls[units];
            EXPECT_EQ(window.kind, hosttest::PictureCall::Window);
            EXPECT_EQ(window.mode, 0);
            for (int i = 0; i < 4; i++)
                EXPECT_EQ(window.window[i], c.want[i]) << "coordinate " << i << " of " << c.left << "," << c.top;
        }
        EXPECT_EQ(ClosePicture(f.setup()), 0);
    }
    EXPECT_COUNTERS_BACK(start);
}

// A refused OpenPictureOutput is mapped with secondary value 0 (a pending
// 302/269 does not make 302 a 9), reported, and leaves nothing to close.
TEST(PictureOperations, RefusedOpenIsMappedReportedAndNotClosed)
{
    hosttest::Counters start;
    const struct { int16_t status; int32_t want; } cases[] = {{302, 14}, {300, 27}, {21, 12}, {168, 25}};
    for (const auto& c : cases) {
        PictureFixture f;
        // Declared after the fixture and so destroyed before it; the fixture's cleanup no longer
        // passes through the recorder.
        hosttest::RecordingOutput output;
        output.openStatus = c.status;
        // With its own secondary value, the pending pair would map to 9. The case with status 302
        // expects 14, so it fails if that 269 leaks into the mapping.
        ZavSetPendingStatus(f.setup()->pictureContext, 302, 269);
        EXPECT_EQ(OpenPicture(f.setup()), c.want) << "status " << c.status;
        EXPECT_EQ(output.opens, 1);
        EXPECT_EQ(output.closes, 0) << "status " << c.status;
        std::vector<Call> messages = CurrentRecorder().Messages();
        ASSERT_EQ(messages.size(), 1u) << "status " << c.status;
        EXPECT_EQ(messages[0].code, c.want);
        EXPECT_EQ(messages[0].value3, MessageClass(c.want));
    }
    EXPECT_COUNTERS_BACK(start);
}

// A failing ClosePictureOutput is mapped with secondary value 2 (302 gives
// 14, never 9), always reported - also after a finish check that gave 61,
// which is no message itself - and its code wins over the finish check's.
TEST(PictureOperations, FailingCloseIsMappedWithSecondary2AndReported)
{
    hosttest::Counters start;
    const struct { const char* what; uint16_t primary, secondary; std::vector<int32_t> messages; } cases[] = {
        {"clean finish", 0, 0, {14}},
        {"finish check stopped", 901, 0, {14}},
        {"finish check failed", 302, 269, {9, 14}},
    };
    for (const auto& c : cases) {
        PictureFixture f;
        ASSERT_EQ(OpenPicture(f.setup()), 0);
        hosttest::RecordingOutput output;
        output.closeStatus = 302;
        if (c.primary)
            ZavSetPendingStatus(f.setup()->pictureContext, c.primary, c.secondary);
        // All three cases return 14, since the close's own 302 outranks a finish check that gave
        // 0, 61 or 9.
        EXPECT_EQ(ClosePicture(f.setup()), 14) << c.what;
        // The output is closed exactly once even when the finish check before it has already
        // failed.
        EXPECT_EQ(output.closes, 1) << c.what;
        std::vector<int32_t> codes;
        for (const Call& m : CurrentRecorder().Messages())
            codes.push_back(m.code);
        // The order counts too: in the last case the finish check's 9 is reported before the
        // close's 14.
        EXPECT_EQ(codes, c.messages) << c.what;
    }
    EXPECT_COUNTERS_BACK(start);
}

}  // namespace
