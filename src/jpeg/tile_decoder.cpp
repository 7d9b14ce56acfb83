// The tile decoder: the marker loop of one JPEG tile, frame and scan headers,
// and baseline scans decoded MCU row by MCU row into the tile buffer in the
// MCU geometry of the tile's sampling byte. Progressive frames are handed to
// jpeg/progressive.cpp.
#include "jpeg/jpeg_internal.h"

#include <climits>
#include <cstring>

namespace {

int32_t ReadByte(ZavHandle stream, uint8_t* value)
{
    return ReadBytes(stream, value, 1) == 1 ? kJpegOk : FPX_FAIL(kJpegMalformed);
}

// Skips a segment by its length field (which counts itself).
int32_t SkipSegment(ZavHandle stream)
{
    uint16_t length = 0;
    if (ReadWord(stream, &length))
        return FPX_FAIL(kJpegMalformed);
    // A length below 2 would step back onto the marker and loop for ever.
    if (length < 2)
        return FPX_FAIL(kJpegMalformed);
    if (SeekStream(stream, length - 2, 1) < 0)
        return FPX_FAIL(kJpegMalformed);
    return kJpegOk;
}

// Markers of processes and segments this decoder does not handle, or out of
// place in a tile: SOF1, SOF3, SOF5..SOF15 (without DAC), RSTn, SOI, DNL, DHP, EXP.
bool IsUnsupportedMarker(uint16_t word)
{
    return word == 0xFFC1 || word == 0xFFC3 || (word >= 0xFFC5 && word <= 0xFFCB) ||
           (word >= 0xFFCD && word <= 0xFFD8) || word == 0xFFDC || word == 0xFFDE || word == 0xFFDF;
}

}  // namespace

int32_t ReadFrameHeader(ZavHandle stream, FrameHeader* header)
{
    uint16_t length = 0, lines = 0, samples = 0;
    uint8_t precision = 0, count = 0;
    FrameComponent components[kMaxFrameComponents] = {};

    std::memset(header, 0, sizeof(*header));
    if (ReadWord(stream, &length) || ReadByte(stream, &precision) || ReadWord(stream, &lines) ||
        ReadWord(stream, &samples) || ReadByte(stream, &count))
        return FPX_FAIL(kJpegMalformed);
    if (count == 0 || count > kMaxFrameComponents || lines == 0 || samples == 0)
        return FPX_FAIL(kJpegMalformed);
    if (ReadFormatted(stream, "3c", components, count) != count)
        return FPX_FAIL(kJpegMalformed);
    // Factors outside 1..4 give no MCU, and only four quantisation slots exist.
    for (int32_t i = 0; i < count; i++) {
        int32_t h = FactorH(components[i].sampling), v = FactorV(components[i].sampling);
        if (h < 1 || h > kMaxSamplingFactor || v < 1 || v > kMaxSamplingFactor || components[i].quantDestination > 3)
            return FPX_FAIL(kJpegMalformed);
    }
    header->length = length;
    header->precision = precision;
    header->lines = lines;
    header->samplesPerLine = samples;
    header->componentCount = count;
    std::memcpy(header->componentStore, components, sizeof(components));
    header->components = header->componentStore;
    return kJpegOk;
}

void ReleaseFrameHeader(FrameHeader* header)
{
    std::memset(header, 0, sizeof(*header));
}

int32_t ReadScanHeader(ZavHandle stream, ScanHeader* header)
{
    std::memset(header, 0, sizeof(*header));
    if (ReadWord(stream, &header->length) || ReadByte(stream, &header->componentCount))
        return FPX_FAIL(kJpegMalformed);
    // The header holds four scan components.
    if (header->componentCount == 0 || header->componentCount > kMaxScanComponents)
        return FPX_FAIL(kJpegMalformed);
    if (ReadFormatted(stream, "2c", header->scanComponents, header->componentCount) != header->componentCount)
        return FPX_FAIL(kJpegMalformed);
    if (ReadByte(stream, &header->spectralStart) || ReadByte(stream, &header->spectralEnd) ||
        ReadByte(stream, &header->approximation))
        return FPX_FAIL(kJpegMalformed);
    return kJpegOk;
}

int32_t FindFrameComponent(const FrameHeader* frame, uint8_t selector)
{
    for (int32_t i = 0; i < frame->componentCount; i++)
        if (frame->components[i].id == selector)
            return i;
    return -1;
}

