// PDF and SVG of placed bitmaps: the PDF's objects, cross-reference table and
// text strings, the SVG's elements and base64, each image's rows handed to
// the PNG encoder from its DIB.
#include "vector_images.h"

#include <cstdio>
#include <cstring>

#include "drawn_output.h"
#include "png_writer.h"

namespace {

// The image's rows packed for the colour, from its DIB.
PngRows ImageRows(const DibView& dib, PngColour colour)
{
    // The returned function keeps a reference to the DIB, so the DIB must outlive the encoder call
    // that uses it.
    return [&dib, colour](int32_t y0, int32_t count, uint8_t* out) {
        // The encoder asks for rows from several threads at once, so each call has a line buffer
        // of its own rather than a shared one.
        std::vector<uint32_t> line((size_t)dib.outWidth);
        const size_t rowBytes = (size_t)dib.outWidth * PngChannels(colour);
        for (int32_t r = 0; r < count; ++r) {
            dib.Row(y0 + r, 0, dib.outWidth, line.data());
            PackPixels(line.data(), line.size(), colour, out + (size_t)r * rowBytes);
        }
    };
}

// Progress over all images' rows.
struct RowProgress {
    const PictureSettings& settings;
    // Row counts are doubles so that the division in For gives a fraction; done covers finished
    // images and is advanced by the caller after each one.
    double total = 0, done = 0;
    RowProgress(const PictureSettings& s, const std::vector<PlacedImage>& images) : settings(s)
    {
        for (const PlacedImage& image : images)
            total += image.dib.outHeight;
    }
    // Makes the callback for the next image. It takes done as it stands now and adds the image's
    // own row count: with images of 100 and 300 rows, row 150 of the second reports (100 + 150) /
    // 400 = 0.625. The function holds this, so the object must stay in place while it is in use.
    std::function<void(int32_t)> For()
    {
        // An empty function means no reporting; the test on total also keeps the division below
        // from dividing by zero.
        if (!settings.progress || total <= 0)
            return {};
        const double before = done;
        return [this, before](int32_t rows) { settings.progress((before + rows) / total); };
    }
};

std::string Number(double v)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.4f", v);
    std::string s = text;
    // Four decimals are always printed, so the stripping stops at the point at the latest and
    // zeros of the whole part survive: 600.0000 becomes 600. and then 600, while 0.7500 becomes
    // 0.75.
    s.erase(s.find_last_not_of('0') + 1);
    if (s.back() == '.')
        s.pop_back();
    // A tiny negative value rounds to -0.0000 and would otherwise come out as -0.
    return s == "-0" ? "0" : s;
}

// A PDF text string: printable ASCII as a literal, the rest as UTF-16BE
// (from UTF-8; a malformed byte becomes U+FFFD) in hex.
std::string PdfText(const std::string& utf8)
{
    bool ascii = true;
    for (unsigned char c : utf8)
        if (c < 0x20 || c > 0x7E)
            ascii = false;
    if (ascii) {
        std::string out = "(";
        for (char c : utf8) {
            // A bare parenthesis or backslash would be read as part of the literal's syntax, so
            // each gets a backslash before it.
            if (c == '(' || c == ')' || c == '\\')
                out += '\\';
            out += c;
        }
        return out + ")";
    }
    // FEFF is the byte order mark by which a PDF reader tells UTF-16BE from its single-byte text
    // encoding.
    std::string out = "<FEFF";
    auto unit = [&out](uint32_t u) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "%04X", u);
        out += hex;
    };
    for (size_t i = 0; i < utf8.size();) {
        const unsigned char c = (unsigned char)utf8[i];
        // The lead byte gives the number of continuation bytes; -1 marks a byte that cannot start
        // a character.
        int more = c < 0x80 ? 0 : (c & 0xE0) == 0xC0 ? 1 : (c & 0xF0) == 0xE0 ? 2 : (c & 0xF8) == 0xF0 ? 3 : -1;
        uint32_t cp = more == 0 ? c : more == 1 ? c & 0x1F : more == 2 ? c & 0x0F : c & 0x07;
        // The sequence must end inside the string, so a character cut off at the end is not read
        // past it.
        bool ok = more >= 0 && i + (size_t)more < utf8.size();
        for (int k = 1; ok && k <= more; ++k) {
            const unsigned char next = (unsigned char)utf8[i + (size_t)k];
            ok = (next & 0xC0) == 0x80;
            cp = cp << 6 | (next & 0x3F);
        }
        // Surrogate values and those above 10FFFF are no characters either. Setting more to 0
        // steps over the lead byte alone, so decoding picks up again at the very next byte.
        if (!ok || cp > 0x10FFFF || (cp >= 0xD800 && cp < 0xE000)) {
            cp = 0xFFFD;
            more = 0;
        }
        i += (size_t)more + 1;
        if (cp >= 0x10000) {
            // Characters above FFFF need a surrogate pair: 1F600 less 10000 is F600, whose upper
            // bits give D83D and lower ten bits DE00.
            cp -= 0x10000;
            unit(0xD800 | (cp >> 10));
            unit(0xDC00 | (cp & 0x3FF));
        } else {
            unit(cp);
        }
    }
    return out + ">";
}

