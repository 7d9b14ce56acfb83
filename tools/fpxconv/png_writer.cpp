// PNG encoding for fpxconv: rows filtered (png_filters.cpp) and deflated in
// chunks in parallel, chunk framing with CRCs, and the zlib header and
// checksum around the chunks.
#include "png_writer.h"

#include "png_filters.h"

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

void Put32(uint8_t* p, uint32_t v)
{
    p[0] = (uint8_t)(v >> 24);
    p[1] = (uint8_t)(v >> 16);
    p[2] = (uint8_t)(v >> 8);
    p[3] = (uint8_t)v;
}

bool WriteChunk(int fd, const char* type, const uint8_t* data, size_t size, const uint8_t* extra, size_t extraSize,
                std::string* error)
{
    uint8_t head[8];
    Put32(head, (uint32_t)(size + extraSize));
    std::memcpy(head + 4, type, 4);
    uLong crc = crc32(0, (const Bytef*)type, 4);
    if (size)
        crc = crc32_z(crc, data, size);
    if (extraSize)
        crc = crc32_z(crc, extra, extraSize);
    uint8_t tail[4];
    Put32(tail, (uint32_t)crc);
    return WriteAllBytes(fd, head, 8, error) && (!size || WriteAllBytes(fd, data, size, error)) &&
           (!extraSize || WriteAllBytes(fd, extra, extraSize, error)) && WriteAllBytes(fd, tail, 4, error);
}

struct ChunkResult {
    bool ready = false, ok = false;
    bool outOfMemory = false;   // a buffer could not be had
    std::vector<uint8_t> bytes;   // raw deflate, ending on a byte boundary
    uLong adler = 1;
    size_t inputBytes = 0;
};

// Rows [y0, y1): fetched, filtered and deflated on their own.
void CompressChunk(const PngRows& rows, int32_t width, int channels, int level, int32_t y0, int32_t y1, bool last,
                   ChunkResult* result)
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
        FilterRow(raw.data() + (r + 1) * rowBytes, raw.data() + r * rowBytes, rowBytes, channels, level > 0,
                  filtered.data() + r * (rowBytes + 1), scratch.data());
    raw.clear();
    raw.shrink_to_fit();

    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, -15, 8, level > 0 ? Z_FILTERED : Z_DEFAULT_STRATEGY) != Z_OK)
        return;
    result->bytes.resize(deflateBound(&z, filtered.size()) + 16);
    z.next_in = filtered.data();
    z.avail_in = (uInt)filtered.size();
    z.next_out = result->bytes.data();
    z.avail_out = (uInt)result->bytes.size();
    int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    bool ok = last ? rc == Z_STREAM_END : (rc == Z_OK && z.avail_in == 0);
    result->bytes.resize(z.total_out);
    result->bytes.shrink_to_fit();
    deflateEnd(&z);
    result->adler = adler32_z(1, filtered.data(), filtered.size());
    result->inputBytes = filtered.size();
    result->ok = ok;
}

} // namespace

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
        if (n <= 0) {
            *error = n < 0 ? std::strerror(errno) : "cannot write the file";
            return false;
        }
        p += n;
        size -= (size_t)n;
    }
    return true;
}