namespace {

// Plane bytes of a scan kept on the stack; larger scans allocate theirs.
constexpr uint32_t kStackPlaneBytes = 16384;

// The transforms of one component's blocks of one MCU at dest: in copy mode
// every block of the h x v grid where it lies, in the doubling modes the
// first v blocks, one under the other.
inline void PlaceComponent(TransformQueue* queue, const int16_t* blocks, uint8_t* dest, int32_t mode, int32_t h,
                           int32_t v, uint32_t rowLength)
{
    if (mode == kPlaceCopy) {
        for (int32_t r = 0; r < v; r++)
            for (int32_t j = 0; j < h; j++)
                QueueTransform(queue, blocks + 64 * (j + h * r),
                               dest + 8 * (static_cast<size_t>(r) * rowLength + j), rowLength, mode);
        return;
    }
    const size_t step = (mode == kPlaceDoubleBoth ? 16 : 8) * static_cast<size_t>(rowLength);
    for (int32_t b = 0; b < v; b++)
        QueueTransform(queue, blocks + 64 * b, dest + b * step, rowLength, mode);
}

// One decoded MCU row of the planes into out.
inline void EmitBaselineRow(uint8_t* const planes[4], uint8_t* out, int32_t outputMode, uint32_t padW, uint32_t rows,
                            int32_t chromaRows, int16_t* const conversionTables[5])
{
    const uint32_t bpp = outputMode == kOutputGrey ? 1 : 3;
    if (chromaRows)
        EmitHalfChroma(planes, out, padW, rows, chromaRows, outputMode);
    else
        EmitMcuRow(planes, out, outputMode, padW, padW * bpp, padW, rows, conversionTables);
}

}  // namespace

