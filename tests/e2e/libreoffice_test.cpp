// The metafile fpxconv writes, rendered by an office suite: LibreOffice turns
// the .emf of the real samples, the demo and fixtures with a region of
// interest, quarter turns, mirrors, a turn by 30 degrees, a shear and a large
// picture into A4 pages (one soffice run for all of them), and the picture on
// each page must be fpxconv's own PNG pixel for pixel. Skipped without soffice.
#include "e2e_support.h"

#include <array>
#include <climits>

namespace {

using e2e::Rgb;

int Pattern(int x, int y, int c) { return (x * 5 + y * 11 + c * 90 + ((x / 7 + y / 5) % 2) * 60) & 0xFF; }

bool HaveSoffice() { return std::system("command -v soffice >/dev/null 2>&1") == 0; }

struct OfficeCase {
    std::string name;
    std::string fpx;   // a file to convert, or empty for a fixture
    int width = 0, height = 0, channels = 3;
    std::optional<std::array<float, 16>> affine;
    std::optional<std::array<float, 4>> region;
    // The outline of a turned or sheared picture (and a turned region) is a
    // clip path along pixel edges, one bitmap drawn through it. LibreOffice
    // draws a bitmap on whole page pixels but the clip at the picture's own
    // place on the page, a fraction of a pixel off, and antialiases it: only
    // pixels next to the picture's background (white in fpxconv's PNG) may
    // differ there, by a share of the coverage.
    bool softOutline = false;
};

std::array<float, 16> Matrix(float a0, float a1, float a4, float a5)
{
    return {a0, a1, 0, 0, a4, a5, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
}

// Where the picture lies on the page: the offset near the page's centre at
// which the fewest pixels differ, and their count there.
struct Fit {
    int x = 0, y = 0;
    int64_t differing = INT64_MAX;
};

// Whether a pixel of the picture touches its background (white, or the page
// around the picture).
bool NextToBackground(const Rgb& picture, int x, int y)
{
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            int nx = x + dx, ny = y + dy;
            if (nx < 0 || ny < 0 || nx >= picture.width || ny >= picture.height)
                return true;
            const uint8_t* p = picture.At(nx, ny);
            if (p[0] == 255 && p[1] == 255 && p[2] == 255)
                return true;
        }
    return false;
}

int64_t Differing(const Rgb& page, const Rgb& picture, int ox, int oy, int64_t stopAt, bool softOutline = false)
{
    int64_t n = 0;
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x) {
            if (softOutline && NextToBackground(picture, x, y))
                continue;
            int px = ox + x, py = oy + y;
            bool inPage = px >= 0 && py >= 0 && px < page.width && py < page.height;
            const uint8_t* a = picture.At(x, y);
            for (int c = 0; c < 3; ++c)
                if (!inPage || page.At(px, py)[c] != a[c]) {
                    ++n;
                    break;
                }
        }
        if (n > stopAt)
            return n;
    }
    return n;
}

Fit FindPicture(const Rgb& page, const Rgb& picture, bool softOutline)
{
    Fit best;
    const int cx = (page.width - picture.width) / 2, cy = (page.height - picture.height) / 2;
    for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx) {
            int64_t n = Differing(page, picture, cx + dx, cy + dy, best.differing, softOutline);
            if (n < best.differing)
                best = {cx + dx, cy + dy, n};
        }
    return best;
}

// Pixels of the page outside the picture that are not white.
int64_t MarksOutside(const Rgb& page, const Rgb& picture, const Fit& at)
{
    int64_t n = 0;
    for (int y = 0; y < page.height; ++y)
        for (int x = 0; x < page.width; ++x) {
            if (x >= at.x && x < at.x + picture.width && y >= at.y && y < at.y + picture.height)
                continue;
            const uint8_t* p = page.At(x, y);
            if (p[0] != 255 || p[1] != 255 || p[2] != 255)
                ++n;
        }
    return n;
}

