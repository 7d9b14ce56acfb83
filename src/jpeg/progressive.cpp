// Progressive decoding (T.81 Annex G, Huffman): frame geometry and the two
// stores of a tile, DC and AC scans with successive approximation and
// end-of-band runs, and the steps at EOI that turn the coefficient store into
// rows. Block indices stay inside their component's part, whatever scans say.
#include "jpeg/jpeg_internal.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// What one scan carries from block to block.
struct ScanState {
    BitReader* reader;
    int32_t spectralStart, spectralEnd;
    int32_t high, low;               // Ah, Al
    int32_t endOfBandRun;            // EOBRUN
    int16_t predictors[4];
    const HuffmanTable* tables[4];   // DC tables of a first DC scan, the AC table of an AC scan
    uint32_t restartInterval;        // 0: none
    uint32_t sinceRestart;
};

// Restart between MCUs: resynchronise, clear predictors and the band run.
int32_t CheckRestart(ScanState* state)
{
    if (state->restartInterval == 0)
        return kJpegOk;
    if (state->sinceRestart == state->restartInterval) {
        int32_t code = RestartBitReader(state->reader);
        if (code)
            return code;
        state->sinceRestart = 0;
        state->endOfBandRun = 0;
        std::memset(state->predictors, 0, sizeof(state->predictors));
    }
    state->sinceRestart++;
    return kJpegOk;
}

// The reader's buffer and bit count, held in locals through a block and
// handed back to the reader around every fill and every slow decode.
struct Bits {
    uint64_t buffer;
    int32_t left;
};

inline void TakeBits(Bits* bits, const BitReader* reader)
{
    bits->buffer = reader->buffer;
    bits->left = reader->bitsLeft;
}

inline void GiveBits(const Bits* bits, BitReader* reader)
{
    reader->buffer = bits->buffer;
    reader->bitsLeft = bits->left;
}

inline void FillBits(Bits* bits, BitReader* reader)
{
    GiveBits(bits, reader);
    FillBitReader(reader);
    TakeBits(bits, reader);
}

inline uint32_t TakeBit(Bits* bits, BitReader* reader)
{
    if (bits->left == 0)
        FillBits(bits, reader);
    uint32_t bit = static_cast<uint32_t>(bits->buffer >> 63);
    bits->buffer <<= 1;
    bits->left--;
    return bit;
}

int32_t DecodeAcFirst(ScanState* state, int16_t* block)
{
    if (state->endOfBandRun > 0) {
        state->endOfBandRun--;
        return kJpegOk;
    }
    BitReader* reader = state->reader;
    const HuffmanTable* table = state->tables[0];
    const int32_t end = state->spectralEnd;
    const int32_t low = state->low;
    Bits bits;

    TakeBits(&bits, reader);
    for (int32_t k = state->spectralStart; k <= end; k++) {
        // A code and magnitude bits the lookahead holds together, its run
        // inside the band: one look-up.
        if (bits.left < kMaxCodeLength)
            FillBits(&bits, reader);
        uint32_t entry = table->lookahead[bits.buffer >> (64 - kLookaheadBits)];
        if (entry & kFastCoefficient) {
            int32_t at = k + static_cast<int32_t>((entry >> 12) & 15);
            if (at <= end) {
                int32_t length = static_cast<int32_t>(entry & kFastLengthMask);
                bits.buffer <<= length;
                bits.left -= length;
                int32_t value = static_cast<int32_t>(entry) >> kFastValueShift;
                block[kNaturalOrder[at]] = static_cast<int16_t>(value * (1 << low));
                k = at;
                continue;
            }
        }
        uint16_t symbol = 0;
        GiveBits(&bits, reader);
        int32_t code = DecodeHuffman(&symbol, table, reader);
        if (code)
            return code;
        int32_t run = symbol >> 4;
        int32_t size = symbol & 15;
        if (size != 0) {
            k += run;
            // A coefficient beyond the band has no place in this scan.
            if (k > end)
                return FPX_FAIL(kJpegMalformed);
            int32_t value = ExtendValue(ReceiveBits(reader, size), size);
            block[kNaturalOrder[k]] = static_cast<int16_t>(value * (1 << low));
        } else if (run == 15) {
            k += 15;
        } else {
            state->endOfBandRun = (1 << run) - 1;
            if (run)
                state->endOfBandRun += static_cast<int32_t>(ReceiveBits(reader, run));
            return kJpegOk;
        }
        TakeBits(&bits, reader);
    }
    GiveBits(&bits, reader);
    return kJpegOk;
}