int32_t DecodeBaselineScan(BitReader* reader, const FrameHeader* frame, const ScanHeader* scan,
                           const JpegTables* tables, uint32_t restartInterval, uint8_t* out, uint32_t outSize,
                           uint32_t* bytesWritten, ScanKept* kept, int32_t samplingByte,
                           int16_t* const conversionTables[5], int32_t convertOpacity, int32_t rgbRequest,
                           int32_t* rgbDone, const JpegRowSink* rows)
{
    int32_t code = kJpegOk;
    const int32_t hs = (samplingByte >> 4) & 15;
    const int32_t vs = samplingByte & 15;
    const int32_t ns = scan->componentCount;
    uint32_t mcuColumns = 0, mcuRows = 0, padW = 0, padH = 0, bpp = 0, planeBytes = 0;
    uint32_t mcuCount = 0;
    uint64_t total = 0;
    int32_t outputMode = 0;
    const HuffmanTable* dcTables[4] = {};
    const HuffmanTable* acTables[4] = {};
    const QuantTable* quantTables[4] = {};
    int32_t dcSlot[4] = {}, acSlot[4] = {}, quantSlot[4] = {};
    int32_t blocks[4] = {}, modes[4] = {}, factorH[4] = {}, factorV[4] = {};
    int16_t predictors[4] = {};
    alignas(16) int16_t work[kMaxScanComponents][kMaxBlocksPerMcu * 64];
    TransformQueue queue = {};
    alignas(16) uint8_t planeStore[kStackPlaneBytes];
    HGLOBAL planeHandles[4] = {};
    uint8_t* planes[4] = {};
    uint8_t* positions[4] = {};
    uint32_t placeRow[4] = {}, advance[4] = {};   // a plane's row length, its step per MCU
    int32_t chromaRows = 0;                          // luma rows per chroma row when chroma stays undoubled
    uint32_t row = 0, keptMcus = 0;

    *bytesWritten = 0;
    std::memset(kept, 0, sizeof(*kept));
    *rgbDone = 0;
    // The MCU comes from the tile's sampling byte; a zero factor gives none.
    if (hs == 0 || vs == 0)
        return FPX_FAIL(kJpegUnsupported);
    if (ns > frame->componentCount)
        return FPX_FAIL(kJpegMalformed);

    mcuColumns = (frame->samplesPerLine + 8u * hs - 1) / (8u * hs);
    mcuRows = (frame->lines + 8u * vs - 1) / (8u * vs);
    padW = mcuColumns * 8u * hs;
    padH = mcuRows * 8u * vs;
    bpp = ns < 3 ? 1 : 3;
    total = static_cast<uint64_t>(padH) * padW * bpp;
    if (total > outSize)
        return FPX_FAIL(kJpegNoMemory);
    planeBytes = 8u * vs * padW;
    if (rows && static_cast<uint64_t>(planeBytes) * bpp > rows->bufferBytes)
        return FPX_FAIL(kJpegUnsupported);

    for (int32_t k = 0; k < ns; k++) {
        const ScanComponent* selected = &scan->scanComponents[k];
        int32_t td = selected->tables >> 4, ta = selected->tables & 15;
        // The component the scan names supplies quantisation and sampling;
        // without a matching id, the frame component at the same position.
        int32_t c = FindFrameComponent(frame, selected->selector);
        if (c < 0)
            c = k;
        const FrameComponent* component = &frame->components[c];

        if (td > 3 || ta > 3)
            return FPX_FAIL(kJpegMalformed);
        dcSlot[k] = kDcSlot + td;
        acSlot[k] = kAcSlot + ta;
        quantSlot[k] = kQuantSlot + component->quantDestination;
        if (!tables->slots[dcSlot[k]] || !tables->slots[acSlot[k]] || !tables->slots[quantSlot[k]])
            return FPX_FAIL(kJpegMalformed);

        factorH[k] = FactorH(component->sampling);
        factorV[k] = FactorV(component->sampling);
        blocks[k] = factorH[k] * factorV[k];
        modes[k] = ChooseReplication(factorH[k], factorV[k], hs, vs);
        if (modes[k] < 0 || blocks[k] > kMaxBlocksPerMcu)
            return FPX_FAIL(kJpegUnsupported);
        placeRow[k] = padW;
        advance[k] = 8u * hs;
    }

    // Output mode: the opacity conversion reads four planes, the interleaved
    // layout three. An interleaved scan that fills the whole output turns its
    // samples into RGB on the way when asked to.
    if (convertOpacity) {
        if (ns < 4)
            return FPX_FAIL(kJpegUnsupported);
        if (!conversionTables)
            return FPX_FAIL(kJpegNoMemory);
        for (int32_t i = 0; i < 5; i++)
            if (!conversionTables[i])
                return FPX_FAIL(kJpegNoMemory);
        outputMode = kOutputOpacity;
    } else if (ns < 3) {
        if (blocks[0] != 1)
            return FPX_FAIL(kJpegUnsupported);
        outputMode = kOutputGrey;
    } else if ((rgbRequest & kJpegToRgb) && total == outSize) {
        outputMode = (rgbRequest & kJpegRgbComplement) ? kOutputRgbComplement : kOutputRgb;
    } else {
        outputMode = kOutputInterleaved;
    }

    for (int32_t k = 0; k < ns; k++) {
        dcTables[k] = static_cast<const HuffmanTable*>(tables->slots[dcSlot[k]]);
        acTables[k] = static_cast<const HuffmanTable*>(tables->slots[acSlot[k]]);
        quantTables[k] = static_cast<const QuantTable*>(tables->slots[quantSlot[k]]);
    }

    // Interleaved or RGB output of doubled chroma (two columns from each
    // chroma sample, two rows too for kPlaceDoubleBoth) keeps the chroma
    // planes undoubled, and the output reads each sample for the pixels it
    // covers: the bytes are the same. The doubled samples fill an MCU's
    // columns only when Hs is 2.
    if (outputMode != kOutputGrey && outputMode != kOutputOpacity && hs == 2 && modes[0] == kPlaceCopy &&
        modes[1] != kPlaceCopy && modes[2] == modes[1]) {
        chromaRows = modes[1] == kPlaceDoubleBoth ? 2 : 1;
        for (int32_t k = 1; k < 3; k++) {
            modes[k] = kPlaceCopy;
            factorH[k] = 1;
            placeRow[k] = padW / 2;
            advance[k] = 8;
        }
    }

    // The planes start zero-filled: samples no block covers are read as 0.
    if (static_cast<uint64_t>(planeBytes) * ns <= kStackPlaneBytes) {
        std::memset(planeStore, 0, static_cast<size_t>(planeBytes) * ns);
        for (int32_t k = 0; k < ns; k++)
            planes[k] = planeStore + static_cast<size_t>(planeBytes) * k;
    } else {
        for (int32_t k = 0; k < ns; k++) {
            planeHandles[k] = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, planeBytes);
            if (!planeHandles[k]) {
                code = FPX_FAIL(kJpegNoMemory);
                goto done;
            }
            planes[k] = static_cast<uint8_t*>(GlobalLock(planeHandles[k]));
            if (!planes[k]) {
                code = FPX_FAIL(kJpegNoMemory);
                goto done;
            }
        }
    }

    for (row = 0; row < mcuRows; row++) {
        for (int32_t k = 0; k < ns; k++)
            positions[k] = planes[k];
        for (uint32_t column = 0; column < mcuColumns; column++) {
            // An interval of 0 means the scan has no restart markers.
            if (restartInterval != 0 && mcuCount == restartInterval) {
                mcuCount = 0;
                code = RestartBitReader(reader);
                if (code)
                    goto failed;
                std::memset(predictors, 0, sizeof(predictors));
            }
            // Each component's blocks in a work area of its own, so the
            // transforms of the whole MCU can go in pairs.
            for (int32_t k = 0; k < ns; k++) {
                code = DecodeBaselineBlocks(reader, dcTables[k], acTables[k], quantTables[k], work[k], blocks[k],
                                            &predictors[k]);
                if (code)
                    goto failed;
                PlaceComponent(&queue, work[k], positions[k], modes[k], factorH[k], factorV[k], placeRow[k]);
                positions[k] += advance[k];
            }
            FlushTransforms(&queue);
            mcuCount++;
            // The stream ran out inside the data: the tile cannot be completed.
            if (ReaderExhausted(reader)) {
                code = FPX_FAIL(kJpegMalformed);
                goto failed;
            }
            // MCUs decoded from data bits alone; past a marker met inside the
            // data only zero bits come.
            if (!StopReached(reader))
                keptMcus++;
        }
        if (rows) {
            EmitBaselineRow(planes, rows->buffer, outputMode, padW, 8u * vs, chromaRows, conversionTables);
            code = rows->take(rows->context, rows->buffer, 8u * vs);
            if (code)
                goto done;
            continue;
        }
        EmitBaselineRow(planes, out + static_cast<size_t>(row) * planeBytes * bpp, outputMode, padW, 8u * vs,
                        chromaRows, conversionTables);
    }
    *bytesWritten = static_cast<uint32_t>(total);
    kept->bytes = *bytesWritten;
    // MCUs past a marker met inside the data hold zero bits only.
    if (keptMcus < mcuRows * mcuColumns) {
        const uint32_t keptRow = keptMcus / mcuColumns, keptColumn = keptMcus % mcuColumns;
        kept->bytes = (keptRow + (keptColumn > 0 ? 1u : 0u)) * planeBytes * bpp;
        kept->tailOffset = keptColumn * 8u * hs * bpp;
        kept->tailLines = 8u * vs;
        kept->rowBytes = padW * bpp;
    }
    *rgbDone = outputMode == kOutputRgb || outputMode == kOutputRgbComplement;
    goto done;