// The PDF's bytes with the offsets of its objects.
struct PdfFile {
    int fd = -1;
    std::string* error = nullptr;
    // Counted from this object's first Put, which therefore has to be the start of the file for
    // the offsets to hold.
    uint64_t written = 0;
    std::vector<uint64_t> offsets;   // by object number - 1

    bool Put(const void* data, size_t size)
    {
        written += size;
        return WriteAllBytes(fd, data, size, error);
    }
    bool Put(const std::string& text) { return Put(text.data(), text.size()); }
    bool Object(int number, const std::string& body)
    {
        // The offset is taken before anything is written, as the cross-reference table must point
        // at the object's number.
        offsets[(size_t)number - 1] = written;
        return Put(std::to_string(number) + " 0 obj\n" + body + "\nendobj\n");
    }
};

// The clip polygons as a path of the content stream (y down, picture units).
std::string PdfClip(const PlacedImage& image)
{
    // Each polygon is one closed subpath. W* clips by the even-odd rule, so a polygon inside
    // another cuts a hole, and n ends the path without painting it. With no polygons the result is
    // empty and the image stays unclipped.
    std::string path;
    for (const auto& polygon : image.clip) {
        for (size_t i = 0; i < polygon.size(); ++i)
            path += std::to_string(polygon[i].first) + " " + std::to_string(polygon[i].second) +
                    (i == 0 ? " m\n" : " l\n");
        path += "h\n";
    }
    return path.empty() ? path : path + "W* n\n";
}

// Only the two layouts without alpha are chosen, so an image's outline comes from its clip
// polygons alone.
PngColour ImageColour(const PlacedImage& image) { return image.dib.Grey() ? PngColour::Grey : PngColour::Rgb; }

} // namespace