int32_t DecodeDcFirst(ScanState* state, int32_t k, int16_t* block)
{
    uint16_t category = 0;
    int32_t code = DecodeHuffman(&category, state->tables[k], state->reader);
    if (code)
        return code;
    if (category > 15)
        return FPX_FAIL(kJpegUnsupported);
    int32_t diff = ExtendValue(ReceiveBits(state->reader, category), category);
    state->predictors[k] = static_cast<int16_t>(state->predictors[k] + diff);
    block[0] = static_cast<int16_t>(state->predictors[k] * (1 << state->low));
    return kJpegOk;
}

void DecodeDcRefine(ScanState* state, int16_t* block)
{
    if (ReadBit(state->reader))
        block[0] = static_cast<int16_t>(block[0] | (1 << state->low));
}

// Correction bit of a coefficient already nonzero: moves it by 2^Al away
// from 0 when that bit is not yet set. Without branches: the bit and the
// coefficient's sign are data, and unpredictable.
inline int16_t RefinedCoefficient(int32_t coefficient, uint32_t bit, int32_t p1)
{
    int32_t apply = static_cast<int32_t>(bit) & ((coefficient & p1) == 0);
    int32_t step = ((coefficient >> 31) | 1) * p1;
    return static_cast<int16_t>(coefficient + apply * step);
}

#if defined(__SSE2__)
// Bit i set when block[i] (natural order) is nonzero.
inline uint64_t NonzeroMask(const int16_t* block)
{
    const __m128i zero = _mm_setzero_si128();
    uint64_t mask = 0;
    for (int32_t i = 0; i < 64; i += 16) {
        __m128i a = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i)), zero);
        __m128i b = _mm_cmpeq_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i + 8)), zero);
        uint32_t zeros = static_cast<uint32_t>(_mm_movemask_epi8(_mm_packs_epi16(a, b)));
        mask |= static_cast<uint64_t>(~zeros & 0xFFFFu) << i;
    }
    return mask;
}
#endif

// Band positions start..end as a mask of natural-order positions.
inline uint64_t BandMask(int32_t start, int32_t end)
{
    uint64_t mask = 0;
    for (int32_t k = start; k <= end; k++)
        mask |= 1ull << kNaturalOrder[k];
    return mask;
}

// Zig-zag positions k and above (none for k of 64).
inline uint64_t FromPosition(int32_t k)
{
    return k >= 64 ? 0 : ~0ull << k;
}

// Natural position to zig-zag position: the inverse of kNaturalOrder.
constexpr uint8_t kZigzagPosition[64] = {
     0,  1,  5,  6, 14, 15, 27, 28,
     2,  4,  7, 13, 16, 26, 29, 42,
     3,  8, 12, 17, 25, 30, 41, 43,
     9, 11, 18, 24, 31, 40, 44, 53,
    10, 19, 23, 32, 39, 45, 52, 54,
    20, 22, 33, 38, 46, 51, 55, 60,
    21, 34, 37, 47, 50, 56, 59, 61,
    35, 36, 48, 49, 57, 58, 62, 63,
};

// Bit k set when the band's coefficient at zig-zag position k is nonzero;
// bandMask holds the band's natural positions.
inline uint64_t BandNonzero(const int16_t* block, int32_t start, int32_t end, uint64_t bandMask)
{
    uint64_t mask = 0;
#if defined(__SSE2__)
    // Few coefficients are nonzero: their positions one by one.
    (void)start, (void)end;
    for (uint64_t natural = NonzeroMask(block) & bandMask; natural; natural &= natural - 1)
        mask |= 1ull << kZigzagPosition[__builtin_ctzll(natural)];
#else
    (void)bandMask;
    for (int32_t k = start; k <= end; k++)
        mask |= static_cast<uint64_t>(block[kNaturalOrder[k]] != 0) << k;
#endif
    return mask;
}

// A correction bit for each coefficient of mask (zig-zag positions), lowest first.
inline void RefinePositions(Bits* bits, BitReader* reader, int16_t* block, uint64_t mask, int32_t p1)
{
    while (mask) {
        int16_t* coefficient = block + kNaturalOrder[__builtin_ctzll(mask)];
        mask &= mask - 1;
        *coefficient = RefinedCoefficient(*coefficient, TakeBit(bits, reader), p1);
    }
}

