// fpxconv's JSON strings: any bytes of a file name become valid JSON text;
// escapes for quotes, backslashes and control characters, UTF-8 kept, each
// byte of an invalid sequence one U+FFFD. And a report line for a file whose
// name is no UTF-8 is still JSON a strict reader takes.
#include "e2e_support.h"

#include "json_text.h"

namespace {

TEST(JsonString, EscapesAndReplacesInvalidUtf8)
{
    const struct {
        const char* name;
        std::string bytes, json;
    } cases[] = {
        {"plain", "photo.fpx", "\"photo.fpx\""},
        {"quote_backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"controls", std::string("l\n\t\x01\x7f", 5), "\"l\\n\\t\\u0001\\u007f\""},
        {"nul", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"utf8_kept", "caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7", "\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x93\xb7\""},
        {"latin1_byte", "caf\xe9", "\"caf\xef\xbf\xbd\""},
        {"truncated_sequence", "\xe2\x82", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"overlong_slash", "\xc0\xaf", "\"\xef\xbf\xbd\xef\xbf\xbd\""},
        {"surrogate", "\xed\xa0\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
        {"past_10ffff", "\xf4\x90\x80\x80", "\"\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.bytes), c.json) << c.name;
}

TEST(JsonString, ReportOfAFileNamedInLatin1IsValidJson)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ImageOptions o;
    o.resolutions = 1;
    const std::string name = dir.File("caf\xe9\n\"x\".fpx");
    ASSERT_TRUE(fixture::WriteFpx(name, fixture::MakeDocument(fixture::MakePixels(40, 30, 3, [](int x, int y, int c) {
                                                                  return (x + y + c) & 0xFF;
                                                              }), o)));
    e2e::RunResult r = e2e::Run(dir, e2e::Quote(e2e::Fpxconv()) + " --check --report " +
                                         e2e::Quote(dir.File("r.jsonl")) + " " + e2e::Quote(name));
    ASSERT_EQ(r.status, 0) << r.err;
    e2e::RunResult parsed = e2e::RunPython(
        dir, {"-c", "import json,sys; rows=[json.loads(l) for l in open(sys.argv[1], encoding='utf-8', errors='strict')];"
                    "print(len(rows), rows[0]['input'].endswith('caf\\ufffd\\n\"x\".fpx'), rows[0]['status'])",
              dir.File("r.jsonl")});
    EXPECT_EQ(parsed.out, "1 True ok\n") << parsed.err << e2e::ReadText(dir.File("r.jsonl"));
}

}  // namespace