bool WriteImagesAsPdf(const EmfInfo& info, const std::vector<PlacedImage>& images, int fd,
                      const PictureSettings& settings, std::string* error)
{
    if (info.width <= 0 || info.height <= 0) {
        *error = "the picture is empty";
        return false;
    }
    // PDF points are 1/72 inch, so 0.75 takes the picture at 96 units per inch: 800 units become
    // 600 points.
    const double widthPt = info.width * 0.75, heightPt = info.height * 0.75;
    // Objects: 1 catalog, 2 pages, 3 page, 4 content, 5 information,
    // 6 metadata, then each image's stream and its length.
    const int kImages = 7;
    PdfFile pdf;
    pdf.fd = fd;
    pdf.error = error;
    // A zero stands for an object not written. It cannot be a real offset, because the header
    // comes before the first object. Two images make 10 entries, the last image taking numbers 9
    // and 10.
    pdf.offsets.assign(6 + 2 * images.size(), 0);
    std::string content;
    // The background is painted before the matrix below is set, so its rectangle is in points.
    if (settings.whiteBackground)
        content += "1 g\n0 0 " + Number(widthPt) + " " + Number(heightPt) + " re\nf\n";
    // Turns PDF's upward y axis over and scales units to points, so the picture's (0, 0) lands at
    // the top left, (0, heightPt).
    content += "0.75 0 0 -0.75 0 " + Number(heightPt) + " cm\n";
    std::string resources;
    std::vector<PngColour> colours;
    for (size_t i = 0; i < images.size(); ++i) {
        const PlacedImage& image = images[i];
        const int32_t w = image.dib.outWidth, h = image.dib.outHeight;
        colours.push_back(ImageColour(image));
        // PDF draws an image into the unit square with its top row at y = 1. This matrix sends
        // that edge to image.y and the bottom edge to image.y + h. The clip is set before the
        // matrix so that it stays in picture units, and q and Q keep both from reaching the next
        // image.
        content += "q\n" + PdfClip(image) + std::to_string(w) + " 0 0 -" + std::to_string(h) + " " +
                   std::to_string(image.x) + " " + std::to_string(image.y + h) + " cm\n/Im" + std::to_string(i) +
                   " Do\nQ\n";
        resources += " /Im" + std::to_string(i) + " " + std::to_string(kImages + 2 * (int)i) + " 0 R";
    }
    std::string infoDict = "<< /Producer (fpxconv)";
    const std::pair<const char*, const std::string*> entries[] = {
        {"Title", &settings.pdfTitle},       {"Author", &settings.pdfAuthor},     {"Subject", &settings.pdfSubject},
        {"Keywords", &settings.pdfKeywords}, {"Creator", &settings.pdfCreator},
    };
    for (const auto& e : entries)
        if (!e.second->empty())
            infoDict += " /" + std::string(e.first) + " " + PdfText(*e.second);
    infoDict += " >>";
    const bool metadata = !settings.xmp.empty();

    // The bytes above 7F in the second line mark the file as binary for tools that guess. The
    // chain stops at the first failed write, leaving its reason in error.
    bool ok = pdf.Put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n") &&
              pdf.Object(1, std::string("<< /Type /Catalog /Pages 2 0 R") + (metadata ? " /Metadata 6 0 R" : "") +
                                " >>") &&
              pdf.Object(2, "<< /Type /Pages /Kids [3 0 R] /Count 1 >>") &&
              pdf.Object(3, "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 " + Number(widthPt) + " " +
                                Number(heightPt) + "] /Resources << /XObject <<" + resources +
                                " >> >> /Contents 4 0 R >>") &&
              pdf.Object(4, "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
                                "endstream") &&
              pdf.Object(5, infoDict);
    if (ok && metadata)
        ok = pdf.Object(6, "<< /Type /Metadata /Subtype /XML /Length " + std::to_string(settings.xmp.size()) +
                               " >>\nstream\n" + settings.xmp + "\nendstream");
    RowProgress progress(settings, images);
    for (size_t i = 0; ok && i < images.size(); ++i) {
        const PlacedImage& image = images[i];
        const PngColour colour = colours[i];
        const int channels = PngChannels(colour);
        const int number = kImages + 2 * (int)i;
        // The image object is written in parts rather than through Object, since its stream is
        // deflated straight to the file. Its length is not known beforehand, so /Length refers to
        // the next object, written once the stream is complete.
        pdf.offsets[(size_t)number - 1] = pdf.written;
        const std::string w = std::to_string(image.dib.outWidth);
        // Predictor 15 announces PNG row filters, which DeflateRows applies. Colors and Columns
        // let the reader work out the row length and must match what is passed there.
        ok = pdf.Put(std::to_string(number) + " 0 obj\n<< /Type /XObject /Subtype /Image /Width " + w +
                     " /Height " + std::to_string(image.dib.outHeight) + " /ColorSpace " +
                     (channels == 1 ? "/DeviceGray" : "/DeviceRGB") +
                     " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors " +
                     std::to_string(channels) + " /BitsPerComponent 8 /Columns " + w + " >> /Length " +
                     std::to_string(number + 1) + " 0 R >>\nstream\n");
        // Taken after the stream keyword, and the length is computed before the newline ahead of
        // endstream, so only the zlib bytes are counted.
        const uint64_t start = pdf.written;
        DeflatePiece piece = [&pdf](const uint8_t* data, size_t size, std::string*) { return pdf.Put(data, size); };
        const PngSettings png = PngSettingsFor(settings, image.dib.outHeight);
        ok = ok && DeflateRows(image.dib.outWidth, image.dib.outHeight, channels, ImageRows(image.dib, colour),
                               png.level, png.threads, piece, progress.For(), error);
        const uint64_t length = pdf.written - start;
        // Advanced only after the image's rows are through, so that the next call of For starts
        // from here.
        progress.done += image.dib.outHeight;
        ok = ok && pdf.Put("\nendstream\nendobj\n") && pdf.Object(number + 1, std::to_string(length));
    }
    if (!ok)
        return false;
    // startxref needs the table's own position, so it is noted before the table is written.
    const uint64_t xref = pdf.written;
    // Entry 0 heads the list of free objects and has no slot in offsets, hence the one added to
    // the count here and in /Size.
    std::string table = "xref\n0 " + std::to_string(pdf.offsets.size() + 1) + "\n0000000000 65535 f \n";
    for (size_t i = 0; i < pdf.offsets.size(); ++i) {
        char line[32];
        // Each entry must be exactly 20 bytes, including the space before the newline, because
        // readers find entries by multiplying.
        if (pdf.offsets[i])
            std::snprintf(line, sizeof line, "%010llu 00000 n \n", (unsigned long long)pdf.offsets[i]);
        else
            std::snprintf(line, sizeof line, "0000000000 00001 f \n");   // no metadata: object 6 unused
        table += line;
    }
    table += "trailer\n<< /Size " + std::to_string(pdf.offsets.size() + 1) + " /Root 1 0 R /Info 5 0 R >>\nstartxref\n" +
             std::to_string(xref) + "\n%%EOF\n";
    return pdf.Put(table);
}

