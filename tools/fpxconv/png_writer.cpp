// PNG encoding for fpxconv: rows filtered (png_filters.cpp) and deflated in
// chunks in parallel (libdeflate, each chunk joined to the next by
// deflate_join.cpp), chunk framing with CRCs, and the zlib header and
// checksum around the chunks.
#include "png_writer.h"

#include "deflate_join.h"
#include "png_filters.h"

#include <libdeflate.h>

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// Rows per deflate chunk: about 128 KiB of them; with at most 16 chunks in
// work at once the encoder holds about 8 MiB whatever the picture's size. By
// measurement (4096 x 3072, 15 cores): 0.10 s for 12.03 MB, where 256 KiB
// chunks on 8 threads took 0.14 s for 12.01 MB.
constexpr size_t kChunkInputBytes = size_t(128) << 10;
constexpr int kMaxThreads = 16;
constexpr const char* kOutOfMemory = "not enough memory to compress the picture";

// Most significant byte first, the order PNG uses for lengths and CRCs and zlib for its closing
// checksum.
void Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool WriteChunk(const ByteSink& out, const char* type, const uint8_t* data, size_t size, std::string* error)
{
    uint8_t head[8];
    Put32(head, (uint32_t)size);
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, (const Bytef*)type, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    uint8_t tail[4];
    Put32(tail, (uint32_t)crc);
    return out(head, 8, error) && (!size || out(data, size, error)) && out(tail, 4, error);
}

struct ChunkResult {
    bool ready = false, ok = false;
    bool outOfMemory = false;   // a buffer could not be had
    std::vector<uint8_t> bytes;   // raw deflate, ending on a byte boundary
    uint32_t adler = 1;
    size_t inputBytes = 0;
};

// One compressor per thread, made when first needed.
struct Compressor {
    int level;
    libdeflate_compressor* c = nullptr;
    explicit Compressor(int level) : level(level) {}
    ~Compressor()
    {
        if (c)
            libdeflate_free_compressor(c);
    }
    libdeflate_compressor* Get()
    {
        if (!c)
            c = libdeflate_alloc_compressor(level);
        return c;
    }
};

// Rows [y0, y1): fetched, filtered and deflated on their own as a complete
// stream; every chunk but the last is then made to continue into the next.
void CompressChunk(const PngRows& rows, int32_t width, int channels, Compressor* compressor, int32_t y0,
                   int32_t y1, bool last, ChunkResult* result)
{
    size_t rowBytes = (size_t)width * channels;
    size_t count = (size_t)(y1 - y0);
    std::vector<uint8_t> raw((count + 1) * rowBytes);
    if (y0 > 0)
        rows(y0 - 1, 1, raw.data());   // the row above, for the filters
    rows(y0, (int32_t)count, raw.data() + rowBytes);
    std::vector<uint8_t> filtered(count * (rowBytes + 1));
    std::vector<uint8_t> scratch(4 * rowBytes);
    for (size_t r = 0; r < count; ++r)
        FilterRow(raw.data() + (r + 1) * rowBytes, raw.data() + r * rowBytes, rowBytes, channels,
                  compressor->level > 0, filtered.data() + r * (rowBytes + 1), scratch.data());
    std::vector<uint8_t>().swap(raw);
    std::vector<uint8_t>().swap(scratch);

    libdeflate_compressor* c = compressor->Get();
    if (!c)
        throw std::bad_alloc();
    result->bytes.resize(libdeflate_deflate_compress_bound(c, filtered.size()));
    const size_t size =
        libdeflate_deflate_compress(c, filtered.data(), filtered.size(), result->bytes.data(), result->bytes.size());
    result->bytes.resize(size);
    bool ok = size > 0 && (last || MakeDeflateContinuable(&result->bytes));
    result->bytes.shrink_to_fit();
    result->adler = libdeflate_adler32(1, filtered.data(), filtered.size());
    result->inputBytes = filtered.size();
    result->ok = ok;
}

// The checksum of a then b, where b covers bBytes bytes.
uint32_t CombineAdler(uint32_t a, uint32_t b, size_t bBytes)
{
    return (uint32_t)adler32_combine(a, b, (z_off_t)bBytes);
}

} // namespace

