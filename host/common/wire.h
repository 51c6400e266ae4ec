// The field codec under the host protocol. A message is a struct whose
// fields(f) names its fields once, in wire order, each variable-sized one
// with its limit (f(text, Max{4096})); the encoder, the decoder and the
// size bound are three visitors over that one list. Every field has a
// fixed width on the wire, little-endian, so the i386 and the x86-64 guest
// speak the same bytes:
//
//   uint32_t, int32_t, enums, bool   4 bytes (bool: 0 or 1)
//   uint64_t, int64_t, double        8 bytes
//   std::string, std::u16string      u32 length (bytes / code units), then the text
//   Bytes                            u32 length, then the bytes (decoded as a view into the payload)
//   std::vector<T>                   u32 count, then each element
//   std::array<T, N>                 N elements
//   a struct with fields()           its fields
//   any other trivially copyable T   its sizeof(T) bytes as they lie in memory (fixed-layout records)
//
// The decoder trusts nothing: every length and count is checked against
// the field's limit and the bytes left before anything is allocated, enums
// against their known values (known(E) found by lookup), bools against 0/1;
// a message with bytes left over is refused, and a struct's check() (when
// it has one) states what its fields must agree on. A failure is a message
// naming the place, never an exception or a crash.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

namespace vantu::wire {

using Bytes = std::span<const uint8_t>;

// The largest length or count a variable-sized field may have.
struct Max {
    uint64_t value;
};

namespace detail {

struct FieldProbe {
    template <class T> void operator()(T&) { }
    template <class T> void operator()(T&, Max) { }
};

template <class T> constexpr bool isVector = false;
template <class T> constexpr bool isVector<std::vector<T>> = true;
template <class T> constexpr bool isArray = false;
template <class T, size_t N> constexpr bool isArray<std::array<T, N>> = true;

} // namespace detail

template <class T>
concept HasFields = requires(T& t, detail::FieldProbe& probe)
{
    t.fields(probe);
};
template <class T>
concept Scalar = std::is_integral_v<T> || std::is_enum_v<T> || std::is_floating_point_v<T>;
template <class T>
concept Sized = std::is_same_v<T, std::string> || std::is_same_v<T, std::u16string> || std::is_same_v<T, Bytes> ||
    detail::isVector<T>;
template <class T>
concept RawRecord = std::is_trivially_copyable_v<T> && std::is_class_v<T> && !HasFields<T> && !Sized<T> &&
                    !detail::isArray<T>;

// An encoded message: room for the framing's header, then its bytes, with
// large byte fields left where they lie (spliced in at their offset when
// sent), so a frame is not copied and a small message is one write.
struct Encoded {
    static constexpr size_t headerSize = 8;
    struct Splice {
        size_t at; // offset in `bytes` before which the data goes
        Bytes data;
    };
    std::vector<uint8_t> bytes = std::vector<uint8_t>(headerSize);
    std::vector<Splice> splices;
    // The payload's size, without the header.
    uint64_t size() const
    {
        uint64_t n = bytes.size() - headerSize;
        for (const Splice& s : splices)
            n += s.data.size();
        return n;
    }
    // Writes the framing's header (kind, then payload size) into its room;
    // false for a payload too large to frame.
    bool frame(uint32_t kind)
    {
        uint64_t total = size();
        if (total > UINT32_MAX)
            return false;
        uint32_t header[2] = {kind, static_cast<uint32_t>(total)};
        std::memcpy(bytes.data(), header, sizeof header);
        return true;
    }
};

class Encoder {
public:
    Encoder() = default;
    // Encodes into `room`: its bytes are dropped, its capacity kept, so a
    // sender that hands each sent message's bytes back allocates once.
    explicit Encoder(std::vector<uint8_t> room) : out_{std::move(room), {}}
    {
        // Most messages fit in the first room made; a larger one grows it.
        out_.bytes.resize(std::clamp(out_.bytes.capacity(), Encoded::headerSize, firstRoom));
    }
    template <class T> void operator()(const T& v, Max = {0}) { put(v); }
    Encoded take()
    {
        out_.bytes.resize(used_);
        return std::move(out_);
    }

private:
    static constexpr size_t spliceFrom = 4096;
    static constexpr size_t firstRoom = 256;

