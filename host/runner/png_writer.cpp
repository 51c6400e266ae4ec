#include "host/runner/png_writer.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cpuid.h>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <immintrin.h>
#include <libdeflate.h>
#include <memory>
#include <mutex>
#include <png.h>
#include <sys/mman.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "host/common/shared_area.h"
#include "host/runner/strip_deflater.h"

namespace vantu::runner {

namespace {

struct PngOutput {
    FILE* file = nullptr;
    uint64_t budget = 0;
    uint64_t written = 0;
    bool overBudget = false;
    bool failed = false;
    std::string error;
};

void writeBytes(png_structp png, png_bytep data, size_t size)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (size > out->budget - out->written) {
        out->overBudget = true;
        png_error(png, "over budget");
    }
    if (std::fwrite(data, 1, size, out->file) != size) {
        out->failed = true;
        out->error = std::strerror(errno);
        png_error(png, "write failed");
    }
    out->written += size;
}

void flushBytes(png_structp) { }

void onError(png_structp png, png_const_charp message)
{
    auto* out = static_cast<PngOutput*>(png_get_io_ptr(png));
    if (out && out->error.empty())
        out->error = message;
    png_longjmp(png, 1);
}

void onWarning(png_structp, png_const_charp) { }

// A frame up to this size is taken as its filtered rows and compressed in
// strips, on helper threads when a run has them; a larger one streams
// through libpng a row at a time, so that the runner holds no copy of it.
constexpr size_t wholeFrameLimit = 16u << 20;

void putBigEndian(uint8_t* at, uint32_t value)
{
    at[0] = static_cast<uint8_t>(value >> 24);
    at[1] = static_cast<uint8_t>(value >> 16);
    at[2] = static_cast<uint8_t>(value >> 8);
    at[3] = static_cast<uint8_t>(value);
}

} // namespace

// A buffer kept from one frame to the next. It is never cleared: every
// byte that is read was written first. How a fresh one gets its pages:
enum class Pages {
    AsWritten, // a fault each, as they are first written
    Populated, // in one call (cheaper, for a buffer about to be written whole)
    Touched,   // a fault each, now: for a buffer made ahead on another thread
               // (a populate holds the address space's lock, which the runner's
               // own mappings, and a starting guest sharing them, would wait for)
};

class ReusedBuffer {
public:
    ~ReusedBuffer()
    {
        if (data_)
            munmap(data_, capacity_);
    }
    uint8_t* reserve(size_t size, Pages pages)
    {
        if (size <= capacity_)
            return data_;
        if (data_)
            munmap(data_, capacity_);
        size_t capacity = (size + 0xFFFF) & ~size_t{0xFFFF};
        void* p = mmap(nullptr, capacity, PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | (pages == Pages::Populated ? MAP_POPULATE : 0), -1, 0);
        data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        capacity_ = data_ ? capacity : 0;
        if (data_ && pages == Pages::Touched)
            for (size_t at = 0; at < capacity_; at += 4096)
                static_cast<volatile uint8_t*>(data_)[at] = 0;
        return data_;
    }

    uint8_t* data() const { return data_; }

private:
    uint8_t* data_ = nullptr;
    size_t capacity_ = 0;
};

// Helper threads that compress a frame's strips with the thread that
// took it, made once a run has warmed its encoder and has processors to
// spare. Until then, an encoder compresses its strips alone: the same
// file either way.
std::atomic<StripDeflater*> helpedStrips{nullptr};

// The whole file of a frame up to wholeFrameLimit, built in one buffer:
// signature and header, the one IDAT chunk compressed in place, and IEND.
// The frame is taken as its filtered rows, then compressed. Each writer
// keeps its encoder (compressor and buffers) while it lives, then hands
// it to the next.
class WholeFrameEncoder {
public:
    // Filters the frame into the rows; false when memory runs out.
    bool take(uint32_t width, uint32_t height, const uint8_t* pixels)
    {
        width_ = height_ = 0;
        uint8_t* rows = rows_.reserve(rowsSize(width, height) + filterSlack, Pages::Populated);
        if (!rows)
            return false;
        subFilter(width, height, pixels, rows);
        width_ = width;
        height_ = height;
        return true;
    }

