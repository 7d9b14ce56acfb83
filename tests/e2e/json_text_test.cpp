// fpxconv's JSON strings: escapes, UTF-8 kept, every ill-formed sequence one
// U+FFFD; --info --json and a report line valid for a file name that is not UTF-8.
#include "e2e_support.h"

#include "json_text.h"

namespace {

// Calls JsonString directly, without running the program. Each row pairs raw bytes with the exact
// text wanted, surrounding quotes included, and the case name tells which row failed.
TEST(JsonString, EscapesAndReplacesIllFormedUtf8)
{
    const std::string fffd = "\xEF\xBF\xBD";
    // Rows with control bytes pass their length, since a plain literal "a\0b" would end at the
    // NUL. The number of U+FFFD depends on how a sequence breaks: a cut-off but so far valid start
    // such as E2 82 gives one, while bytes that can't belong together give one each, so C0 AF
    // gives two and F4 90 80 80 four.
    const struct { const char* name; std::string in, want; } cases[] = {
        {"plain", "a b.fpx", "\"a b.fpx\""},
        {"quote and backslash", "a\"b\\c", "\"a\\\"b\\\\c\""},
        {"controls", std::string("\x01\n\t\x1f\x7f", 5), "\"\\u0001\\n\\t\\u001f\\u007f\""},
        {"nul inside", std::string("a\0b", 3), "\"a\\u0000b\""},
        {"two, three and four bytes", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\""},
        {"highest scalar", "\xF4\x8F\xBF\xBF", "\"\xF4\x8F\xBF\xBF\""},
        {"stray continuation", "a\x80z", "\"a" + fffd + "z\""},
        {"latin-1 byte", "caf\xE9.fpx", "\"caf" + fffd + ".fpx\""},
        {"overlong two bytes", "\xC0\xAF", "\"" + fffd + fffd + "\""},
        {"overlong three bytes", "\xE0\x80\xAF", "\"" + fffd + fffd + fffd + "\""},
        {"surrogate", "\xED\xA0\x80", "\"" + fffd + fffd + fffd + "\""},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\"" + fffd + fffd + fffd + fffd + "\""},
        {"truncated at the end", "ab\xE2\x82", "\"ab" + fffd + "\""},
        {"truncated before ASCII", "\xF0\x9F\x98z", "\"" + fffd + "z\""},
        {"0xFF", "\xFF", "\"" + fffd + "\""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JsonString(c.in), c.want) << c.name;
}

// A file name with bytes that are no UTF-8: --info --json is still one valid
// JSON object per line, its "file" the name with the replacement character.
TEST(JsonString, InfoIsValidJsonForAnyFileName)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::PixelImage px = fixture::MakePixels(40, 30, 3, [](int x, int y, int c) { return x + y + c; });
    // E9 opens a three-byte sequence but a space follows, and FF occurs nowhere in UTF-8, so each
    // becomes one U+FFFD. The quote and the 01 byte are legal UTF-8 and must come back unchanged
    // after parsing.
    const std::string name = dir.File("caf\xE9 \"\x01\xFF.fpx");
    ASSERT_TRUE(fixture::WriteFpx(name, fixture::MakeDocument(px)));
    e2e::RunResult r = e2e::RunFpxconv(dir, {"--info", "--json", name});
    ASSERT_EQ(r.status, 0) << r.err;
    // The output goes through a file so that Python decodes the raw bytes itself; its strict
    // decoding fails on any ill-formed byte left over.
    ASSERT_TRUE(e2e::WriteBytes(dir.File("info.json"), r.out));
    e2e::RunResult check = e2e::RunPython(
        dir, {"-c",
              "import json, sys\n"
              "lines = open(sys.argv[1], 'rb').read().decode('utf-8').splitlines()\n"
              "assert len(lines) == 1\n"
              "info = json.loads(lines[0])\n"
              "print(info['file'].rsplit('/', 1)[1], info['width'], info['height'], sep='|')\n",
              dir.File("info.json")});
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "caf\xEF\xBF\xBD \"\x01\xEF\xBF\xBD.fpx|40|30\n");
}

TEST(JsonString, ReportOfAFileNamedInLatin1IsValidJson)
{
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    fixture::ImageOptions o;
    o.resolutions = 1;
    // The newline in the name would split the report's row in two if it were written unescaped;
    // the row count of 1 below rules that out.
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
    // The parser's exit status needs no check of its own: if it fails it doesn't print this line,
    // and the message then shows its error and the report.
    EXPECT_EQ(parsed.out, "1 True ok\n") << parsed.err << e2e::ReadText(dir.File("r.jsonl"));
}

}  // namespace
