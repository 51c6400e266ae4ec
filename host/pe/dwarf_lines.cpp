#include "host/pe/dwarf_lines.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vantu::pe {

namespace {

// A cursor over one bounded span: every read past its end fails, and a
// failed cursor stays failed.
class Reader {
public:
    Reader(std::span<const uint8_t> bytes) : bytes_(bytes) { }
    bool ok() const { return ok_; }
    bool atEnd() const { return at_ >= bytes_.size(); }
    size_t offset() const { return at_; }
    size_t left() const { return ok_ ? bytes_.size() - at_ : 0; }

    uint64_t fixed(unsigned size)
    {
        if (!ok_ || size > 8 || left() < size)
            return fail();
        uint64_t v = 0;
        for (unsigned i = 0; i < size; ++i)
            v |= static_cast<uint64_t>(bytes_[at_ + i]) << (8 * i);
        at_ += size;
        return v;
    }
    uint64_t uleb()
    {
        uint64_t v = 0;
        for (unsigned shift = 0; ok_; shift += 7) {
            if (atEnd() || shift > 63)
                return fail();
            uint8_t b = bytes_[at_++];
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80))
                return v;
        }
        return 0;
    }
    int64_t sleb()
    {
        uint64_t v = 0;
        unsigned shift = 0;
        for (; ok_; shift += 7) {
            if (atEnd() || shift > 63)
                return static_cast<int64_t>(fail());
            uint8_t b = bytes_[at_++];
            v |= static_cast<uint64_t>(b & 0x7f) << shift;
            if (!(b & 0x80)) {
                if (shift + 7 < 64 && (b & 0x40))
                    v |= ~uint64_t{0} << (shift + 7);
                return static_cast<int64_t>(v);
            }
        }
        return 0;
    }
    std::string_view text()
    {
        if (!ok_)
            return {};
        const uint8_t* begin = bytes_.data() + at_;
        const void* nul = std::memchr(begin, 0, left());
        if (!nul) {
            fail();
            return {};
        }
        size_t size = static_cast<const uint8_t*>(nul) - begin;
        at_ += size + 1;
        return {reinterpret_cast<const char*>(begin), size};
    }
    void skip(uint64_t size)
    {
        if (size > left())
            fail();
        else
            at_ += size;
    }
    Reader sub(uint64_t size)
    {
        if (!ok_ || size > left()) {
            fail();
            return Reader({});
        }
        Reader r(bytes_.subspan(at_, size));
        at_ += size;
        return r;
    }

private:
    uint64_t fail()
    {
        ok_ = false;
        return 0;
    }
    std::span<const uint8_t> bytes_;
    size_t at_ = 0;
    bool ok_ = true;
};

std::span<const uint8_t> sectionBytes(std::span<const uint8_t> file, const Image& image, std::string_view name)
{
    for (const Section& s : image.sections) {
        if (s.name != name)
            continue;
        uint64_t size = s.mappedSize();
        if (s.rawOffset > file.size() || size > file.size() - s.rawOffset)
            return {};
        return file.subspan(s.rawOffset, static_cast<size_t>(size));
    }
    return {};
}

// A name without its folders ("debugged.c"), bounded.
std::string baseName(std::string_view path)
{
    size_t slash = path.find_last_of("/\\");
    if (slash != std::string_view::npos)
        path.remove_prefix(slash + 1);
    return std::string(path.substr(0, maxNameLength));
}

constexpr uint64_t formString = 0x08, formLineStrp = 0x1f, formStrp = 0x0e, formUdata = 0x0f, formData1 = 0x0b,
                   formData2 = 0x05, formData4 = 0x06, formData8 = 0x07, formData16 = 0x1e, formBlock = 0x09;
constexpr uint64_t contentPath = 1;

struct Context {
    std::span<const uint8_t> lineStrings; // .debug_line_str
    std::span<const uint8_t> strings;     // .debug_str
    const Image& image;
    LineTableRecord& table;
    size_t nameBytes = 0;
};