    // The file's bytes of the frame taken, or an empty span when the
    // compressor cannot start or memory runs out.
    std::span<const uint8_t> compress()
    {
        if (width_ == 0)
            return {};
        StripDeflater* strips = helpedStrips.load(std::memory_order_acquire);
        if (!strips) {
            if (!alone_)
                alone_ = std::make_unique<StripDeflater>(0);
            strips = alone_.get();
        }
        size_t size = rowsSize(width_, height_);
        size_t bound = StripDeflater::bound(size);
        uint8_t* file = file_.reserve(headBytes + bound + tailBytes, Pages::AsWritten);
        if (!file)
            return {};
        size_t compressed = strips->compress(rows_.data(), size, file + headBytes, bound);
        if (compressed == 0)
            return {};
        static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
        std::memcpy(file, signature, sizeof signature);
        uint8_t* header = file + sizeof signature;
        putBigEndian(header, 13);
        std::memcpy(header + 4, "IHDR", 4);
        putBigEndian(header + 8, width_);
        putBigEndian(header + 12, height_);
        const uint8_t rest[5] = {8, PNG_COLOR_TYPE_RGB, PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE,
                                 PNG_INTERLACE_NONE};
        std::memcpy(header + 16, rest, sizeof rest);
        putBigEndian(header + 21, static_cast<uint32_t>(libdeflate_crc32(0, header + 4, 17)));
        uint8_t* data = header + 25;
        putBigEndian(data, static_cast<uint32_t>(compressed));
        std::memcpy(data + 4, "IDAT", 4);
        uint8_t* tail = file + headBytes + compressed;
        putBigEndian(tail, static_cast<uint32_t>(libdeflate_crc32(0, data + 4, 4 + compressed)));
        putBigEndian(tail + 4, 0);
        std::memcpy(tail + 8, "IEND", 4);
        putBigEndian(tail + 12, static_cast<uint32_t>(libdeflate_crc32(0, tail + 8, 4)));
        return {file, headBytes + compressed + tailBytes};
    }

    // Everything a first frame would wait for but its pixels: the
    // compressor, its tables and code, rows for a frame of the default
    // size (640x480) or smaller, and the place of its file.
    void warmUp()
    {
        constexpr uint32_t width = shared::defaultFramebufferWidth, height = shared::defaultFramebufferHeight;
        std::vector<uint8_t> pixels(size_t{width} * 4 * 8, 0x55);
        rows_.reserve(rowsSize(width, height) + filterSlack, Pages::Touched);
        if (!take(width, 8, pixels.data()) || compress().empty())
            return;
        file_.reserve(headBytes + StripDeflater::bound(rowsSize(width, height)) + tailBytes, Pages::AsWritten);
    }

    static size_t rowsSize(uint32_t width, uint32_t height) { return (size_t{width} * 3 + 1) * height; }
    static void subFilter(uint32_t width, uint32_t height, const uint8_t* pixels, uint8_t* out);

private:
    static constexpr size_t headBytes = 8 + 25 + 8; // signature, IHDR, IDAT's length and type
    static constexpr size_t tailBytes = 4 + 12;     // IDAT's CRC, IEND
    static constexpr size_t filterSlack = 16;       // the filter's last store may pass the rows' end

    std::unique_ptr<StripDeflater> alone_; // until a run's helpers are ready
    ReusedBuffer rows_;
    ReusedBuffer file_;
    uint32_t width_ = 0; // of the frame the rows hold; 0: none
    uint32_t height_ = 0;
};

namespace {

// The rest of a row from `in`, `left` the word of the pixel before it
// (0 at a row's start).
void subFilterRowFrom(const uint8_t* in, uint32_t count, uint8_t* out, uint32_t left)
{
    for (uint32_t x = 0; x < count; ++x, in += 4, out += 3) {
        uint32_t word;
        std::memcpy(&word, in, 4); // one load
        out[0] = static_cast<uint8_t>(((word >> 16) & 0xFF) - ((left >> 16) & 0xFF));
        out[1] = static_cast<uint8_t>(((word >> 8) & 0xFF) - ((left >> 8) & 0xFF));
        out[2] = static_cast<uint8_t>((word & 0xFF) - (left & 0xFF));
        left = word;
    }
}

// The image data of a PNG with the Sub filter on every row: per row the
// filter's byte, then each of R, G and B less the same channel of the
// pixel to its left. A pixel word is B, G, R, unused. Four pixels at a
// time: the bytewise differences, then one shuffle puts them in the
// file's order and drops the unused bytes (16 bytes stored, 12 kept: the
// buffer has room past its end). Each pixel is loaded once, so that one
// that changes while it is read gives a wrong colour, never a wrong row.
__attribute__((target("ssse3"))) void subFilterRowFast(const uint8_t* in, uint32_t width, uint8_t* out)
{
    const __m128i order = _mm_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
    __m128i before = _mm_setzero_si128();
    uint32_t x = 0;
    for (; x + 4 <= width; x += 4, in += 16, out += 12) {
        __m128i pixels = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        __m128i left = _mm_alignr_epi8(pixels, before, 12);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_shuffle_epi8(_mm_sub_epi8(pixels, left), order));
        before = pixels;
    }
    subFilterRowFrom(in, width - x, out,
                     x == 0 ? 0 : static_cast<uint32_t>(_mm_cvtsi128_si32(_mm_srli_si128(before, 12))));
}

} // namespace