failed:
    // The whole MCUs decoded before the failure stay; after a marker met
    // inside the data only the whole restart intervals before it. The rest of
    // the MCU row that holds the last of them is damaged-tile grey, and what
    // follows it the caller fills. Rows handed over are the caller's to drop.
    if (rows)
        goto done;
    if (reader->stop > 0 && restartInterval != 0)
        keptMcus -= keptMcus % restartInterval;
    if (keptMcus > 0) {
        const uint32_t keptRow = keptMcus / mcuColumns, keptColumn = keptMcus % mcuColumns;
        const size_t rowBytes = static_cast<size_t>(padW) * bpp;
        uint8_t* rowOut = out + static_cast<size_t>(keptRow) * planeBytes * bpp;
        if (keptColumn > 0) {
            if (keptRow == row)
                EmitBaselineRow(planes, rowOut, outputMode, padW, 8u * vs, chromaRows, conversionTables);
            for (uint32_t y = 0; y < 8u * vs; y++)
                std::memset(rowOut + y * rowBytes + static_cast<size_t>(keptColumn) * 8u * hs * bpp,
                            kJpegDamagedByte, rowBytes - static_cast<size_t>(keptColumn) * 8u * hs * bpp);
        }
        *bytesWritten = (keptRow + (keptColumn > 0 ? 1u : 0u)) * planeBytes * bpp;
        kept->bytes = *bytesWritten;
        *rgbDone = outputMode == kOutputRgb || outputMode == kOutputRgbComplement;
    }