std::string_view stringAt(std::span<const uint8_t> section, uint64_t offset)
{
    if (offset >= section.size())
        return {};
    Reader r(section.subspan(static_cast<size_t>(offset)));
    std::string_view s = r.text();
    return r.ok() ? s : std::string_view();
}

// Adds a file name; its index in the table, or nullopt past the caps.
std::optional<uint32_t> addFile(Context& c, std::string_view path)
{
    std::string name = baseName(path);
    if (c.table.files.size() >= maxLineFiles || c.nameBytes + name.size() > maxLineFileBytes)
        return std::nullopt;
    c.nameBytes += name.size();
    c.table.files.push_back(std::move(name));
    return static_cast<uint32_t>(c.table.files.size() - 1);
}

// DWARF 5's self-describing entry lists: the path of each entry, as a
// string in one of its forms; everything else is skipped by its form.
bool readEntries(Reader& r, Context& c, bool offset64, std::vector<std::optional<uint32_t>>* files)
{
    unsigned formatCount = static_cast<unsigned>(r.fixed(1));
    std::vector<std::pair<uint64_t, uint64_t>> format;
    for (unsigned i = 0; i < formatCount && r.ok(); ++i) {
        uint64_t content = r.uleb();
        format.push_back({content, r.uleb()});
    }
    uint64_t count = r.uleb();
    if (!r.ok() || count > maxLineFiles)
        return false;
    for (uint64_t i = 0; i < count && r.ok(); ++i) {
        std::string_view path;
        for (auto [content, form] : format) {
            std::string_view s;
            switch (form) {
            case formString: s = r.text(); break;
            case formLineStrp: s = stringAt(c.lineStrings, r.fixed(offset64 ? 8 : 4)); break;
            case formStrp: s = stringAt(c.strings, r.fixed(offset64 ? 8 : 4)); break;
            case formUdata: r.uleb(); break;
            case formData1: r.skip(1); break;
            case formData2: r.skip(2); break;
            case formData4: r.skip(4); break;
            case formData8: r.skip(8); break;
            case formData16: r.skip(16); break;
            case formBlock: r.skip(r.uleb()); break;
            default: return false; // a form that cannot be skipped
            }
            if (content == contentPath)
                path = s;
        }
        if (files)
            files->push_back(addFile(c, path));
    }
    return r.ok();
}

// A hostile table may add any number to a line: it wraps, and a line out
// of range is dropped.
int64_t wrappingAdd(int64_t a, int64_t b)
{
    return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}

struct RowState {
    uint64_t address = 0;
    uint64_t file = 1;
    int64_t line = 1;
};