int32_t DecodeAcRefine(ScanState* state, int16_t* block, uint64_t bandMask)
{
    const int32_t p1 = 1 << state->low;
    const int32_t end = state->spectralEnd;
    const HuffmanTable* table = state->tables[0];
    BitReader* reader = state->reader;
    int32_t k = state->spectralStart;
    // The band's zig-zag positions, and those of them nonzero.
    const uint64_t band = FromPosition(k) & ~FromPosition(end + 1);
    uint64_t nonzero = BandNonzero(block, k, end, bandMask);
    Bits bits;

    if (state->endOfBandRun > 0) {
        // Most blocks of a run have nothing to refine.
        if (nonzero) {
            TakeBits(&bits, reader);
            RefinePositions(&bits, reader, block, nonzero, p1);
            GiveBits(&bits, reader);
        }
        state->endOfBandRun--;
        return kJpegOk;
    }
    TakeBits(&bits, reader);
    while (k <= end) {
        if (bits.left < kMaxCodeLength)
            FillBits(&bits, reader);
        uint32_t entry = table->lookahead[bits.buffer >> (64 - kLookaheadBits)];
        int32_t symbol = 0;
        if (entry != 0) {
            int32_t length = static_cast<int32_t>((entry >> kFastCodeLengthShift) & 15);
            bits.buffer <<= length;
            bits.left -= length;
            symbol = static_cast<int32_t>((entry >> kFastSymbolShift) & 0xFF);
        } else {
            uint16_t longSymbol = 0;
            GiveBits(&bits, reader);
            int32_t code = DecodeLongHuffman(&longSymbol, table, reader);
            if (code)
                return code;
            TakeBits(&bits, reader);
            symbol = longSymbol;
        }
        int32_t run = symbol >> 4;
        int32_t size = symbol & 15;
        int32_t value = 0;
        if (size != 0) {
            if (size != 1) {
                GiveBits(&bits, reader);
                return FPX_FAIL(kJpegMalformed);
            }
            value = TakeBit(&bits, reader) ? p1 : -p1;
        } else if (run != 15) {
            // End of band here, then a run of blocks with nothing new: the
            // rest of this one is refined as theirs are.
            state->endOfBandRun = 1 << run;
            if (run) {
                GiveBits(&bits, reader);
                state->endOfBandRun += static_cast<int32_t>(ReceiveBits(reader, run));
                TakeBits(&bits, reader);
            }
            RefinePositions(&bits, reader, block, nonzero & FromPosition(k), p1);
            state->endOfBandRun--;
            break;
        }
        // Pass over the band: refine the nonzero coefficients before the
        // zero that ends the run (run zeros are counted off first).
        uint64_t zeros = band & ~nonzero & FromPosition(k);
        for (; run > 0 && zeros; run--)
            zeros &= zeros - 1;
        int32_t at = zeros ? __builtin_ctzll(zeros) : end + 1;
        RefinePositions(&bits, reader, block, nonzero & FromPosition(k) & ~FromPosition(at), p1);
        if (value != 0) {
            // The band ended before the new value found its zero.
            if (at > end) {
                GiveBits(&bits, reader);
                return FPX_FAIL(kJpegMalformed);
            }
            block[kNaturalOrder[at]] = static_cast<int16_t>(value);
            nonzero |= 1ull << at;
        }
        k = at + 1;
    }
    GiveBits(&bits, reader);
    return kJpegOk;
}

// Index of block (bx, by) of a full-resolution component: block rows of
// Hmax x mcuX blocks, for DC and AC scans alike, as PlaceStoreRow reads them.
inline uint32_t RowOrderIndex(const ProgressiveGeometry* g, uint32_t bx, uint32_t by)
{
    return by * g->hMax * g->mcuX + bx;
}

// Index, in MCU order, of block (bx, by) of a subsampled component, whose
// MCUs hold one column of blocksHigh blocks.
inline uint32_t ColumnOrderIndex(const ProgressiveGeometry* g, int32_t c, uint32_t bx, uint32_t by)
{
    uint32_t high = static_cast<uint32_t>(g->blocksHigh[c]);
    return ((by / high) * g->mcuX + bx) * high + by % high;
}

int32_t DecodeDcBlock(ScanState* state, int32_t k, int16_t* block)
{
    if (state->high == 0)
        return DecodeDcFirst(state, k, block);
    DecodeDcRefine(state, block);
    return kJpegOk;
}

