#include "host/pe/function_symbols.h"

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <cstring>

namespace vantu::pe {

namespace {

constexpr size_t maxScopes = 32;

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A whole field of hex digits, at most 16 of them.
bool parseHex(std::string_view text, uint64_t& value)
{
    if (text.empty() || text.size() > 16)
        return false;
    value = 0;
    for (char c : text) {
        if (!isHex(c))
            return false;
        value = value * 16 + static_cast<uint64_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    }
    return true;
}

std::vector<std::string_view> fields(std::string_view line)
{
    std::vector<std::string_view> out;
    size_t i = 0;
    while (i < line.size() && out.size() < 8) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r'))
            ++i;
        size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r')
            ++i;
        if (i > start)
            out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The RVA of section:offset when it lies in an executable section.
bool executableRva(const Image& image, uint64_t sectionNumber, uint64_t offset, uint32_t& rva)
{
    if (sectionNumber == 0 || sectionNumber > image.sections.size())
        return false;
    const Section& s = image.sections[sectionNumber - 1];
    uint64_t extent = std::max(s.virtualSize, s.rawSize);
    if (!s.executable() || offset >= extent || s.virtualAddress + offset >= image.sizeOfImage)
        return false;
    rva = static_cast<uint32_t>(s.virtualAddress + offset);
    return true;
}

std::vector<FunctionSymbol> sortedUnique(std::vector<FunctionSymbol> symbols)
{
    std::stable_sort(symbols.begin(), symbols.end(),
                     [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.rva < b.rva; });
    symbols.erase(std::unique(symbols.begin(), symbols.end(),
                              [](const FunctionSymbol& a, const FunctionSymbol& b) { return a.rva == b.rva; }),
                  symbols.end());
    return symbols;
}

// "?name@scope@outer@@signature": the name, then its scopes from the
// innermost out, ended by "@@". Anonymous namespaces ("?A0x1234@") are
// left out; operators, templates and back-references are beyond this
// reading and keep the whole name.
std::string msvcName(std::string_view name)
{
    std::vector<std::string_view> parts;
    size_t i = 1;
    while (i < name.size() && name[i] != '@') {
        if (parts.size() == maxScopes)
            return std::string(name);
        if (name[i] == '?' && name.substr(i, 4) != "?A0x")
            return std::string(name);
        if (name[i] >= '0' && name[i] <= '9')
            return std::string(name);
        size_t end = name.find('@', i);
        if (end == std::string_view::npos)
            return std::string(name);
        if (name[i] != '?')
            parts.push_back(name.substr(i, end - i));
        i = end + 1;
    }
    if (parts.empty() || i >= name.size())
        return std::string(name);
    std::string out;
    for (size_t k = parts.size(); k-- > 0;)
        out += std::string(parts[k]) + (k ? "::" : "");
    return out;
}

// libstdc++'s demangler, streaming its text in pieces instead of building
// it in memory (a GNU extension beside __cxa_demangle, in the same object).
extern "C" int __gcclibcxx_demangle_callback(const char* mangled, void (*piece)(const char*, size_t, void*),
                                             void* opaque);

// The readable text as it comes, up to maxReadableName bytes. Past that the
// demangler is left at once: its state lives on the stack alone, so jumping
// out of it leaks nothing, and a name that demangles to gigabytes costs no
// more than one that fills the cap.
struct BoundedText {
    std::string text;
    std::jmp_buf full;
};

void appendPiece(const char* piece, size_t size, void* opaque)
{
    BoundedText& out = *static_cast<BoundedText*>(opaque);
    if (size > maxReadableName - out.text.size())
        std::longjmp(out.full, 1);
    out.text.append(piece, size);
}

std::string itaniumName(std::string_view name)
{
    if (name.size() > maxDemangledInput)
        return std::string(name);
    std::string copy(name);
    BoundedText out;
    out.text.reserve(maxReadableName);
    if (setjmp(out.full) != 0)
        return copy;
    if (__gcclibcxx_demangle_callback(copy.c_str(), appendPiece, &out) != 0)
        return copy;
    return out.text;
}

} // namespace

std::string undecorate(std::string_view name, bool is64)
{
    if (name.size() > maxNameLength)
        name = name.substr(0, maxNameLength);
    if (!name.empty() && name[0] == '?')
        return msvcName(name);
    std::string_view n = name;
    // i386 C names carry a prefix: "_" for cdecl and stdcall, "@" for fastcall.
    if (!is64 && n.size() > 1 && (n[0] == '_' || n[0] == '@'))
        n.remove_prefix(1);
    if (n.size() > 2 && n[0] == '_' && n[1] == 'Z')
        return itaniumName(n);
    // i386 stdcall and fastcall names end in "@" and the argument bytes.
    size_t at = n.rfind('@');
    if (!is64 && at != std::string_view::npos && at > 0 && at + 1 < n.size() &&
        std::all_of(n.begin() + static_cast<std::ptrdiff_t>(at) + 1, n.end(),
                    [](char c) { return c >= '0' && c <= '9'; }))
        n = n.substr(0, at);
    return std::string(n);
}

// The map lists "Publics by Value" and then "Static symbols", one a line:
//   0001:00000da0       ?fillRectangle@@YAXPAU...@Z 0000000063001da0     user32_fill_rect.obj
// as section:offset, decorated name, address, and where it came from.
std::vector<FunctionSymbol> linkerMapFunctions(std::string_view mapText, const Image& image)
{
    std::vector<FunctionSymbol> symbols;
    size_t nameBytes = 0;
    bool inSymbols = false;
    size_t start = 0;
    while (start < mapText.size() && symbols.size() < maxFunctionSymbols) {
        size_t end = mapText.find('\n', start);
        if (end == std::string_view::npos)
            end = mapText.size();
        std::string_view line = mapText.substr(start, end - start);
        start = end + 1;
        if (line.find("Publics by Value") != std::string_view::npos ||
            line.find("Static symbols") != std::string_view::npos) {
            inSymbols = true;
            continue;
        }
        if (!inSymbols)
            continue;
        std::vector<std::string_view> f = fields(line);
        if (f.size() < 3 || f[0].size() < 3)
            continue;
        size_t colon = f[0].find(':');
        uint64_t section = 0, offset = 0, address = 0;
        if (colon == std::string_view::npos || !parseHex(f[0].substr(0, colon), section) ||
            !parseHex(f[0].substr(colon + 1), offset) || !parseHex(f[2], address))
            continue;
        uint32_t rva = 0;
        if (f[1].size() > maxNameLength || !executableRva(image, section, offset, rva))
            continue;
        if ((nameBytes += f[1].size()) > maxFunctionSymbolBytes)
            break;
        symbols.push_back({rva, std::string(f[1])});
    }
    return sortedUnique(std::move(symbols));
}

// Each record is 18 bytes; a name longer than 8 bytes lives in the string
// table that follows the records. Functions are the records of derived type
// "function" (0x20) with external or static storage in a section.
std::vector<FunctionSymbol> coffSymbolFunctions(std::span<const uint8_t> file, const Image& image)
{
    constexpr size_t recordSize = 18;
    constexpr uint16_t typeFunction = 0x20;
    constexpr uint8_t storageExternal = 2, storageStatic = 3;
    std::vector<FunctionSymbol> symbols;
    size_t nameBytes = 0;
    uint64_t table = image.symbolTableOffset;
    uint64_t count = image.symbolCount;
    if (table == 0 || table > file.size() || count > (file.size() - table) / recordSize)
        return symbols;
    uint64_t strings = table + count * recordSize;
    uint64_t stringsSize = 0;
    if (strings + 4 <= file.size()) {
        uint32_t declared = 0;
        std::memcpy(&declared, &file[strings], 4);
        stringsSize = std::min<uint64_t>(declared, file.size() - strings);
    }
    for (uint64_t i = 0; i < count && symbols.size() < maxFunctionSymbols; ++i) {
        const uint8_t* r = &file[table + i * recordSize];
        uint32_t value = 0, nameOffset = 0, zero = 0;
        int16_t section = 0;
        uint16_t type = 0;
        std::memcpy(&zero, r, 4);
        std::memcpy(&nameOffset, r + 4, 4);
        std::memcpy(&value, r + 8, 4);
        std::memcpy(&section, r + 12, 2);
        std::memcpy(&type, r + 14, 2);
        uint8_t storage = r[16];
        uint8_t auxCount = r[17];
        i += auxCount; // auxiliary records follow their symbol
        if ((type & 0x30) != typeFunction || (storage != storageExternal && storage != storageStatic) || section <= 0)
            continue;
        uint32_t rva = 0;
        if (!executableRva(image, static_cast<uint64_t>(section), value, rva))
            continue;
        std::string_view name;
        if (zero != 0) {
            const char* p = reinterpret_cast<const char*>(r);
            name = std::string_view(p, strnlen(p, 8));
        } else if (nameOffset >= 4 && nameOffset < stringsSize) {
            const char* p = reinterpret_cast<const char*>(&file[strings + nameOffset]);
            size_t room = std::min<uint64_t>(stringsSize - nameOffset, maxNameLength + 1);
            size_t length = strnlen(p, room);
            if (length == room)
                continue; // unterminated or too long
            name = std::string_view(p, length);
        }
        if (name.empty())
            continue;
        if ((nameBytes += name.size()) > maxFunctionSymbolBytes)
            break;
        symbols.push_back({rva, std::string(name)});
    }
    return sortedUnique(std::move(symbols));
}

const FunctionSymbol* functionAt(const std::vector<FunctionSymbol>& sorted, const Image& image, uint32_t rva)
{
    auto after = std::upper_bound(sorted.begin(), sorted.end(), rva,
                                  [](uint32_t value, const FunctionSymbol& s) { return value < s.rva; });
    if (after == sorted.begin())
        return nullptr;
    const FunctionSymbol& best = *(after - 1);
    const Section* section = image.sectionAt(rva);
    return section && section == image.sectionAt(best.rva) ? &best : nullptr;
}

} // namespace vantu::pe