// One unit: its header and its line-number program.
bool readUnit(Reader& unit, unsigned version, bool offset64, Context& c)
{
    if (version >= 5) {
        unit.fixed(1); // address size: set_address says it again
        unit.fixed(1); // segment selector size
    }
    Reader header = unit.sub(unit.fixed(offset64 ? 8 : 4));
    unsigned minimumLength = static_cast<unsigned>(header.fixed(1));
    if (version >= 4)
        header.fixed(1); // maximum operations per instruction: 1 on x86
    header.fixed(1);     // default_is_stmt: every row is taken
    int lineBase = static_cast<int8_t>(header.fixed(1));
    unsigned lineRange = static_cast<unsigned>(header.fixed(1));
    unsigned opcodeBase = static_cast<unsigned>(header.fixed(1));
    if (!header.ok() || lineRange == 0 || opcodeBase == 0)
        return false;
    std::vector<uint8_t> argumentCounts(opcodeBase, 0);
    for (unsigned i = 1; i < opcodeBase; ++i)
        argumentCounts[i] = static_cast<uint8_t>(header.fixed(1));
    // The unit's files, by the index its program uses (from 1 before
    // DWARF 5, from 0 since).
    std::vector<std::optional<uint32_t>> files;
    if (version >= 5) {
        if (!readEntries(header, c, offset64, nullptr) || !readEntries(header, c, offset64, &files))
            return false;
    } else {
        files.push_back(std::nullopt);
        while (header.ok() && !header.text().empty()) { }
        for (;;) {
            std::string_view name = header.text();
            if (!header.ok() || name.empty())
                break;
            header.uleb();
            header.uleb();
            header.uleb();
            files.push_back(addFile(c, name));
        }
    }
    if (!header.ok())
        return false;

    RowState row;
    auto emit = [&](bool ends) {
        uint64_t rva = row.address - c.image.imageBase;
        if (row.address < c.image.imageBase || rva > UINT32_MAX || row.line <= 0 || row.line > UINT32_MAX)
            return;
        const Section* section = c.image.sectionAt(static_cast<uint32_t>(rva));
        if (!ends && (!section || !section->executable()))
            return;
        if (row.file >= files.size() || !files[row.file] || c.table.rows.size() >= maxLineRows)
            return;
        c.table.rows.push_back({static_cast<uint32_t>(rva), *files[row.file], static_cast<uint32_t>(row.line), ends});
    };
    while (!unit.atEnd() && unit.ok()) {
        unsigned op = static_cast<unsigned>(unit.fixed(1));
        if (op >= opcodeBase) {
            unsigned adjusted = op - opcodeBase;
            row.address += static_cast<uint64_t>(adjusted / lineRange) * minimumLength;
            row.line = wrappingAdd(row.line, lineBase + static_cast<int>(adjusted % lineRange));
            emit(false);
            continue;
        }
        switch (op) {
        case 0: { // extended
            Reader extended = unit.sub(unit.uleb());
            unsigned sub = static_cast<unsigned>(extended.fixed(1));
            if (sub == 1) {
                emit(true);
                row = RowState{};
            } else if (sub == 2) {
                row.address = extended.fixed(static_cast<unsigned>(std::min<size_t>(extended.left(), 8)));
            }
            break;
        }
        case 1: emit(false); break;
        case 2: row.address += unit.uleb() * minimumLength; break;
        case 3: row.line = wrappingAdd(row.line, unit.sleb()); break;
        case 4: row.file = unit.uleb(); break;
        case 8: row.address += static_cast<uint64_t>((255 - opcodeBase) / lineRange) * minimumLength; break;
        case 9: row.address += unit.fixed(2); break;
        default:
            for (unsigned i = 0; i < argumentCounts[op]; ++i)
                unit.uleb();
        }
    }
    return unit.ok();
}

} // namespace

LineTableRecord dwarfLines(std::span<const uint8_t> file, const Image& image)
{
    LineTableRecord table;
    Context context{sectionBytes(file, image, ".debug_line_str"), sectionBytes(file, image, ".debug_str"), image,
                    table};
    Reader all(sectionBytes(file, image, ".debug_line"));
    while (!all.atEnd() && all.ok() && table.rows.size() < maxLineRows) {
        uint64_t length = all.fixed(4);
        bool offset64 = length == 0xffffffff;
        if (offset64)
            length = all.fixed(8);
        Reader unit = all.sub(length);
        unsigned version = static_cast<unsigned>(unit.fixed(2));
        if (!all.ok() || version < 2 || version > 5 || !readUnit(unit, version, offset64, context))
            break;
    }
    // Rows at one address: an end of one sequence comes before the start of
    // the next, and the last row there is the one that counts.
    std::stable_sort(table.rows.begin(), table.rows.end(), [](const LineRowRecord& a, const LineRowRecord& b) {
        return a.rva != b.rva ? a.rva < b.rva : a.endsSequence > b.endsSequence;
    });
    return table;
}

std::optional<SourceLineRecord> sourceLineAt(const LineTableRecord& table, uint32_t rva)
{
    auto after = std::upper_bound(table.rows.begin(), table.rows.end(), rva,
                                  [](uint32_t v, const LineRowRecord& r) { return v < r.rva; });
    if (after == table.rows.begin())
        return std::nullopt;
    const LineRowRecord& row = *std::prev(after);
    if (row.endsSequence || row.file >= table.files.size())
        return std::nullopt;
    return SourceLineRecord{table.files[row.file], row.line};
}

} // namespace vantu::pe