    // The bytes are written at used_ into room made ahead (doubling), so a
    // field of a fixed width is one store rather than a vector insert.
    void raw(const void* data, size_t size)
    {
        if (size == 0)
            return;
        if (out_.bytes.size() - used_ < size)
            out_.bytes.resize(std::max(out_.bytes.size() * 2, used_ + size));
        std::memcpy(out_.bytes.data() + used_, data, size);
        used_ += size;
    }
    void length(size_t n)
    {
        uint32_t v = static_cast<uint32_t>(n);
        raw(&v, 4);
    }
    template <class T> void put(const T& v)
    {
        if constexpr (std::is_same_v<T, bool>) {
            uint32_t u = v ? 1 : 0;
            raw(&u, 4);
        } else if constexpr (std::is_enum_v<T>) {
            auto u = static_cast<uint32_t>(v);
            raw(&u, 4);
        } else if constexpr (Scalar<T>) {
            static_assert(sizeof(T) == 4 || sizeof(T) == 8, "fixed-width scalars only");
            raw(&v, sizeof v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            length(v.size());
            raw(v.data(), v.size());
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            length(v.size());
            raw(v.data(), v.size() * 2);
        } else if constexpr (std::is_same_v<T, Bytes>) {
            length(v.size());
            if (v.size() >= spliceFrom)
                out_.splices.push_back({used_, v});
            else
                raw(v.data(), v.size());
        } else if constexpr (detail::isVector<T>) {
            length(v.size());
            for (const auto& e : v)
                put(e);
        } else if constexpr (detail::isArray<T>) {
            for (const auto& e : v)
                put(e);
        } else if constexpr (HasFields<T>) {
            // fields() is one list for all three visitors; encoding only reads.
            const_cast<T&>(v).fields(*this);
        } else {
            static_assert(RawRecord<T>, "a field type the codec does not know");
            raw(&v, sizeof v);
        }
    }

    Encoded out_;
    size_t used_ = Encoded::headerSize;
};

class Decoder {
public:
    explicit Decoder(Bytes payload) : data_(payload) { }

    template <class T> void operator()(T& v) { get(v, Max{0}); }
    template <class T> void operator()(T& v, Max max) { get(v, max); }

    bool failed() const { return !error_.empty(); }
    const std::string& error() const { return error_; }
    bool atEnd() const { return offset_ == data_.size(); }
    size_t offset() const { return offset_; }
    void fail(const std::string& what)
    {
        if (error_.empty())
            error_ = what + " at byte " + std::to_string(offset_);
    }

private:
    bool take(void* out, size_t n)
    {
        if (failed() || n > data_.size() - offset_) {
            fail("it ends early");
            std::memset(out, 0, n);
            return false;
        }
        std::memcpy(out, data_.data() + offset_, n);
        offset_ += n;
        return true;
    }
    // A length or count, checked against the limit and against the bytes
    // that are left (each unit takes at least `unitSize` of them).
    bool length(uint64_t& n, Max max, size_t unitSize, const char* what)
    {
        uint32_t v = 0;
        if (!take(&v, 4))
            return false;
        n = v;
        if (n > max.value) {
            fail(std::string("a ") + what + " of " + std::to_string(n) + " above the limit of " +
                 std::to_string(max.value));
            return false;
        }
        if (unitSize != 0 && n > (data_.size() - offset_) / unitSize) {
            fail(std::string("a ") + what + " of " + std::to_string(n) + " longer than the message");
            return false;
        }
        return true;
    }