done:
    for (int32_t k = 0; k < ns; k++)
        if (planeHandles[k]) {
            if (planes[k])
                GlobalUnlock(planeHandles[k]);
            GlobalFree(planeHandles[k]);
        }
    return code;
}

namespace {

// Marker word of the next marker: 0xFF, any 0xFF fill bytes, then the code.
// False at the end of the bytes or where the first byte is no 0xFF (bytes
// that are no marker), the stream then past what was read.
bool ReadMarker(ZavHandle stream, uint16_t* word)
{
    uint8_t byte = 0;
    if (ReadBytes(stream, &byte, 1) != 1 || byte != 0xFF)
        return false;
    do {
        if (ReadBytes(stream, &byte, 1) != 1)
            return false;
    } while (byte == 0xFF);
    *word = static_cast<uint16_t>(0xFF00 | byte);
    return true;
}

// Coefficients a progressive scan makes final: Ss..Se of its components
// when its low approximation bit is 0.
void NoteFinalCoefficients(const FrameHeader* frame, const ScanHeader* scan, uint64_t finalMask[kMaxFrameComponents])
{
    if ((scan->approximation & 15) != 0 || scan->spectralEnd > 63 || scan->spectralStart > scan->spectralEnd)
        return;
    const int32_t width = scan->spectralEnd - scan->spectralStart + 1;
    const uint64_t bits = (width == 64 ? ~0ull : ((1ull << width) - 1)) << scan->spectralStart;
    for (int32_t k = 0; k < scan->componentCount; k++) {
        int32_t c = FindFrameComponent(frame, scan->scanComponents[k].selector);
        if (c >= 0)
            finalMask[c] |= bits;
    }
}

// What the marker loop leaves for DecodeJpegTile to settle.
struct TileProgress {
    uint16_t frameKind;        // 0 until a frame header, then its marker
    int32_t completedScans;    // scans decoded whole
    int32_t complete;          // every block of the frame decoded
    uint32_t written;          // bytes of out that hold decoded pixels (baseline)
    ScanKept tail;             // of them, a last MCU row held in part (bytes: where it ends)
    int32_t converted;         // a scan wrote the whole output as RGB
};

// The marker loop of one tile. With scanLimit scans completed, a further scan
// header ends the tile as EOI would (used to decode a progressive tile again
// without the scan that failed).
int32_t DecodeTileMarkers(JpegWorkspace* workspace, const JpegTables* given, ZavHandle stream, uint8_t* out,
                          uint32_t outSize, int32_t samplingByte, int16_t* const conversionTables[5],
                          int32_t convertOpacity, int32_t rgbRequest, int32_t scanLimit, TileProgress* progress,
                          const JpegRowSink* rows)
{
    int32_t code = kJpegOk;
    FrameHeader frame;
    ScanHeader scan;
    BitReader reader;
    ProgressiveGeometry geometry;
    ProgressiveStores stores;
    uint32_t restartInterval = 0;
    int32_t scans = 0;
    uint16_t word = 0;
    uint32_t offset = 0;   // bytes of out the scans so far gave
    uint32_t covered = 0;                              // frame components a baseline scan decoded
    uint64_t finalMask[kMaxFrameComponents] = {};      // progressive coefficients made final
    // What the tile reads: the tables it has defined so far, else those given.
    JpegTables tables = *given;
    SeeDefinedTables(workspace, &tables);

    std::memset(&frame, 0, sizeof(frame));
    std::memset(&scan, 0, sizeof(scan));
    std::memset(&geometry, 0, sizeof(geometry));
    std::memset(&stores, 0, sizeof(stores));
    std::memset(&reader, 0, sizeof(reader));
    std::memset(progress, 0, sizeof(*progress));

    // The first word stands for SOI; its value is not checked.
    if (ReadWord(stream, &word))
        return kJpegMalformed;

    // Every pass consumes stream bytes (a marker kept by the bit reader was
    // consumed by it), so the stream's end ends the loop.
    for (;;) {
        if (reader.marker) {
            word = static_cast<uint16_t>(0xFF00 | reader.marker);
            reader.marker = 0;
        } else if (!ReadMarker(stream, &word)) {
            // The bytes end, or what follows is no marker: the tile stands
            // when its last block has been decoded.
            if (progress->complete || (progress->frameKind == 0xFFC2 && progress->completedScans >= scanLimit))
                break;
            code = FPX_FAIL(kJpegMalformed);
            goto done;
        }

        if ((word >= 0xFFE0 && word <= 0xFFEF) || word == 0xFFFE || word == 0xFFCC) {
            // APPn, COM, and DAC (which only arithmetic frames use, and those
            // are refused at their frame header).
            code = SkipSegment(stream);
        } else if (word == 0xFFC0 || word == 0xFFC2) {
            // A later frame header replaces an earlier one.
            std::memset(&stores, 0, sizeof(stores));
            ReleaseFrameHeader(&frame);
            progress->frameKind = 0;
            progress->complete = 0;
            progress->completedScans = 0;
            covered = 0;
            std::memset(finalMask, 0, sizeof(finalMask));
            code = ReadFrameHeader(stream, &frame);
            if (code == kJpegOk && word == 0xFFC2 && rows)
                code = FPX_FAIL(kJpegUnsupported);
            if (code == kJpegOk && word == 0xFFC2) {
                code = FrameGeometry(&frame, &geometry);
                if (code == kJpegOk && geometry.outputBytes > outSize)
                    code = FPX_FAIL(kJpegNoMemory);
                if (code == kJpegOk)
                    code = UseProgressiveStores(workspace, &geometry, &stores);
            }
            if (code == kJpegOk)
                progress->frameKind = word;
        } else if (word == 0xFFC4) {
            code = ReadOwnHuffmanTables(stream, workspace);
            SeeDefinedTables(workspace, &tables);
        } else if (word == 0xFFDB) {
            code = ReadOwnQuantTables(stream, workspace);
            SeeDefinedTables(workspace, &tables);
        } else if (word == 0xFFDD) {
            uint16_t length = 0, interval = 0;
            if (ReadWord(stream, &length) || ReadWord(stream, &interval))
                code = FPX_FAIL(kJpegMalformed);
            else
                restartInterval = interval;
        } else if (word == 0xFFDA) {
            if (progress->frameKind == 0xFFC2 && progress->completedScans >= scanLimit)
                break;
            code = ReadScanHeader(stream, &scan);
            if (code == kJpegOk && ++scans > kMaxScansPerTile)
                code = FPX_FAIL(kJpegMalformed);
            if (code == kJpegOk && progress->frameKind == 0xFFC0) {
                uint32_t written = 0;
                ScanKept kept;
                int32_t rgb = 0;
                ResetBitReader(&reader, stream);
                // Only the first output may turn into RGB: it then fills the
                // whole output, and nothing after it can be written.
                code = DecodeBaselineScan(&reader, &frame, &scan, &tables, restartInterval,
                                          rows ? nullptr : out + offset, outSize, &written, &kept, samplingByte,
                                          conversionTables, convertOpacity, offset == 0 ? rgbRequest : 0, &rgb, rows);
                SettleBitReader(&reader);
                // Bytes from the data alone, up to the first scan that ran
                // past a marker.
                if (progress->written == offset) {
                    progress->written += kept.bytes;
                    progress->tail = kept;
                    progress->tail.bytes = progress->written;
                }
                offset += written;
                outSize -= written;
                progress->converted = progress->converted || rgb;
                if (code == kJpegOk && kept.bytes == written) {
                    progress->completedScans++;
                    for (int32_t k = 0; k < scan.componentCount; k++) {
                        int32_t c = FindFrameComponent(&frame, scan.scanComponents[k].selector);
                        covered |= 1u << (c < 0 ? k : c);
                    }
                    progress->complete = covered == (1u << frame.componentCount) - 1;
                }
            } else if (code == kJpegOk && progress->frameKind == 0xFFC2) {
                ResetBitReader(&reader, stream);
                code = DecodeProgressiveScan(&reader, stores.coefficients, &frame, &geometry, &scan, &tables,
                                             restartInterval);
                // A scan that ran on zero bits past a marker is not whole.
                const bool whole = !StopReached(&reader);
                SettleBitReader(&reader);
                if (code == kJpegOk && whole) {
                    progress->completedScans++;
                    NoteFinalCoefficients(&frame, &scan, finalMask);
                    progress->complete = 1;
                    for (int32_t c = 0; c < frame.componentCount; c++)
                        progress->complete = progress->complete && finalMask[c] == ~0ull;
                }
            }
        } else if (word == 0xFFD9) {
            break;
        } else if (IsUnsupportedMarker(word)) {
            code = FPX_FAIL(kJpegUnsupported);
        } else {
            code = FPX_FAIL(kJpegMalformed);
        }
        // Decoding again up to the scan limit, what comes after the scans
        // kept (the segment that failed the first time) does not matter.
        if (code && progress->frameKind == 0xFFC2 && progress->completedScans >= scanLimit) {
            code = kJpegOk;
            break;
        }
        if (code)
            goto done;
    }
    // EOI, the end of the data after the last block, or the scan limit.
    if (progress->frameKind == 0xFFC2) {
        // Three components filling the whole output in rows that stay
        // where they are may turn into RGB.
        const int32_t rgbMode = (rgbRequest & kJpegToRgb) && geometry.componentCount == 3 &&
                                        geometry.outputBytes == outSize && 3 * geometry.padW <= geometry.outputRow
                                    ? ((rgbRequest & kJpegRgbComplement) ? kOutputRgbComplement : kOutputRgb)
                                    : 0;
        code = FinishProgressive(stores.coefficients, stores.samples, &geometry, &tables, out + offset, outSize, &frame,
                                 rgbMode);
        progress->converted = code == kJpegOk && rgbMode != 0;
    }

done:
    ReleaseFrameHeader(&frame);
    return code;
}

}  // namespace