bool WritePng(int fd, int32_t width, int32_t height, PngColour colour, const PngRows& rows,
              const PngSettings& settings, std::string* error)
{
    if (width <= 0 || height <= 0) {
        *error = "the picture is empty";
        return false;
    }
    int level = std::clamp(settings.level, 0, 9);
    int channels = PngChannels(colour);
    size_t rowBytes = (size_t)width * channels;
    int32_t rowsPerChunk = (int32_t)std::clamp<size_t>(kChunkInputBytes / (rowBytes + 1), 1, (size_t)height);
    int32_t chunks = (height + rowsPerChunk - 1) / rowsPerChunk;
    int threads = settings.threads > 0 ? settings.threads : (int)std::max(1u, std::thread::hardware_concurrency());
    threads = std::min({threads, chunks, kMaxThreads});

    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    uint8_t ihdr[13];
    Put32(ihdr, (uint32_t)width);
    Put32(ihdr + 4, (uint32_t)height);
    ihdr[8] = 8;
    ihdr[9] = (uint8_t)colour;
    ihdr[10] = ihdr[11] = ihdr[12] = 0;
    if (!WriteAllBytes(fd, kSignature, 8, error) || !WriteChunk(fd, "IHDR", ihdr, 13, nullptr, 0, error))
        return false;
    if (settings.widthMetres > 0 && settings.heightMetres > 0) {
        // Pixels per metre, rounded; a density PNG cannot hold is left out.
        const double x = std::round(width / settings.widthMetres), y = std::round(height / settings.heightMetres);
        if (x >= 1 && y >= 1 && x <= 2147483647.0 && y <= 2147483647.0) {
            uint8_t phys[9];
            Put32(phys, (uint32_t)x);
            Put32(phys + 4, (uint32_t)y);
            phys[8] = 1;
            if (!WriteChunk(fd, "pHYs", phys, 9, nullptr, 0, error))
                return false;
        }
    }
    if (settings.chunks)
        for (const auto& chunk : *settings.chunks)
            if (chunk.first.size() == 4 &&
                !WriteChunk(fd, chunk.first.c_str(), chunk.second.data(), chunk.second.size(), nullptr, 0, error))
                return false;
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
    auto job = [&](int32_t j) {
        int32_t y0 = j * rowsPerChunk, y1 = std::min(height, y0 + rowsPerChunk);
        ChunkResult* result = &results[(size_t)j];
        try {
            CompressChunk(rows, width, channels, level, y0, y1, j == chunks - 1, result);
        } catch (const std::bad_alloc&) {
            std::vector<uint8_t>().swap(result->bytes);
            result->ok = false;
            result->outOfMemory = true;
        }
    };
    auto worker = [&] {
        for (;;) {
            int32_t j;
            {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return abandon || nextJob >= chunks || nextJob < written + window; });
                if (abandon || nextJob >= chunks)
                    return;
                j = nextJob++;
            }
            job(j);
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
    uLong adler = 1;
    try {
        for (int32_t i = 0; i < chunks && ok; ++i) {
            if (parallel) {
                std::unique_lock<std::mutex> lock(mutex);
                changed.wait(lock, [&] { return results[(size_t)i].ready; });
            } else {
                job(i);
            }
            ChunkResult& r = results[(size_t)i];
            if (!r.ok) {
                *error = r.outOfMemory ? kOutOfMemory : "cannot compress the picture";
                ok = false;
                break;
            }
            adler = adler32_combine(adler, r.adler, (z_off_t)r.inputBytes);
            std::vector<uint8_t> data;
            if (i == 0)
                data.assign(zhead, zhead + 2);
            data.insert(data.end(), r.bytes.begin(), r.bytes.end());
            std::vector<uint8_t>().swap(r.bytes);
            uint8_t tail[4];
            Put32(tail, (uint32_t)adler);
            bool lastChunk = i == chunks - 1;
            ok = WriteChunk(fd, "IDAT", data.data(), data.size(), lastChunk ? tail : nullptr, lastChunk ? 4 : 0,
                            error);
            {
                std::lock_guard<std::mutex> lock(mutex);
                written = i + 1;
            }
            changed.notify_all();
            if (ok && settings.progress)
                settings.progress(std::min(height, (i + 1) * rowsPerChunk));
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
    return ok && WriteChunk(fd, "IEND", nullptr, 0, nullptr, 0, error);
}

// Packs count pixels 0xAARRGGBB (not premultiplied) into the PNG's layout.
void PackPixels(const uint32_t* in, size_t count, PngColour colour, uint8_t* out)
{
    switch (colour) {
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
