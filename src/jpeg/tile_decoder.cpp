// The tile decoder: the marker loop of one JPEG tile, frame and scan headers,
// and baseline scans decoded MCU row by MCU row into the tile buffer in the
// MCU geometry of the tile's sampling byte. Progressive frames are handed to
// jpeg/progressive.cpp.
#include "jpeg/jpeg_internal.h"

#include <cstring>

namespace {

int32_t ReadByte(ZavHandle stream, uint8_t* value)
{
    return ReadBytes(stream, value, 1) == 1 ? kJpegOk : kJpegMalformed;
}

// Skips a segment by its length field (which counts itself).
int32_t SkipSegment(ZavHandle stream)
{
    uint16_t length = 0;
    if (ReadWord(stream, &length))
        return kJpegMalformed;
    // A length below 2 would step back onto the marker and loop for ever.
    if (length < 2)
        return kJpegMalformed;
    if (SeekStream(stream, length - 2, 1) < 0)
        return kJpegMalformed;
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
        return kJpegMalformed;
    if (count == 0 || count > kMaxFrameComponents || lines == 0 || samples == 0)
        return kJpegMalformed;
    if (ReadFormatted(stream, "3c", components, count) != count)
        return kJpegMalformed;
    // Factors outside 1..4 give no MCU, and only four quantisation slots exist.
    for (int32_t i = 0; i < count; i++) {
        int32_t h = FactorH(components[i].sampling), v = FactorV(components[i].sampling);
        if (h < 1 || h > kMaxSamplingFactor || v < 1 || v > kMaxSamplingFactor || components[i].quantDestination > 3)
            return kJpegMalformed;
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
        return kJpegMalformed;
    // The header holds four scan components.
    if (header->componentCount == 0 || header->componentCount > kMaxScanComponents)
        return kJpegMalformed;
    if (ReadFormatted(stream, "2c", header->scanComponents, header->componentCount) != header->componentCount)
        return kJpegMalformed;
    if (ReadByte(stream, &header->spectralStart) || ReadByte(stream, &header->spectralEnd) ||
        ReadByte(stream, &header->approximation))
        return kJpegMalformed;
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

}  // namespace

int32_t DecodeBaselineScan(BitReader* reader, const FrameHeader* frame, const ScanHeader* scan,
                           JpegTableSet* tableSet, uint32_t restartInterval, uint8_t* out, uint32_t outSize,
                           uint32_t* bytesWritten, int32_t samplingByte, int16_t* const conversionTables[5],
                           int32_t convertOpacity, int32_t rgbRequest, int32_t* rgbDone)
{
    int32_t code = kJpegOk;
    const int32_t hs = (samplingByte >> 4) & 15;
    const int32_t vs = samplingByte & 15;
    const int32_t ns = scan->componentCount;
    uint32_t mcuColumns = 0, mcuRows = 0, padW = 0, padH = 0, bpp = 0, planeBytes = 0;
    uint32_t mcuCount = 0;
    uint64_t total = 0;
    int32_t outputMode = 0;
    bool slotUsed[kTableSlots] = {};
    void* tables[kTableSlots] = {};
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

    *bytesWritten = 0;
    *rgbDone = 0;
    // The MCU comes from the tile's sampling byte; a zero factor gives none.
    if (hs == 0 || vs == 0)
        return kJpegUnsupported;
    if (ns > frame->componentCount)
        return kJpegMalformed;

    mcuColumns = (frame->samplesPerLine + 8u * hs - 1) / (8u * hs);
    mcuRows = (frame->lines + 8u * vs - 1) / (8u * vs);
    padW = mcuColumns * 8u * hs;
    padH = mcuRows * 8u * vs;
    bpp = ns < 3 ? 1 : 3;
    total = static_cast<uint64_t>(padH) * padW * bpp;
    if (total > outSize)
        return kJpegNoMemory;
    planeBytes = 8u * vs * padW;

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
            return kJpegMalformed;
        dcSlot[k] = kDcSlot + td;
        acSlot[k] = kAcSlot + ta;
        quantSlot[k] = kQuantSlot + component->quantDestination;
        if (!tableSet->slots[dcSlot[k]] || !tableSet->slots[acSlot[k]] || !tableSet->slots[quantSlot[k]])
            return kJpegMalformed;
        slotUsed[dcSlot[k]] = slotUsed[acSlot[k]] = slotUsed[quantSlot[k]] = true;

        factorH[k] = FactorH(component->sampling);
        factorV[k] = FactorV(component->sampling);
        blocks[k] = factorH[k] * factorV[k];
        modes[k] = ChooseReplication(factorH[k], factorV[k], hs, vs);
        if (modes[k] < 0 || blocks[k] > kMaxBlocksPerMcu)
            return kJpegUnsupported;
        placeRow[k] = padW;
        advance[k] = 8u * hs;
    }

    // Output mode: the opacity conversion reads four planes, the interleaved
    // layout three. An interleaved scan that fills the whole output turns its
    // samples into RGB on the way when asked to.
    if (convertOpacity) {
        if (ns < 4)
            return kJpegUnsupported;
        if (!conversionTables)
            return kJpegNoMemory;
        for (int32_t i = 0; i < 5; i++)
            if (!conversionTables[i])
                return kJpegNoMemory;
        outputMode = kOutputOpacity;
    } else if (ns < 3) {
        if (blocks[0] != 1)
            return kJpegUnsupported;
        outputMode = kOutputGrey;
    } else if ((rgbRequest & kJpegToRgb) && total == outSize) {
        outputMode = (rgbRequest & kJpegRgbComplement) ? kOutputRgbComplement : kOutputRgb;
    } else {
        outputMode = kOutputInterleaved;
    }

    for (int32_t slot = 0; slot < kTableSlots; slot++) {
        if (!slotUsed[slot])
            continue;
        tables[slot] = GlobalLock(tableSet->slots[slot]);
        if (!tables[slot]) {
            code = kJpegNoMemory;
            goto done;
        }
    }
    for (int32_t k = 0; k < ns; k++) {
        dcTables[k] = static_cast<const HuffmanTable*>(tables[dcSlot[k]]);
        acTables[k] = static_cast<const HuffmanTable*>(tables[acSlot[k]]);
        quantTables[k] = static_cast<const QuantTable*>(tables[quantSlot[k]]);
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
                code = kJpegNoMemory;
                goto done;
            }
            planes[k] = static_cast<uint8_t*>(GlobalLock(planeHandles[k]));
            if (!planes[k]) {
                code = kJpegNoMemory;
                goto done;
            }
        }
    }

    for (uint32_t row = 0; row < mcuRows; row++) {
        for (int32_t k = 0; k < ns; k++)
            positions[k] = planes[k];
        for (uint32_t column = 0; column < mcuColumns; column++) {
            // An interval of 0 means the scan has no restart markers.
            if (restartInterval != 0 && mcuCount == restartInterval) {
                mcuCount = 0;
                code = RestartBitReader(reader);
                if (code)
                    goto done;
                std::memset(predictors, 0, sizeof(predictors));
            }
            // Each component's blocks in a work area of its own, so the
            // transforms of the whole MCU can go in pairs.
            for (int32_t k = 0; k < ns; k++) {
                code = DecodeBaselineBlocks(reader, dcTables[k], acTables[k], quantTables[k], work[k], blocks[k],
                                            &predictors[k]);
                if (code)
                    goto done;
                PlaceComponent(&queue, work[k], positions[k], modes[k], factorH[k], factorV[k], placeRow[k]);
                positions[k] += advance[k];
            }
            FlushTransforms(&queue);
            mcuCount++;
            // The stream ran out inside the data: the tile cannot be completed.
            if (ReaderExhausted(reader)) {
                code = kJpegMalformed;
                goto done;
            }
        }
        if (chromaRows)
            EmitHalfChroma(planes, out + static_cast<size_t>(row) * planeBytes * bpp, padW, 8u * vs, chromaRows,
                           outputMode);
        else
            EmitMcuRow(planes, out + static_cast<size_t>(row) * planeBytes * bpp, outputMode, padW, padW * bpp, padW,
                       8u * vs, conversionTables);
    }
    *bytesWritten = static_cast<uint32_t>(total);
    *rgbDone = outputMode == kOutputRgb || outputMode == kOutputRgbComplement;