namespace {

// Reads without noting a failure: the check below only looks.
bool PeekBytes(ZavHandle stream, uint8_t* out, int32_t count)
{
    return ReadBytes(stream, out, count) == count;
}

bool PeekWord(ZavHandle stream, uint16_t* value)
{
    uint8_t b[2] = {};
    if (!PeekBytes(stream, b, 2))
        return false;
    *value = static_cast<uint16_t>(b[0] << 8 | b[1]);
    return true;
}

// The frame header after its length: its size in MCUs of the sampling byte
// against the output's, and its component count.
bool FrameFillsOutput(ZavHandle stream, uint16_t length, uint32_t hs, uint32_t vs, uint32_t width, uint32_t height,
                      uint32_t bytesPerPixel, uint8_t* components)
{
    uint8_t fields[6] = {}, specs[3 * 3] = {};
    if (!PeekBytes(stream, fields, 6))
        return false;
    const uint32_t lines = fields[1] << 8 | fields[2], samples = fields[3] << 8 | fields[4];
    *components = fields[5];
    if (*components != (bytesPerPixel == 1 ? 1 : 3) || length != 8 + 3 * *components)
        return false;
    if (!PeekBytes(stream, specs, 3 * *components))
        return false;
    return (lines + 8 * vs - 1) / (8 * vs) * (8 * vs) == height && (samples + 8 * hs - 1) / (8 * hs) * (8 * hs) == width;
}

}  // namespace