bool DeflateRows(int32_t width, int32_t height, int channels, const PngRows& rows, int level, int threadCount,
                 const DeflatePiece& piece, const std::function<void(int32_t)>& progress, std::string* error)
{
    level = std::clamp(level, 0, 9);
    size_t rowBytes = (size_t)width * channels;
    int32_t rowsPerChunk = (int32_t)std::clamp<size_t>(kChunkInputBytes / (rowBytes + 1), 1, (size_t)height);
    int32_t chunks = (height + rowsPerChunk - 1) / rowsPerChunk;
    int threads = threadCount > 0 ? threadCount : (int)std::max(1u, std::thread::hardware_concurrency());
    threads = std::min({threads, chunks, kMaxThreads});
    // The zlib header: deflate with a 32 KiB window; FLEVEL from the level.
    uint8_t zhead[2] = {0x78, level == 0 || level == 1 ? (uint8_t)0x01 : level < 6 ? (uint8_t)0x5E
                                                       : level == 6 ? (uint8_t)0x9C : (uint8_t)0xDA};

    // Memory that runs out anywhere below (a chunk's buffers in a worker or
    // here, the table of results) ends the picture with a message; a thread
    // that cannot be started leaves its chunks to the threads there are, or
    // to this one alone.
    std::vector<ChunkResult> results;
    try {
        results.resize((size_t)chunks);
    } catch (const std::bad_alloc&) {
        *error = kOutOfMemory;
        return false;
    }
    std::mutex mutex;
    std::condition_variable changed;
    int32_t nextJob = 0, written = 0;
    bool abandon = false;
    int32_t window = 2;   // chunks held at most, bounding memory: two per thread
    auto job = [&](int32_t j, Compressor* compressor) {
        int32_t y0 = j * rowsPerChunk, y1 = std::min(height, y0 + rowsPerChunk);
        ChunkResult* result = &results[(size_t)j];
        try {
            CompressChunk(rows, width, channels, compressor, y0, y1, j == chunks - 1, result);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(result->bytes);
            result->ok = false;
            result->outOfMemory = true;
        }
    };
    auto worker = [&] {
        Compressor compressor(level);
        for (;;) {
            int32_t j;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return abandon || nextJob >= chunks || nextJob < written + window; });
                if (abandon || nextJob >= chunks)
                    return;
                j = nextJob++;
            }
            job(j, &compressor);
            {
                std::lock_guard<std::mutex> lock(mutex);
                results[(size_t)j].ready = true;
            }
            changed.notify_all();
        }
    };
    std::vector<std::thread> pool;
    if (threads > 1) {
        std::lock_guard<std::mutex> lock(mutex);   // the workers wait until the window is known
        try {
            pool.reserve((size_t)threads);
            for (int t = 0; t < threads; ++t)
                pool.emplace_back(worker);
        } catch (const std::exception&) {
            // std::system_error (no thread) or std::bad_alloc: go on with those started.
        }
        window = 2 * (int32_t)std::max<size_t>(1, pool.size());
    }
    const bool parallel = !pool.empty();

    bool ok = true;
    uint32_t adler = 1;
    try {
        Compressor serial(level);
        for (int32_t i = 0; i < chunks && ok; ++i) {
            if (parallel) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return results[(size_t)i].ready; });
            } else {
                job(i, &serial);
            }
            ChunkResult& r = results[(size_t)i];
            if (!r.ok) {
                *error = r.outOfMemory ? kOutOfMemory : "cannot compress the picture";
                ok = false;
                break;
            }
            adler = CombineAdler(adler, r.adler, r.inputBytes);
            std::vector<uint8_t> data;
            if (i == 0)
                data.assign(zhead, zhead + 2);
            data.insert(data.end(), r.bytes.begin(), r.bytes.end());
            std::vector<uint8_t>().swap(r.bytes);
            const bool lastChunk = i == chunks - 1;
            if (lastChunk) {
                uint8_t tail[4];
                Put32(tail, adler);
                data.insert(data.end(), tail, tail + 4);
            }
            ok = piece(data.data(), data.size(), error);
            {
                std::lock_guard<std::mutex> lock(mutex);
                written = i + 1;
            }
            changed.notify_all();
            if (ok && progress)
                progress(std::min(height, (i + 1) * rowsPerChunk));
        }
    } catch (const std::bad_alloc&) {
        *error = kOutOfMemory;
        ok = false;
    }
    {
        std::lock_guard<std::mutex> lock(mutex);
        abandon = true;
    }
    changed.notify_all();
    for (std::thread& t : pool)
        t.join();
    return ok;
}