void WholeFrameEncoder::subFilter(uint32_t width, uint32_t height, const uint8_t* pixels, uint8_t* out)
{
    // Asked of the processor here, when a frame is first filtered:
    // __builtin_cpu_supports would link in a constructor that asks a dozen
    // questions of it at every start (each a trap to the hypervisor in a VM).
    static const bool fast = [] {
        unsigned a, b, c, d;
        return __get_cpuid(1, &a, &b, &c, &d) && (c & bit_SSSE3) != 0;
    }();
    size_t rowBytes = size_t{width} * 3 + 1;
    for (uint32_t y = 0; y < height; ++y, out += rowBytes) {
        out[0] = PNG_FILTER_VALUE_SUB;
        const uint8_t* in = pixels + size_t{y} * width * 4;
        if (fast)
            subFilterRowFast(in, width, out + 1);
        else
            subFilterRowFrom(in, width, out + 1, 0);
    }
}

namespace {

// Encoders ready to be taken: a writer takes one the first time it takes
// a frame, and gives it back when it ends. One may be warmed ahead of the first frame (its
// compressor's tables, its code and its rows touched while the guest
// starts), and a thread that comes while it warms waits for it: the rest
// of the warming is shorter than doing it all again.
class EncoderPool {
public:
    void warmOne()
    {
        std::lock_guard lock(mutex_);
        if (warming_.joinable() || !idle_.empty())
            return;
        warmingNow_ = true;
        warming_ = std::thread([this] {
            auto encoder = std::make_unique<WholeFrameEncoder>();
            encoder->warmUp();
            {
                std::lock_guard lock(mutex_);
                idle_.push_back(std::move(encoder));
                warmingNow_ = false;
                ready_.notify_all();
            }
            // Then the strips' helpers, which a first frame does not wait
            // for. Never destroyed: their threads end with the process.
            unsigned helpers = std::min(maxStripHelpers, StripDeflater::processorsToRunOn() - 1);
            if (helpers > 0 && !helpedStrips.load())
                helpedStrips.store(new StripDeflater(helpers), std::memory_order_release);
        });
    }

    std::unique_ptr<WholeFrameEncoder> take()
    {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !idle_.empty() || !warmingNow_; });
        if (idle_.empty())
            return std::make_unique<WholeFrameEncoder>();
        auto encoder = std::move(idle_.back());
        idle_.pop_back();
        return encoder;
    }

    void give(std::unique_ptr<WholeFrameEncoder> encoder)
    {
        std::lock_guard lock(mutex_);
        idle_.push_back(std::move(encoder));
    }

private:
    // The most helpers a frame's strips use: past eight strips, waking the
    // threads costs about what another strip saves.
    static constexpr unsigned maxStripHelpers = 7;

    std::mutex mutex_;
    std::condition_variable ready_;
    std::vector<std::unique_ptr<WholeFrameEncoder>> idle_;
    bool warmingNow_ = false;
    std::thread warming_;
};

// Never destroyed: the thread warming it goes on to make the helpers, and
// a run that ends meanwhile should not wait for that at its exit.
EncoderPool& encoders = *new EncoderPool;

bool takenWhole(uint32_t width, uint32_t height) { return size_t{width} * height * 4 <= wholeFrameLimit; }

} // namespace

PngFrameWriter::PngFrameWriter() = default;

PngFrameWriter::~PngFrameWriter()
{
    if (encoder_)
        encoders.give(std::move(encoder_));
}

bool PngFrameWriter::take(uint32_t width, uint32_t height, std::span<const uint8_t> pixels, std::string& error)
{
    width_ = height_ = 0;
    if (width == 0 || height == 0 || pixels.size() < size_t{width} * height * 4) {
        error = "empty framebuffer";
        return false;
    }
    if (takenWhole(width, height)) {
        if (!encoder_)
            encoder_ = encoders.take();
        if (!encoder_->take(width, height, pixels.data())) {
            error = "no memory for the frame";
            return false;
        }
    } else {
        pixels_.assign(pixels.begin(), pixels.begin() + static_cast<ptrdiff_t>(size_t{width} * height * 4));
    }
    width_ = width;
    height_ = height;
    return true;
}