bool JpegTileFillsOutput(ZavHandle stream, int32_t samplingByte, uint32_t width, uint32_t height,
                         uint32_t bytesPerPixel)
{
    const uint32_t hs = (samplingByte >> 4) & 15, vs = samplingByte & 15;
    uint16_t word = 0, length = 0;
    uint8_t components = 0;

    if (hs == 0 || vs == 0 || (bytesPerPixel != 1 && bytesPerPixel != 3))
        return false;
    if (!PeekWord(stream, &word) || word != 0xFFD8)
        return false;
    // Segments are walked as the marker loop walks them, up to the first scan.
    for (int32_t segments = 0; segments < 1024; segments++) {
        if (!ReadMarker(stream, &word))
            return false;
        if (!PeekWord(stream, &length) || length < 2)
            return false;
        if (word == 0xFFC0) {
            if (components || !FrameFillsOutput(stream, length, hs, vs, width, height, bytesPerPixel, &components))
                return false;
            continue;
        }
        if (word == 0xFFDA) {
            uint8_t count = 0;
            return components && PeekBytes(stream, &count, 1) && count == components && length == 6 + 2 * count;
        }
        const bool skipped = word == 0xFFC4 || word == 0xFFDB || (word >= 0xFFE0 && word <= 0xFFEF) ||
                             word == 0xFFFE || word == 0xFFCC || (word == 0xFFDD && length == 4);
        if (!skipped || SeekStream(stream, length - 2, 1) < 0)
            return false;
    }
    return false;
}