namespace {

// Base64 of the bytes as they come, on one line as data URIs are read
// strictly by some hosts.
struct Base64Out {
    int fd = -1;
    std::string* error = nullptr;
    // Bytes left over from one Put to the next, as the encoder's pieces need not be multiples of
    // three; at most two remain between calls.
    uint8_t carry[3] = {};
    int carried = 0;
    std::string text;

    // Turns n bytes, 1 to 3, into four digits, with = for the missing ones. The two bytes 4D 61
    // give the values 19, 22 and 4, so TWE=. Padding may stand only at the end, so Put passes full
    // groups only.
    void Group(const uint8_t* p, int n)
    {
        static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        const uint32_t v = (uint32_t)p[0] << 16 | (n > 1 ? (uint32_t)p[1] << 8 : 0) | (n > 2 ? p[2] : 0);
        text += kDigits[v >> 18];
        text += kDigits[(v >> 12) & 63];
        text += n > 1 ? kDigits[(v >> 6) & 63] : '=';
        text += n > 2 ? kDigits[v & 63] : '=';
    }
    bool Put(const uint8_t* data, size_t size)
    {
        // Completes the carried group first. Afterwards either the carry or the input is empty, so
        // the loops below start on a group boundary. Pieces of 4 and 5 bytes leave one byte
        // carried, then use two to fill it and three as a group.
        while (size && carried) {
            carry[carried++] = *data++;
            --size;
            if (carried == 3) {
                Group(carry, 3);
                carried = 0;
            }
        }
        for (; size >= 3; data += 3, size -= 3)
            Group(data, 3);
        for (; size; --size)
            carry[carried++] = *data++;
        return Flush(false);
    }
    // With end false it writes only once 64 KiB of text have gathered, to keep the writes few.
    // With end true it pads the remaining bytes and writes everything, so it is called once, after
    // the last Put.
    bool Flush(bool end)
    {
        if (end && carried) {
            Group(carry, carried);
            carried = 0;
        }
        if (!end && text.size() < (size_t(64) << 10))
            return true;
        bool ok = WriteAllBytes(fd, text.data(), text.size(), error);
        text.clear();
        return ok;
    }
};

} // namespace