int32_t DecodeDcScan(ScanState* state, int16_t* store, const ProgressiveGeometry* g, const int32_t* components,
                     int32_t count)
{
    int32_t code = kJpegOk;

    if (count == 1) {
        // One component: its own blocks in raster order, one block per MCU.
        int32_t c = components[0];
        int16_t* part = store + static_cast<size_t>(g->partValues) * c;
        bool full = g->mode[c] == kPlaceCopy;
        for (uint32_t by = 0; by < g->gridDown[c]; by++)
            for (uint32_t bx = 0; bx < g->gridAcross[c]; bx++) {
                uint32_t index = full ? RowOrderIndex(g, bx, by) : ColumnOrderIndex(g, c, bx, by);
                code = CheckRestart(state);
                if (code == kJpegOk)
                    code = DecodeDcBlock(state, 0, part + 64 * static_cast<size_t>(index));
                if (code)
                    return code;
            }
        return kJpegOk;
    }

    // Interleaved: MCU by MCU, each component's W x H blocks in raster order;
    // a full-resolution component's blocks go to their block rows, a
    // subsampled one's (one column per MCU) one after the other.
    for (uint32_t my = 0; my < g->mcuY; my++)
        for (uint32_t mx = 0; mx < g->mcuX; mx++) {
            code = CheckRestart(state);
            if (code)
                return code;
            for (int32_t k = 0; k < count; k++) {
                int32_t c = components[k];
                int16_t* part = store + static_cast<size_t>(g->partValues) * c;
                if (g->mode[c] == kPlaceCopy) {
                    for (int32_t i = 0; i < g->vMax; i++)
                        for (int32_t j = 0; j < g->hMax; j++) {
                            uint32_t index = RowOrderIndex(g, mx * g->hMax + j, my * g->vMax + i);
                            code = DecodeDcBlock(state, k, part + 64 * static_cast<size_t>(index));
                            if (code)
                                return code;
                        }
                    continue;
                }
                uint32_t perMcu = static_cast<uint32_t>(g->blocksWide[c] * g->blocksHigh[c]);
                int16_t* base = part + 64 * static_cast<size_t>(my * g->mcuX + mx) * perMcu;
                for (uint32_t b = 0; b < perMcu; b++) {
                    code = DecodeDcBlock(state, k, base + 64 * b);
                    if (code)
                        return code;
                }
            }
        }
    return kJpegOk;
}

int32_t DecodeAcScan(ScanState* state, int16_t* store, const ProgressiveGeometry* g, int32_t c)
{
    int16_t* part = store + static_cast<size_t>(g->partValues) * c;
    bool full = g->mode[c] == kPlaceCopy;
    const uint64_t bandMask = BandMask(state->spectralStart, state->spectralEnd);
    // A full-resolution component keeps rows of Hmax x mcuX blocks, of which
    // the first blocks-across are coded; a subsampled one goes straight to
    // its MCU's column.
    for (uint32_t by = 0; by < g->gridDown[c]; by++)
        for (uint32_t bx = 0; bx < g->gridAcross[c]; bx++) {
            size_t index = full ? RowOrderIndex(g, bx, by) : ColumnOrderIndex(g, c, bx, by);
            int16_t* block = part + 64 * index;
            int32_t code = CheckRestart(state);
            if (code == kJpegOk)
                code = state->high == 0 ? DecodeAcFirst(state, block) : DecodeAcRefine(state, block, bandMask);
            if (code)
                return code;
        }
    return kJpegOk;
}

}  // namespace