// One soffice run converts every case's metafile to a page; each page must
// show fpxconv's PNG unchanged at the picture's place and nothing else.
TEST(LibreOffice, ShowsEveryPictureAsFpxconvDoes)
{
    if (!HaveSoffice())
        GTEST_SKIP() << "soffice is not on PATH";
    e2e::TempDir dir;
    ASSERT_TRUE(dir.ok());
    const double c30 = 0.8660254037844386, s30 = 0.5;
    std::vector<OfficeCase> cases;
    if (e2e::SamplesPresent())
        for (const char* name : {"input_256", "input_bw", "input_grayscale", "input_jpeg", "input_truecolor"})
            cases.push_back({name, e2e::Sample(name), 0, 0, 3, {}, {}});
    cases.push_back({"demo", std::string(FPX_SOURCE_DIR) + "/data/sample.fpx", 0, 0, 3, {}, {}});
    cases.push_back({"region", "", 160, 120, 3, {}, std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}});
    cases.push_back({"quarter_turn", "", 160, 120, 3, Matrix(0, -1, 1, 0), {}});
    cases.push_back({"three_quarter_turn_grey", "", 121, 87, 1, Matrix(0, 1, -1, 0), {}});
    cases.push_back({"mirror_left_right", "", 160, 120, 3, Matrix(-1, 0, 0, 1), {}});
    cases.push_back({"mirror_top_bottom", "", 160, 120, 3, Matrix(1, 0, 0, -1), {}});
    cases.push_back({"turn_30", "", 200, 150, 3, Matrix((float)c30, (float)-s30, (float)s30, (float)c30), {}, true});
    cases.push_back({"turn_30_grey", "", 123, 91, 1, Matrix((float)c30, (float)-s30, (float)s30, (float)c30), {},
                     true});
    cases.push_back({"shear", "", 200, 150, 3, Matrix(1, 0.4f, 0, 1), {}, true});
    cases.push_back({"turn_30_region", "", 200, 150, 3, Matrix((float)c30, (float)-s30, (float)s30, (float)c30),
                     std::array<float, 4>{0.25f, 0.125f, 1.0f, 0.75f}, true});
    // LibreOffice fits a picture larger than the page's printable area
    // (718 x 1047 pixels of A4 at 96 per inch) into it: the largest picture
    // compared at 1:1 is as tall as that area allows, some seventy bands.
    cases.push_back({"large", "", 716, 1040, 3, {}, {}});

    std::string emfs;
    std::vector<Rgb> ours(cases.size());
    for (size_t i = 0; i < cases.size(); ++i) {
        OfficeCase& k = cases[i];
        SCOPED_TRACE(k.name);
        if (k.fpx.empty()) {
            fixture::ImageOptions o;
            o.layout = k.channels == 1 ? fixture::Layout::Monochrome : fixture::Layout::Rgb;
            fixture::FpxSpec doc =
                fixture::MakeDocument(fixture::MakePixels(k.width, k.height, k.channels, Pattern), o);
            fixture::TransformSpec t;
            t.affine = k.affine;
            t.region = k.region;
            if (k.affine || k.region)
                doc.transforms.push_back(t);
            k.fpx = dir.File(k.name + ".fpx");
            ASSERT_TRUE(fixture::WriteFpx(k.fpx, doc));
        }
        std::string emf = dir.File(k.name + ".emf"), png = dir.File(k.name + ".png");
        e2e::RunResult r = e2e::RunFpxconv(dir, {k.fpx, emf});
        ASSERT_EQ(r.status, 0) << r.err;
        r = e2e::RunFpxconv(dir, {k.fpx, png});
        ASSERT_EQ(r.status, 0) << r.err;
        ASSERT_TRUE(e2e::ReadPng(png, &ours[i]));
        emfs += " " + e2e::Quote(emf);
    }
    std::string home = dir.File("office_home"), out = dir.File("office");
    ::mkdir(home.c_str(), 0700);
    ::mkdir(out.c_str(), 0700);
    e2e::RunResult r = e2e::Run(dir,
                                "env HOME=" + e2e::Quote(home) + " soffice --headless --norestore --convert-to png --outdir " +
                                    e2e::Quote(out) + emfs,
                                110);
    ASSERT_EQ(r.status, 0) << r.err;
    if (const char* keep = std::getenv("FPX_KEEP_OFFICE_PAGES"))
        std::system(("cp -r " + e2e::Quote(dir.File("")) + " " + e2e::Quote(keep)).c_str());

    for (size_t i = 0; i < cases.size(); ++i) {
        const OfficeCase& k = cases[i];
        SCOPED_TRACE(k.name);
        Rgb page;
        ASSERT_TRUE(e2e::ReadPng(out + "/" + k.name + ".png", &page)) << "no page for " << k.name;
        ASSERT_GE(page.width, ours[i].width);
        ASSERT_GE(page.height, ours[i].height);
        Fit at = FindPicture(page, ours[i], k.softOutline);
        EXPECT_EQ(at.differing, 0) << "best place (" << at.x << ", " << at.y << ") on a page of " << page.width
                                   << " x " << page.height << " for " << ours[i].width << " x " << ours[i].height;
        EXPECT_EQ(MarksOutside(page, ours[i], at), 0);
        if (k.softOutline) {
            // Along the outline LibreOffice draws partial coverage: measured
            // 122 levels at most (turn_30_grey), a pixel about half covered;
            // allowed half of full scale.
            int64_t edge = 0;
            int worst = 0;
            for (int y = 0; y < ours[i].height; ++y)
                for (int x = 0; x < ours[i].width; ++x) {
                    if (!NextToBackground(ours[i], x, y))
                        continue;
                    ++edge;
                    for (int c = 0; c < 3; ++c)
                        worst = std::max(worst, std::abs(int(page.At(at.x + x, at.y + y)[c]) - int(ours[i].At(x, y)[c])));
                }
            EXPECT_GT(edge, 0);
            EXPECT_LE(worst, 128);
        }
    }
}

}  // namespace