done:
    for (int32_t k = 0; k < ns; k++)
        if (planeHandles[k]) {
            if (planes[k])
                GlobalUnlock(planeHandles[k]);
            GlobalFree(planeHandles[k]);
        }
    for (int32_t slot = 0; slot < kTableSlots; slot++)
        if (tables[slot])
            GlobalUnlock(tableSet->slots[slot]);
    return code;
}

int32_t DecodeJpegTile(ZavHandle stream, JpegTableSet* tableSet, uint8_t* out, uint32_t outSize, int32_t samplingByte,
                       int16_t* const conversionTables[5], int32_t convertOpacity, int32_t rgbRequest,
                       int32_t* rgbDone)
{
    int32_t code = kJpegOk;
    FrameHeader frame;
    ScanHeader scan;
    BitReader reader;
    ProgressiveGeometry geometry;
    ProgressiveStores stores;
    uint16_t frameKind = 0;          // 0 until a frame header, then its marker
    uint32_t restartInterval = 0;
    int32_t scans = 0;
    uint16_t word = 0;
    uint8_t* const start = out;
    int32_t converted = 0;          // a scan wrote the whole output as RGB

    std::memset(&frame, 0, sizeof(frame));
    std::memset(&scan, 0, sizeof(scan));
    std::memset(&geometry, 0, sizeof(geometry));
    std::memset(&stores, 0, sizeof(stores));
    std::memset(&reader, 0, sizeof(reader));
    samplingByte &= 0xFF;
    if (rgbDone)
        *rgbDone = 0;
    if (!tableSet || !out)
        return kJpegMalformed;

    // The first word stands for SOI; its value is not checked.
    if (ReadWord(stream, &word))
        return kJpegMalformed;

    // Every pass consumes stream bytes (a marker kept by the bit reader was
    // consumed by it), so the stream's end ends the loop.
    for (;;) {
        if (reader.marker) {
            word = static_cast<uint16_t>(0xFF00 | reader.marker);
            reader.marker = 0;
        } else if (ReadWord(stream, &word)) {
            code = kJpegMalformed;
            goto done;
        }

        if ((word >= 0xFFE0 && word <= 0xFFEF) || word == 0xFFFE || word == 0xFFCC) {
            // APPn, COM, and DAC (which only arithmetic frames use, and those
            // are refused at their frame header).
            code = SkipSegment(stream);
        } else if (word == 0xFFC0 || word == 0xFFC2) {
            // A later frame header replaces an earlier one.
            ReleaseProgressiveStores(&stores);
            ReleaseFrameHeader(&frame);
            frameKind = 0;
            code = ReadFrameHeader(stream, &frame);
            if (code == kJpegOk && word == 0xFFC2) {
                code = FrameGeometry(&frame, &geometry);
                if (code == kJpegOk && geometry.outputBytes > outSize)
                    code = kJpegNoMemory;
                if (code == kJpegOk)
                    code = AllocateProgressiveStores(&geometry, &stores);
            }
            if (code == kJpegOk)
                frameKind = word;
        } else if (word == 0xFFC4) {
            code = ReadHuffmanTables(stream, tableSet->slots + kDcSlot);
        } else if (word == 0xFFDB) {
            code = ReadQuantTables(stream, tableSet->slots + kQuantSlot);
        } else if (word == 0xFFDD) {
            uint16_t length = 0, interval = 0;
            if (ReadWord(stream, &length) || ReadWord(stream, &interval))
                code = kJpegMalformed;
            else
                restartInterval = interval;
        } else if (word == 0xFFDA) {
            code = ReadScanHeader(stream, &scan);
            if (code == kJpegOk && ++scans > kMaxScansPerTile)
                code = kJpegMalformed;
            if (code == kJpegOk && frameKind == 0xFFC0) {
                uint32_t written = 0;
                int32_t rgb = 0;
                ResetBitReader(&reader, stream);
                // Only the first output may turn into RGB: it then fills the
                // whole output, and nothing after it can be written.
                code = DecodeBaselineScan(&reader, &frame, &scan, tableSet, restartInterval, out, outSize, &written,
                                          samplingByte, conversionTables, convertOpacity,
                                          out == start ? rgbRequest : 0, &rgb);
                SettleBitReader(&reader);
                out += written;
                outSize -= written;
                converted = converted || rgb;
            } else if (code == kJpegOk && frameKind == 0xFFC2) {
                ResetBitReader(&reader, stream);
                code = DecodeProgressiveScan(&reader, stores.coefficients, &frame, &geometry, &scan, tableSet,
                                             restartInterval);
                SettleBitReader(&reader);
            }
        } else if (word == 0xFFD9) {
            if (frameKind == 0xFFC2)
                code = FinishProgressive(stores.coefficients, stores.samples, &geometry, tableSet, out, outSize,
                                         &frame);
            goto done;
        } else if (IsUnsupportedMarker(word)) {
            code = kJpegUnsupported;
        } else {
            code = kJpegMalformed;
        }
        if (code)
            goto done;
    }

done:
    ReleaseProgressiveStores(&stores);
    ReleaseFrameHeader(&frame);
    if (rgbDone && code == kJpegOk)
        *rgbDone = converted;
    return code;
}