int32_t FrameGeometry(const FrameHeader* frame, ProgressiveGeometry* geometry)
{
    ProgressiveGeometry* g = geometry;
    uint32_t x = frame->samplesPerLine, y = frame->lines;
    uint64_t part = 0;

    std::memset(g, 0, sizeof(*g));
    // The output holds grey rows or three interleaved components.
    if (frame->componentCount != 1 && frame->componentCount != 3)
        return FPX_FAIL(kJpegUnsupported);
    g->componentCount = frame->componentCount;
    g->hMax = g->vMax = 1;
    for (int32_t c = 0; c < g->componentCount; c++) {
        int32_t h = FactorH(frame->components[c].sampling), v = FactorV(frame->components[c].sampling);
        if (h > g->hMax)
            g->hMax = h;
        if (v > g->vMax)
            g->vMax = v;
    }
    g->blocksAcross = (x + 7) / 8;
    g->blocksDown = (y + 7) / 8;
    g->mcuX = (x + 8u * g->hMax - 1) / (8u * g->hMax);
    g->mcuY = (y + 8u * g->vMax - 1) / (8u * g->vMax);
    g->padW = 8u * g->hMax * g->mcuX;
    g->padH = 8u * g->vMax * g->mcuY;

    for (int32_t c = 0; c < g->componentCount; c++) {
        int32_t h = FactorH(frame->components[c].sampling), v = FactorV(frame->components[c].sampling);
        int32_t mode = ChooseReplication(h, v, g->hMax, g->vMax);
        if (mode < 0)
            return FPX_FAIL(kJpegMalformed);
        // A subsampled component has one column of blocks per MCU, which
        // doubling widens to the MCU: width 1 under Hmax = 2, and either 1 x 1
        // under 2 x 2 (mode 3) or as tall as the MCU (1 x V blocks, mode 1).
        if (mode != kPlaceCopy && !(h == 1 && g->hMax == 2 && (mode == kPlaceDoubleBoth || v == g->vMax)))
            return FPX_FAIL(kJpegMalformed);
        g->mode[c] = mode;
        g->blocksWide[c] = mode == kPlaceCopy ? g->hMax : 1;
        g->blocksHigh[c] = mode == kPlaceCopy ? g->vMax : (mode == kPlaceDoubleWidth ? v : 1);
        // Its own block grid (T.81 A.1.1): ceil(ceil(X H / Hmax) / 8) by
        // ceil(ceil(Y V / Vmax) / 8), never more than its MCUs hold.
        g->gridAcross[c] = ((x * h + g->hMax - 1) / g->hMax + 7) / 8;
        g->gridDown[c] = ((y * v + g->vMax - 1) / g->vMax + 7) / 8;
        if (g->gridAcross[c] > g->mcuX * g->blocksWide[c] || g->gridDown[c] > g->mcuY * g->blocksHigh[c])
            return FPX_FAIL(kJpegMalformed);
    }

    // Computed in 64 bits: 65535 x 65535 samples do not fit 32.
    part = static_cast<uint64_t>(g->padW) * g->padH;
    if (part * g->componentCount * sizeof(int16_t) > kMaxProgressiveStoreBytes)
        return FPX_FAIL(kJpegNoMemory);
    g->partValues = static_cast<uint32_t>(part);
    g->outputBytes = static_cast<uint32_t>(part * (g->componentCount == 1 ? 1 : 3));
    g->outputRow = ((g->componentCount == 1 ? x : 3 * x) + 3) & ~3u;
    return kJpegOk;
}

namespace {

// A block of at least bytes in *handle, locked at *bytesAt; the one held
// is replaced only when it is smaller.
bool GrowStore(HGLOBAL* handle, void** bytesAt, size_t* capacity, size_t bytes)
{
    if (*handle && *capacity >= bytes)
        return true;
    if (*handle) {
        GlobalUnlock(*handle);
        GlobalFree(*handle);
    }
    *bytesAt = nullptr;
    *capacity = 0;
    *handle = GlobalAlloc(GMEM_MOVEABLE, bytes);
    if (*handle)
        *bytesAt = GlobalLock(*handle);
    if (!*bytesAt) {
        if (*handle)
            GlobalFree(*handle);
        *handle = 0;
        return false;
    }
    *capacity = bytes;
    return true;
}

}  // namespace

int32_t UseProgressiveStores(JpegWorkspace* workspace, const ProgressiveGeometry* geometry,
                             ProgressiveStores* stores)
{
    const size_t coefficientBytes =
        static_cast<size_t>(geometry->partValues) * geometry->componentCount * sizeof(int16_t);
    const size_t sampleBytes = SampleRowBytes(geometry) * geometry->componentCount;
    void* coefficients = workspace->coefficients;
    void* samples = workspace->samples;

    std::memset(stores, 0, sizeof(*stores));
    // Every sample byte is placed before it is read: no zero fill there.
    if (!GrowStore(&workspace->coefficientHandle, &coefficients, &workspace->coefficientBytes, coefficientBytes) ||
        !GrowStore(&workspace->sampleHandle, &samples, &workspace->sampleBytes, sampleBytes)) {
        ReleaseJpegWorkspace(workspace);
        return FPX_FAIL(kJpegNoMemory);
    }
    workspace->coefficients = static_cast<int16_t*>(coefficients);
    workspace->samples = static_cast<uint8_t*>(samples);
    std::memset(workspace->coefficients, 0, coefficientBytes);
    stores->coefficients = workspace->coefficients;
    stores->samples = workspace->samples;
    return kJpegOk;
}