std::span<const uint8_t> PngFrameWriter::encode()
{
    if (width_ == 0 || !takenWhole(width_, height_))
        return {};
    return encoder_->compress();
}

std::span<const uint8_t> encodeWholeFramePng(uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    thread_local PngFrameWriter writer;
    std::string error;
    if (!takenWhole(width, height) || !writer.take(width, height, pixels, error))
        return {};
    return writer.encode();
}

void warmUpFrameEncoder() { encoders.warmOne(); }

bool frameHelpersReady() { return helpedStrips.load() != nullptr; }

std::vector<uint8_t> subFilteredRows(uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    size_t size = (size_t{width} * 3 + 1) * height;
    std::vector<uint8_t> rows(size + 16);
    WholeFrameEncoder::subFilter(width, height, pixels.data(), rows.data());
    rows.resize(size);
    return rows;
}

namespace {

// Writes the bytes to a new file at path, at most budget of them.
PngWritten writeFile(const std::string& path, std::span<const uint8_t> bytes, uint64_t budget, uint64_t& written,
                     std::string& error)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) {
        error = std::strerror(errno);
        return PngWritten::Failed;
    }
    PngWritten result = PngWritten::Yes;
    if (bytes.size() > budget) {
        error = "over budget";
        result = PngWritten::OverBudget;
    }
    for (size_t done = 0; result == PngWritten::Yes && done < bytes.size();) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            error = n < 0 ? std::strerror(errno) : "nothing written";
            result = PngWritten::Failed;
            break;
        }
        done += static_cast<size_t>(n);
        written = done;
    }
    if (close(fd) != 0 && result == PngWritten::Yes) {
        error = std::strerror(errno);
        result = PngWritten::Failed;
    }
    return result;
}

void writeRowByRow(png_structp png, png_infop info, uint32_t width, uint32_t height, std::span<const uint8_t> pixels)
{
    // The rows are read where they lie: B, G, R and an unused byte that
    // the encoder drops.
    png_set_bgr(png);
    png_set_filler(png, 0, PNG_FILLER_AFTER);
    for (uint32_t y = 0; y < height; ++y)
        png_write_row(png, const_cast<png_bytep>(pixels.data() + static_cast<size_t>(y) * width * 4));
    png_write_end(png, info);
}

} // namespace

PngWritten writeFramePng(const std::string& path, uint32_t width, uint32_t height, std::span<const uint8_t> pixels,
                         uint64_t budget, uint64_t& written, std::string& error)
{
    written = 0;
    PngFrameWriter writer;
    if (!writer.take(width, height, pixels, error))
        return PngWritten::Failed;
    return writer.write(path, budget, written, error);
}

PngWritten PngFrameWriter::write(const std::string& path, uint64_t budget, uint64_t& written, std::string& error)
{
    written = 0;
    if (width_ == 0) {
        error = "no frame taken";
        return PngWritten::Failed;
    }
    uint32_t width = width_, height = height_;
    if (takenWhole(width, height)) {
        std::span<const uint8_t> file = encode();
        if (file.empty()) {
            error = "cannot compress the frame";
            return PngWritten::Failed;
        }
        return writeFile(path, file, budget, written, error);
    }
    PngOutput out;
    out.budget = budget;
    out.file = std::fopen(path.c_str(), "wb");
    if (!out.file) {
        error = std::strerror(errno);
        return PngWritten::Failed;
    }
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, onError, onWarning);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (!png || !info) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(out.file);
        error = "cannot start the PNG encoder";
        return PngWritten::Failed;
    }
    volatile bool ok = false; // survives the encoder's longjmp
    if (setjmp(png_jmpbuf(png)) == 0) {
        png_set_write_fn(png, &out, writeBytes, flushBytes);
        // The encoder's cost is nearly all in choosing filters and deep
        // compression: one fixed filter and a fast level keep a frame's
        // pixels exact at a fraction of the time.
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
        png_set_compression_level(png, 1);
        png_set_IHDR(png, info, width, height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_BASE,
                     PNG_FILTER_TYPE_BASE);
        png_write_info(png, info);
        writeRowByRow(png, info, width, height, pixels_);
        ok = true;
    }
    png_destroy_write_struct(&png, &info);
    if (std::fclose(out.file) != 0 && ok) {
        ok = false;
        out.failed = true;
        out.error = std::strerror(errno);
    }
    written = out.written;
    if (ok)
        return PngWritten::Yes;
    error = out.error.empty() ? "the PNG encoder failed" : out.error;
    return out.overBudget ? PngWritten::OverBudget : PngWritten::Failed;
}

} // namespace vantu::runner
