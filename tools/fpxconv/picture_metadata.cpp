// The document's metadata put into an output's settings, as fpxconv writes
// it (and the Python binding's save, so both write the same bytes): PNG's
// chunks and TIFF's tags (text when metadata, the profile and physical size
// when profile), PDF's information dictionary and XMP, SVG's elements.
#include "picture_metadata.h"

#include "metadata_embed.h"

namespace {

// The TIFF tags of the document's metadata: text when metadata, profile and
// resolution (already in settings) when profile.
TiffMetadata TiffMetadataFor(const InputMetadata& input, bool metadata, bool profile, const PictureSettings& settings)
{
    TiffMetadata t;
    if (profile) {
        t.iccProfile = input.profile;
        t.widthMetres = settings.widthMetres;
        t.heightMetres = settings.heightMetres;
    }
    if (!metadata)
        return t;
    const DocumentMetadata& m = *input.record;
    t.description = CommonText(m, "Description");
    t.artist = CommonText(m, "Author");
    t.copyright = CommonText(m, "Copyright");
    t.software = CommonText(m, "Software");
    // DateTime is when the image was last changed: the last save, else its creation.
    const char* saved = MetadataText(m, 0, 13);
    t.dateTime = ExifDate(saved ? saved : MetadataText(m, 0, 12));
    if (const char* make = MetadataText(m, 1, 0x24000000))
        t.make = make;
    if (const char* model = MetadataText(m, 1, 0x24000001))
        t.model = model;
    t.xmp = XmpPacket(m);
    t.exif = ExifBlock(m);
    return t;
}

} // namespace

void PutMetadataInSettings(const InputMetadata& input, OutputFormat format, bool metadata, bool profile,
                           PictureSettings* settings)
{
    const bool raster = format == OutputFormat::Png || format == OutputFormat::Tiff;
    if (raster && (metadata || profile)) {
        const DocumentMetadata& m = *input.record;
        if (profile && m.displayPresent) {
            const double across = PixelsPerMetre(1, m.displayWidth, m.displayUnit);
            const double down = PixelsPerMetre(1, m.displayHeight, m.displayUnit);
            settings->widthMetres = across > 0 ? 1 / across : 0;
            settings->heightMetres = down > 0 ? 1 / down : 0;
        }
        if (format == OutputFormat::Png)
            settings->pngChunks = PngMetadataChunks(input, metadata, profile);
        else
            settings->tiff = TiffMetadataFor(input, metadata, profile, *settings);
    }
    if ((format == OutputFormat::Pdf || format == OutputFormat::Svg) && metadata) {
        const DocumentMetadata& m = *input.record;
        settings->pdfTitle = CommonText(m, "Title");
        settings->pdfAuthor = CommonText(m, "Author");
        settings->pdfSubject = CommonText(m, "Description");
        settings->pdfCreator = CommonText(m, "Software");
        if (const char* keywords = MetadataText(m, 0, 5))
            settings->pdfKeywords = keywords;
        settings->xmp = XmpPacket(m);
        if (!settings->pdfTitle.empty())
            settings->svgElements += "<title>" + XmlText(settings->pdfTitle.c_str()) + "</title>\n";
        if (!settings->pdfSubject.empty())
            settings->svgElements += "<desc>" + XmlText(settings->pdfSubject.c_str()) + "</desc>\n";
        if (!settings->xmp.empty())
            settings->svgElements += "<metadata>\n" + settings->xmp + "\n</metadata>\n";
        if (format == OutputFormat::Svg)
            settings->xmp.clear();   // SVG carries it in its metadata element
    }
}
