// Path utilities (directory and file-name parts, cut to the buffer) and the
// library's version and live-handle accounting.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include <zavpic32.h>

namespace {

// The directory keeps its closing separator, so directory and fileName joined give path again in
// each case.
struct PathCase {
    const char* path;
    const char* directory;
    const char* fileName;
};

TEST(PathParts, SplitAtLastSeparatorOfEitherKind)
{
    // Whichever separator comes last decides: "a/b\\c" is cut at the backslash, "mixed\\dir/x.fpx"
    // at the slash.
    const PathCase cases[] = {
        {"/usr/share/img.fpx", "/usr/share/", "img.fpx"},
        {"C:\\Images\\a.fpx", "C:\\Images\\", "a.fpx"},
        {"mixed\\dir/x.fpx", "mixed\\dir/", "x.fpx"},
        {"a/b\\c", "a/b\\", "c"},
        {"plain.fpx", "", "plain.fpx"},
        {"dir/", "dir/", ""},
        {"", "", ""},
    };
    for (const PathCase& c : cases) {
        SCOPED_TRACE(c.path);
        char out[64];
        // The filler makes a missing terminator show up as a wrong string.
        memset(out, 'x', sizeof out);
        // The answer leaves out the terminator: "C:\\Images\\" gives 10.
        EXPECT_EQ(GetPathDirectory(c.path, out, sizeof out), (int32_t)strlen(c.directory));
        EXPECT_STREQ(out, c.directory);
        memset(out, 'x', sizeof out);
        EXPECT_EQ(GetPathFileName(c.path, out, sizeof out), (int32_t)strlen(c.fileName));
        EXPECT_STREQ(out, c.fileName);
    }
}

TEST(PathParts, CutToBufferAndAnswerWrittenLength)
{
    char out[8];
    memset(out, 'x', sizeof out);
    // Of the 6 bytes one goes to the terminator, which leaves 5 for the start of
    // "/long/directory/".
    EXPECT_EQ(GetPathDirectory("/long/directory/name.fpx", out, 6), 5);
    EXPECT_STREQ(out, "/long");
    EXPECT_EQ(out[6], 'x');   // nothing beyond outSize
    EXPECT_EQ(GetPathFileName("/d/averylongname.fpx", out, 4), 3);
    EXPECT_STREQ(out, "ave");
    // One byte holds just the terminator, so the string is empty and the length 0.
    EXPECT_EQ(GetPathFileName("/d/name", out, 1), 0);
    EXPECT_STREQ(out, "");
    out[0] = 'x';
    // With a size of 0 there is no room even for the terminator, and the byte set above must stay.
    EXPECT_EQ(GetPathFileName("/d/name", out, 0), 0);
    EXPECT_EQ(out[0], 'x');
    // A null path is treated like an empty one, and the output is still terminated.
    EXPECT_EQ(GetPathDirectory(nullptr, out, sizeof out), 0);
    EXPECT_STREQ(out, "");
    // In place: the file-name part moves to the front of the same buffer.
    char same[32] = "some/dir/file.fpx";
    // The name is 8 characters from offset 9; with its terminator it fills bytes 0 to 8.
    EXPECT_EQ(GetPathFileName(same, same, sizeof same), 8);
    EXPECT_STREQ(same, "file.fpx");
}

TEST(Library, VersionAndOverride)
{
    EXPECT_EQ(GetLibraryVersion(), 0x2000006);
    ZavSetReportedVersion(0x1000000);
    EXPECT_EQ(GetLibraryVersion(), 0x1000000);
    // Zero takes the override off. Without this the false version would stay set for later
    // callers.
    ZavSetReportedVersion(0);
    EXPECT_EQ(GetLibraryVersion(), 0x2000006);
}

TEST(Library, LiveHandlesCountEveryKind)
{
    int32_t start = ZavLiveHandles();
    uint8_t byte = 0;
    ZavHandle s = ZavOpenMemoryStream(&byte, 1);
    ZavStreamReader reader{nullptr, [](void*, uint32_t, uint64_t, void*, uint32_t) { return int32_t(0); },
                           [](void*, uint32_t) { return int64_t(0); }};
    uint32_t token = ZavRegisterStreamReader(&reader);
    ASSERT_NE(s, 0u);
    ASSERT_NE(token, 0u);
    // The stream and the reader's token are handles of different kinds but count together.
    EXPECT_EQ(ZavLiveHandles(), start + 2);
    HGLOBAL block = CreateOptionBlock(0, 0, 0, 0);
    if (block) {
        EXPECT_EQ(ZavLiveHandles(), start + 3);
        FreeOptionBlock(block);
    }
    EXPECT_EQ(CloseStream(s), 0);
    ZavUnregisterStreamReader(token);
    EXPECT_EQ(ZavLiveHandles(), start);
    ZavUnregisterStreamReader(token);   // twice: ignored
    EXPECT_EQ(ZavLiveHandles(), start);
    ZavStreamReader incomplete{nullptr, nullptr, reader.size};
    // The read function is missing, so the reader is refused with token 0 and there is nothing to
    // unregister.
    EXPECT_EQ(ZavRegisterStreamReader(&incomplete), 0u);
    EXPECT_EQ(ZavRegisterStreamReader(nullptr), 0u);
}

TEST(Library, ClosedHandleStaysRefusedThroughManyReopens)
{
    // Each cycle opens and closes one handle. A slot handed back at once would
    // bring the closed handle's value round again within 4095 cycles.
    int32_t start = ZavLiveHandles();
    uint8_t byte = 0;
    ZavHandle stale = ZavOpenMemoryStream(&byte, 1);
    ASSERT_NE(stale, 0u);
    ASSERT_EQ(CloseStream(stale), 0);
    int revived = 0;
    for (int i = 0; i < 5000; ++i) {
        ZavHandle h = ZavOpenMemoryStream(&byte, 1);
        ASSERT_NE(h, 0u);
        // Either sign counts: the old value is handed out again, or it is accepted while another
        // stream is open.
        if (h == stale || StreamSize(stale) >= 0)
            ++revived;
        ASSERT_EQ(CloseStream(h), 0);
    }
    EXPECT_EQ(revived, 0);
    EXPECT_EQ(CloseStream(stale), -1);
    // After 5001 opens and closes the count is back where it began, so no slot is left behind as
    // live.
    EXPECT_EQ(ZavLiveHandles(), start);
}

}  // namespace