int32_t DecodeJpegTileIn(JpegWorkspace* workspace, const JpegTables* tables, ZavHandle stream, uint8_t* out,
                         uint32_t outSize, int32_t samplingByte, int16_t* const conversionTables[5],
                         int32_t convertOpacity, int32_t rgbRequest, int32_t* rgbDone, const JpegRowSink* rows)
{
    int32_t code = kJpegOk;
    TileProgress progress;
    const int32_t tileStart = stream ? TellStream(stream) : -1;

    samplingByte &= 0xFF;
    if (rgbDone)
        *rgbDone = 0;
    if (!workspace || !tables || (!out && !rows) || (rows && (!rows->buffer || !rows->take)))
        return FPX_FAIL(kJpegMalformed);
    workspace->defined = 0;

    code = DecodeTileMarkers(workspace, tables, stream, out, outSize, samplingByte, conversionTables, convertOpacity,
                             rgbRequest, INT32_MAX, &progress, rows);
    // A tile whose every block decoded stands, whatever failed after it.
    if (code != kJpegOk && progress.complete && progress.frameKind == 0xFFC0)
        code = kJpegOk;
    if (rows) {
        if (rgbDone && code == kJpegOk)
            *rgbDone = progress.converted;
        return code;
    }
    if (code != kJpegOk && code != kJpegNoMemory) {
        if (progress.frameKind == 0xFFC0 && progress.written > 0) {
            const ScanKept& tail = progress.tail;
            if (tail.tailOffset > 0) {
                uint8_t* rows = out + tail.bytes - static_cast<size_t>(tail.tailLines) * tail.rowBytes;
                for (uint32_t y = 0; y < tail.tailLines; y++)
                    std::memset(rows + static_cast<size_t>(y) * tail.rowBytes + tail.tailOffset, kJpegDamagedByte,
                                tail.rowBytes - tail.tailOffset);
            }
            std::memset(out + progress.written, kJpegDamagedByte, outSize - progress.written);
            code = kJpegPartial;
        } else if (progress.frameKind == 0xFFC2 && progress.completedScans > 0 && tileStart >= 0) {
            // The failed scan has already changed coefficients: decode the
            // tile again up to it. Tables the tile defines come back in the
            // order they had.
            const int32_t kept = progress.completedScans;
            if (SeekStream(stream, tileStart, 0) >= 0 &&
                DecodeTileMarkers(workspace, tables, stream, out, outSize, samplingByte, conversionTables, convertOpacity,
                                  0, kept, &progress, nullptr) == kJpegOk)
                code = kJpegPartial;
        }
    }
    if (rgbDone && (code == kJpegOk || code == kJpegPartial))
        *rgbDone = progress.converted;
    return code;
}

int32_t DecodeJpegTile(ZavHandle stream, JpegTableSet* tableSet, uint8_t* out, uint32_t outSize, int32_t samplingByte,
                       int16_t* const conversionTables[5], int32_t convertOpacity, int32_t rgbRequest,
                       int32_t* rgbDone)
{
    JpegTables tables;
    if (rgbDone)
        *rgbDone = 0;
    if (!tableSet || !out)
        return FPX_FAIL(kJpegMalformed);
    // A workspace for the one tile. Its tables' entries are written before
    // they are read: only what comes before and after them is cleared.
    JpegWorkspace workspace;
    std::memset(&workspace, 0, offsetof(JpegWorkspace, huffman));
    std::memset(&workspace.coefficientHandle, 0, sizeof(JpegWorkspace) - offsetof(JpegWorkspace, coefficientHandle));
    int32_t code = LockJpegTables(tableSet, &tables);
    if (code == kJpegOk) {
        code = DecodeJpegTileIn(&workspace, &tables, stream, out, outSize, samplingByte, conversionTables,
                                convertOpacity, rgbRequest, rgbDone);
        UnlockJpegTables(tableSet, &tables);
        // What the tile defined stands for the tiles after it, whatever became of the tile.
        if (KeepDefinedTables(tableSet, &workspace) != kJpegOk) {
            code = FPX_FAIL(kJpegNoMemory);
            if (rgbDone)
                *rgbDone = 0;
        }
    }
    ReleaseJpegWorkspace(&workspace);
    return code;
}