    template <class T> void get(T& v, Max max)
    {
        if (failed())
            return;
        if constexpr (std::is_same_v<T, bool>) {
            uint32_t u = 0;
            if (take(&u, 4) && u > 1)
                fail("a flag that is neither 0 nor 1");
            v = u == 1;
        } else if constexpr (std::is_enum_v<T>) {
            uint32_t u = 0;
            take(&u, 4);
            v = static_cast<T>(u);
            if (!failed() && !known(v))
                fail("an unknown value " + std::to_string(u));
        } else if constexpr (Scalar<T>) {
            take(&v, sizeof v);
        } else if constexpr (std::is_same_v<T, std::string>) {
            uint64_t n = 0;
            if (length(n, max, 1, "text")) {
                v.assign(reinterpret_cast<const char*>(data_.data() + offset_), n);
                offset_ += n;
            }
        } else if constexpr (std::is_same_v<T, std::u16string>) {
            uint64_t n = 0;
            if (length(n, max, 2, "UTF-16 text")) {
                v.resize(n);
                std::memcpy(v.data(), data_.data() + offset_, n * 2);
                offset_ += n * 2;
            }
        } else if constexpr (std::is_same_v<T, Bytes>) {
            uint64_t n = 0;
            if (length(n, max, 1, "byte field")) {
                v = data_.subspan(offset_, n);
                offset_ += n;
            }
        } else if constexpr (detail::isVector<T>) {
            uint64_t n = 0;
            if (!length(n, max, 1, "count"))
                return;
            v.clear();
            for (uint64_t i = 0; i < n && !failed(); ++i) {
                v.emplace_back();
                get(v.back(), Max{0});
            }
        } else if constexpr (detail::isArray<T>) {
            for (auto& e : v)
                get(e, Max{0});
        } else if constexpr (HasFields<T>) {
            v.fields(*this);
            if constexpr (requires { v.check(); })
                if (!failed())
                    if (const char* why = v.check())
                        fail(why);
        } else {
            static_assert(RawRecord<T>, "a field type the codec does not know");
            take(&v, sizeof v);
        }
    }

    Bytes data_;
    size_t offset_ = 0;
    std::string error_;
};

// The largest encoding a message type can have within its limits, so that
// a receiver can refuse a message header before it allocates anything.
class SizeBound {
public:
    template <class T> void operator()(T&, Max max = {0}) { add(bound<T>(max)); }
    uint64_t total() const { return total_; }

    template <class T> static uint64_t bound(Max max)
    {
        if constexpr (Scalar<T>)
            return sizeof(T) <= 4 ? 4 : 8;
        else if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, Bytes>)
            return saturatingAdd(4, max.value);
        else if constexpr (std::is_same_v<T, std::u16string>)
            return saturatingAdd(4, saturatingMul(max.value, 2));
        else if constexpr (detail::isVector<T>)
            return saturatingAdd(4, saturatingMul(max.value, bound<typename T::value_type>(Max{0})));
        else if constexpr (detail::isArray<T>)
            return saturatingMul(std::tuple_size_v<T>, bound<typename T::value_type>(Max{0}));
        else if constexpr (HasFields<T>) {
            T probe{};
            SizeBound inner;
            probe.fields(inner);
            return inner.total();
        } else
            return sizeof(T);
    }

private:
    static uint64_t saturatingAdd(uint64_t a, uint64_t b) { return a + b < a ? UINT64_MAX : a + b; }
    static uint64_t saturatingMul(uint64_t a, uint64_t b) { return b != 0 && a > UINT64_MAX / b ? UINT64_MAX : a * b; }
    void add(uint64_t n) { total_ = saturatingAdd(total_, n); }
    uint64_t total_ = 0;
};

template <class M> Encoded encode(const M& message, std::vector<uint8_t> room = {})
{
    Encoder e(std::move(room));
    e(message);
    return e.take();
}

// The payload in one piece, as it goes on the wire (for tests and fuzzing).
inline std::vector<uint8_t> payloadBytes(const Encoded& encoded)
{
    std::vector<uint8_t> out(encoded.bytes.begin() + Encoded::headerSize, encoded.bytes.end());
    for (auto it = encoded.splices.rbegin(); it != encoded.splices.rend(); ++it)
        out.insert(out.begin() + static_cast<std::ptrdiff_t>(it->at - Encoded::headerSize), it->data.begin(),
                   it->data.end());
    return out;
}

// Decodes a whole payload into `out`; false with `error` on any defect.
template <class M> bool decode(Bytes payload, M& out, std::string& error)
{
    Decoder d(payload);
    d(out);
    if (!d.failed() && !d.atEnd())
        d.fail("bytes left over after the last field");
    if (d.failed()) {
        error = d.error();
        return false;
    }
    return true;
}

} // namespace vantu::wire