int32_t DecodeProgressiveScan(BitReader* reader, int16_t* store, const FrameHeader* frame,
                              const ProgressiveGeometry* geometry, const ScanHeader* scan, const JpegTables* tables,
                              uint32_t restartInterval)
{
    int32_t code = kJpegOk;
    ScanState state;
    int32_t components[4] = {};
    const int32_t count = scan->componentCount;
    const bool dcScan = scan->spectralStart == 0;

    std::memset(&state, 0, sizeof(state));
    state.reader = reader;
    state.spectralStart = scan->spectralStart;
    state.spectralEnd = scan->spectralEnd;
    state.high = scan->approximation >> 4;
    state.low = scan->approximation & 15;
    state.restartInterval = restartInterval;

    // Bands inside 0..63, DC alone, shifts that keep 16-bit coefficients.
    if (state.spectralStart > state.spectralEnd || state.spectralEnd > 63 || (dcScan && state.spectralEnd != 0))
        return FPX_FAIL(kJpegMalformed);
    if (state.high > kMaxSuccessiveBits || state.low > kMaxSuccessiveBits)
        return FPX_FAIL(kJpegMalformed);
    // An AC scan codes one component.
    if (!dcScan && count != 1)
        return FPX_FAIL(kJpegMalformed);
    for (int32_t k = 0; k < count; k++) {
        components[k] = FindFrameComponent(frame, scan->scanComponents[k].selector);
        if (components[k] < 0)
            return FPX_FAIL(kJpegMalformed);
    }

    // Tables: each DC component of a first DC scan, the AC table of an AC scan.
    for (int32_t k = 0; k < count; k++) {
        int32_t dcIndex = scan->scanComponents[k].tables >> 4;
        int32_t acIndex = scan->scanComponents[k].tables & 15;
        int32_t slot = 0;
        if (dcScan && state.high != 0)
            continue;
        if ((dcScan ? dcIndex : acIndex) > 3) {
            code = FPX_FAIL(kJpegMalformed);
            goto done;
        }
        slot = dcScan ? kDcSlot + dcIndex : kAcSlot + acIndex;
        state.tables[k] = static_cast<const HuffmanTable*>(tables->slots[slot]);
        if (!state.tables[k]) {
            code = FPX_FAIL(kJpegMalformed);
            goto done;
        }
    }

    if (dcScan)
        code = DecodeDcScan(&state, store, geometry, components, count);
    else
        code = DecodeAcScan(&state, store, geometry, components[0]);
    // A band run must end with the scan's blocks; the data must not run out.
    if (code == kJpegOk && (state.endOfBandRun != 0 || ReaderExhausted(reader)))
        code = FPX_FAIL(kJpegMalformed);

done:
    return code;
}

int32_t FinishProgressive(int16_t* store, uint8_t* samples, const ProgressiveGeometry* geometry,
                          const JpegTables* tables, uint8_t* out, uint32_t outSize, const FrameHeader* frame,
                          int32_t rgbMode)
{
    int32_t code = kJpegOk;

    if (geometry->outputBytes > outSize)
        return FPX_FAIL(kJpegNoMemory);
    code = DequantiseStore(store, tables, frame, geometry);
    if (code)
        return code;
    // One MCU row at a time: its blocks placed into the row planes, then
    // interleaved into the output (a single component is placed there directly).
    for (uint32_t my = 0; my < geometry->mcuY; my++) {
        uint8_t* rows = out + SampleRowBytes(geometry) * geometry->componentCount * my;
        if (geometry->componentCount == 1) {
            PlaceStoreRow(rows, store, geometry, my);
        } else {
            PlaceStoreRow(samples, store, geometry, my);
            if (rgbMode) {
                const size_t pixels = SampleRowBytes(geometry);
                YCbCrToRgb(samples, samples + pixels, samples + 2 * pixels, rows, pixels,
                           rgbMode == kOutputRgbComplement ? 0xFF : 0);
            } else {
                InterleaveRow(samples, rows, geometry);
            }
        }
    }
    CompactRows(out, frame, geometry);
    return kJpegOk;
}