bool WriteImagesAsSvg(const EmfInfo& info, const std::vector<PlacedImage>& images, int fd,
                      const PictureSettings& settings, std::string* error)
{
    if (info.width <= 0 || info.height <= 0) {
        *error = "the picture is empty";
        return false;
    }
    const std::string w = std::to_string(info.width), h = std::to_string(info.height);
    // The caller's svgElements go in unescaped and so must already be valid markup; they come
    // before the background and the images.
    std::string head = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg xmlns=\"http://www.w3.org/2000/svg\" "
                       "xmlns:xlink=\"http://www.w3.org/1999/xlink\" image-rendering=\"optimizeSpeed\" "
                       "style=\"image-rendering:pixelated\" width=\"" +
                       w + "px\" height=\"" + h + "px\" viewBox=\"0 0 " + w + " " + h + "\" version=\"1.1\">\n" +
                       settings.svgElements;
    if (settings.whiteBackground)
        head += "<rect width=\"" + w + "\" height=\"" + h + "\" fill=\"#ffffff\"/>\n";
    if (!WriteAllBytes(fd, head.data(), head.size(), error))
        return false;
    RowProgress progress(settings, images);
    for (size_t i = 0; i < images.size(); ++i) {
        const PlacedImage& image = images[i];
        std::string open;
        std::string clip;
        if (!image.clip.empty()) {
            // The image's index keeps the id unique within the document. The even-odd rule matches
            // the W* of the PDF, so both outputs clip alike.
            const std::string id = "clip" + std::to_string(i);
            open += "<clipPath id=\"" + id + "\"><path clip-rule=\"evenodd\" d=\"";
            for (const auto& polygon : image.clip) {
                for (size_t k = 0; k < polygon.size(); ++k)
                    open += (k == 0 ? "M" : " L") + std::to_string(polygon[k].first) + " " +
                            std::to_string(polygon[k].second);
                open += " Z ";
            }
            open += "\"/></clipPath>\n";
            clip = " clip-path=\"url(#" + id + ")\"";
        }
        open += "<image x=\"" + std::to_string(image.x) + "\" y=\"" + std::to_string(image.y) + "\" width=\"" +
                std::to_string(image.dib.outWidth) + "\" height=\"" + std::to_string(image.dib.outHeight) +
                "\" preserveAspectRatio=\"none\"" + clip + " xlink:href=\"data:image/png;base64,";
        if (!WriteAllBytes(fd, open.data(), open.size(), error))
            return false;
        // A fresh encoder for each image, since each data URI is a base64 text of its own and must
        // start with nothing carried.
        Base64Out base64;
        base64.fd = fd;
        base64.error = error;
        ByteSink out = [&base64](const uint8_t* data, size_t size, std::string*) { return base64.Put(data, size); };
        const PngColour colour = ImageColour(image);
        PngSettings png = PngSettingsFor(settings, image.dib.outHeight);
        png.chunks = nullptr;   // the document's chunks are the SVG's own elements
        // Zero sizes leave out pHYs; the size shown is set by the image element's width and
        // height.
        png.widthMetres = png.heightMetres = 0;
        png.progress = progress.For();
        // The flush has to come after the whole PNG and before the closing quote, which is written
        // straight to fd and would otherwise overtake the text still buffered.
        if (!WritePng(out, image.dib.outWidth, image.dib.outHeight, colour, ImageRows(image.dib, colour), png, error) ||
            !base64.Flush(true))
            return false;
        progress.done += image.dib.outHeight;
        // An array rather than a pointer, so that sizeof gives the length; the one taken off is
        // the terminating zero.
        static const char kClose[] = "\"/>\n";
        if (!WriteAllBytes(fd, kClose, sizeof kClose - 1, error))
            return false;
    }
    static const char kEnd[] = "</svg>\n";
    return WriteAllBytes(fd, kEnd, sizeof kEnd - 1, error);
}