int PngChannels(PngColour colour)
{
    switch (colour) {
    case PngColour::Grey: return 1;
    case PngColour::GreyAlpha: return 2;
    case PngColour::Rgb: return 3;
    case PngColour::Rgba: return 4;
    }
    return 4;
}

bool WriteAllBytes(int fd, const void* data, size_t size, std::string* error)
{
    const uint8_t* p = static_cast<const uint8_t*>(data);
    while (size > 0) {
        ssize_t n = write(fd, p, size);
        if (n < 0 && errno == EINTR)
            continue;
        // A write of zero bytes counts as failure too, otherwise the loop could spin forever; a
        // short write just advances and tries again.
        if (n <= 0) {
            *error = n < 0 ? std::strerror(errno) : "cannot write the file";
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool WritePng(const ByteSink& out, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error)
{
    if (width <= 0 || height <= 0) {
        *error = "the picture is empty";
        return false;
    }
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    Put32(ihdr, (uint32_t)width);
    Put32(ihdr + 4, (uint32_t)height);
    ihdr[8] = 8;
    ihdr[9] = (uint8_t)colour;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    if (!out(kSignature, 8, error) || !WriteChunk(out, "IHDR", ihdr, 13, error))
        return false;
    if (settings.widthMetres > 0 && settings.heightMetres > 0) {
        // Pixels per metre, rounded; a density PNG cannot hold is left out.
        const double x = std::round(width / settings.widthMetres), y = std::round(height / settings.heightMetres);
        if (x >= 1 && y >= 1 && x <= 2147483647.0 && y <= 2147483647.0) {
            uint8_t phys[9];
            Put32(phys, (uint32_t)x);
            Put32(phys + 4, (uint32_t)y);
            phys[8] = 1;
            if (!WriteChunk(out, "pHYs", phys, 9, error))
                return false;
        }
    }
    if (settings.chunks)
        for (const auto& chunk : *settings.chunks)
            if (chunk.first.size() == 4 &&
                !WriteChunk(out, chunk.first.c_str(), chunk.second.data(), chunk.second.size(), error))
                return false;
    // Each piece of the stream is one IDAT chunk.
    DeflatePiece idat = [&](const uint8_t* data, size_t size, std::string* why) {
        return WriteChunk(out, "IDAT", data, size, why);
    };
    return DeflateRows(width, height, PngChannels(colour), rows, settings.level, settings.threads, idat,
                       settings.progress, error) &&
           WriteChunk(out, "IEND", nullptr, 0, error);
}

bool WritePng(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error)
{
    ByteSink out = [fd](const uint8_t* data, size_t size, std::string* why) {
        return WriteAllBytes(fd, data, size, why);
    };
    return WritePng(out, width, height, colour, rows, settings, error);
}

// Packs count pixels 0xAARRGGBB (not premultiplied) into the PNG's layout.
void PackPixels(const uint32_t* in, size_t count, PngColour colour, uint8_t* out)
{
    // Shifts make the result independent of the machine's byte order: 0x80112233 becomes 11 22 33
    // 80 as Rgba. The layouts without alpha drop the top byte.
    switch (colour) {
    // Keeps the lowest byte, blue, which stands for the pixel only when its three colours are
    // equal.
    case PngColour::Grey:
        for (size_t i = 0; i < count; ++i)
            out[i] = (uint8_t)in[i];
        break;
    case PngColour::GreyAlpha:
        for (size_t i = 0; i < count; ++i) {
            out[2 * i] = (uint8_t)in[i];
            out[2 * i + 1] = (uint8_t)(in[i] >> 24);
        }
        break;
    case PngColour::Rgb:
        for (size_t i = 0; i < count; ++i) {
            out[3 * i] = (uint8_t)(in[i] >> 16);
            out[3 * i + 1] = (uint8_t)(in[i] >> 8);
            out[3 * i + 2] = (uint8_t)in[i];
        }
        break;
    case PngColour::Rgba:
        for (size_t i = 0; i < count; ++i) {
            out[4 * i] = (uint8_t)(in[i] >> 16);
            out[4 * i + 1] = (uint8_t)(in[i] >> 8);
            out[4 * i + 2] = (uint8_t)in[i];
            out[4 * i + 3] = (uint8_t)(in[i] >> 24);
        }
        break;
    }
}

PngColour PngColourFor(bool grey, bool alpha)
{
    if (grey)
        return alpha ? PngColour::GreyAlpha : PngColour::Grey;
    return alpha ? PngColour::Rgba : PngColour::Rgb;
}
