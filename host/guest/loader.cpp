/*
 * Places PE images in this process, connects their imports and gives their pages the final
 * protection. Loader::load drives the steps: mapOne appends each image to images_, bindImports
 * then looks up targets in that list, bindTraced redirects the slots gathered for tracing, and
 * protect comes last. The order matters: an import can only be resolved once its exporter is
 * mapped, and slots can only be written while the pages are still writable. The lookups at the
 * end, and trappedImportAt, answer later questions about addresses from the same lists.
 */
#include "host/guest/loader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <unistd.h>

#include "host/common/hex.h"
#include "host/common/import_binding.h"
#include "host/common/module_key.h"
#include "host/guest/arch.h"
#include "host/guest/call_trace.h"
#include "host/guest/channel.h"
#include "host/guest/exit_guard.h"
#include "host/guest/guest_memory.h"
#include "host/guest/stub_page.h"
#include "host/pe/mapper.h"
#include "surfaces/surfaces.h"

namespace vantu::guest {

namespace {

constexpr uint64_t pageSize = 4096;

// "dir/sample.exe" gives "sample.exe"; a path without a slash comes back whole.
std::string baseName(const std::string& path)
{
    size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Read while loading, since the guest reads no file once it runs. A map
// that is unreadable names nothing; one past its cap is not used either,
// and a note says so.
std::string linkerMapText(const ImageFile& source)
{
    if (source.mapFd < 0)
        return {};
    std::string map, why;
    ReadOutcome read = readMapFile(source.mapFd, map, why);
    if (read == ReadOutcome::TooLarge)
        sendNote("the linker map " + source.mapPath + " is not used: " + why);
    if (read != ReadOutcome::Read)
        return {};
    return map;
}

// The image's file as far as its headers ask, or the load's error.
bool readImage(const ImageFile& source, bool isModule, std::vector<uint8_t>& file, LoadError& error)
{
    std::string why = source.openError;
    // An error recorded when the file was opened skips the read and is reported as a failed one,
    // with that error as its reason.
    ReadOutcome read = why.empty() ? readImageFile(source.fd, file, why) : ReadOutcome::Failed;
    if (read == ReadOutcome::Read)
        return true;
    if (read == ReadOutcome::TooLarge)
        error = {protocol::ErrorKind::Malformed, source.path + ": " + why};
    else
        error = {isModule ? protocol::ErrorKind::MissingModule : protocol::ErrorKind::Unreadable,
                 "cannot read " + source.path + ": " + why};
    return false;
}

// The export an import names, by name or ordinal; forwarders bind nothing.
const pe::ExportedFunction* findExport(const pe::Image& image, const pe::ImportedFunction& function)
{
    if (!function.byOrdinal) {
        const pe::ExportedFunction* e = image.findExport(function.name);
        return e && !e->forwarded ? e : nullptr;
    }
    // Exports are scanned in table order, and a forwarded entry with the right ordinal is passed
    // over like one that does not match.
    for (const pe::ExportedFunction& e : image.exports)
        if (e.ordinal == function.ordinal && !e.forwarded)
            return &e;
    return nullptr;
}

// An export outside every executable section is a variable.
bool isVariable(const pe::Image& image, const pe::ExportedFunction& e)
{
    const pe::Section* section = image.sectionAt(e.rva);
    return !section || !section->executable();
}

// What the binding rule weighs for one import; the compatibility module's
// ordinals mean nothing to a program, so only names reach it.
ImportCandidates candidates(const pe::Image& named, const pe::ImportedFunction& function,
                            const pe::Image* compatibility, const pe::ExportedFunction*& namedExport,
                            const pe::ExportedFunction*& compatibilityExport)
{
    // Both out parameters are set on every call and are null where nothing was found, so a caller
    // may dereference only the export that chooseBinding picked.
    namedExport = findExport(named, function);
    compatibilityExport = compatibility && !function.byOrdinal ? findExport(*compatibility, function) : nullptr;
    return {namedExport != nullptr, namedExport && isVariable(named, *namedExport), compatibilityExport != nullptr,
            compatibilityExport && isVariable(*compatibility, *compatibilityExport)};
}

} // namespace

const std::vector<pe::FunctionSymbol>& LoadedImage::functions() const
{
    // The optional tells "not parsed yet" from "parsed, but no functions", so a map that yields
    // nothing is not parsed again at each call. In that case the COFF symbols answer instead.
    if (!mapFunctions_)
        mapFunctions_ = linkerMap.empty() ? std::vector<pe::FunctionSymbol>{} : pe::linkerMapFunctions(linkerMap, pe);
    return mapFunctions_->empty() ? tableFunctions : *mapFunctions_;
}

Loader& loader()
{
    static Loader instance;
    return instance;
}

// Stops at the first error except for missing imports, which are gathered over all images. A
// failed load does not unmap the images already placed.
bool Loader::load(LoadFileSet& files, bool trapMissingImports, bool compatibility, bool traceCalls, LoadError& error)
{
    trapMissing_ = trapMissingImports;
    traceCalls_ = traceCalls;
    // The module files must come in the order of systemModules: an image gets its lookup name from
    // its position here, not from its path.
    for (size_t i = 0; i < files.modules.size(); ++i)
        if (!mapOne(files.modules[i], systemModules[i], true, error))
            return false;
    if (files.program) {
        std::string name = baseName(files.program->path);
        // Only the last extension is dropped: "sample.test.exe" is named "sample.test".
        size_t dot = name.rfind('.');
        if (!mapOne(*files.program, dot == std::string::npos ? name : name.substr(0, dot), false, error))
            return false;
    }
    if (compatibility && files.compatibility) {
        // Read once to see whether the program needs it: a program that
        // binds nothing there runs exactly as without it.
        std::vector<uint8_t> file;
        if (!readImage(*files.compatibility, true, file, error))
            return false;
        pe::ParseResult parsed = pe::parse(file);
        if (!parsed.image) {
            error = {protocol::ErrorKind::Malformed, files.compatibility->path + ": " + parsed.error};
            return false;
        }
        if (!program() || needsCompatibility(*program(), *parsed.image)) {
            if (!mapOne(*files.compatibility, compatibilityModule, true, error))
                return false;
            // mapOne has just appended this image, so back() is the compatibility module. The flag
            // has to be set before the binding loop, because bindImports finds the module by it.
            images_.back().isCompatibility = true;
        }
    }
    std::vector<std::string> missing;
    for (LoadedImage& image : images_) {
        if (!bindImports(image, error)) {
            // A missing import does not end the loop, so that one message can list those of every
            // image. Any other failure ends the load at once.
            if (error.kind != protocol::ErrorKind::MissingImport)
                return false;
            missing.push_back(error.message);
        }
    }
    if (!missing.empty()) {
        error.kind = protocol::ErrorKind::MissingImport;
        error.message = "missing imports (no module exports them): ";
        for (size_t i = 0; i < missing.size(); ++i)
            error.message += (i ? ", " : "") + missing[i];
        return false;
    }
    // Without a program there are no import slots to redirect, so slot 0 is passed and the thunk's
    // address is only recorded in tracedImports(). Variables are left out, since they are not
    // called.
    if (traceCalls_ && !program())
        for (const LoadedImage& image : images_)
            for (const pe::ExportedFunction& e : image.pe.exports)
                if (!e.forwarded && !e.name.empty() && !isVariable(image.pe, e))
                    traceImport(image, e.name, image.base + e.rva, 0);
    // Must precede protect: it rewrites import slots, and their section may become read-only
    // there.
    if (!bindTraced(error))
        return false;
    for (const LoadedImage& image : images_)
        if (!protect(image, error))
            return false;
    return true;
}

// Nothing is added to images_ until every check has passed, and a reservation that mapImage cannot
// fill is released again.
bool Loader::mapOne(const ImageFile& source, const std::string& name, bool isModule, LoadError& error)
{
    const std::string& path = source.path;
    std::vector<uint8_t> file;
    if (!readImage(source, isModule, file, error))
        return false;
    pe::ParseResult parsed = pe::parse(file);
    if (!parsed.image) {
        error = {loadErrorKind(parsed.kind), path + ": " + parsed.error};
        return false;
    }
    pe::Image& pe = *parsed.image;
    if (pe.is64 != (arch::pointerSize == 8)) {
        error = {protocol::ErrorKind::UnsupportedMachine,
                 path + ": a " + (pe.is64 ? "x86-64" : "i386") + " image cannot load into an " +
                     (arch::pointerSize == 8 ? "x86-64" : "i386") + " process"};
        return false;
    }
    // An i386 image may end exactly at 4 GiB but not beyond it. A size of zero is refused here
    // because mmap cannot reserve an empty range.
    if (pe.sizeOfImage == 0 || (arch::pointerSize == 4 && pe.imageBase + pe.sizeOfImage > 0x100000000ull)) {
        error = {protocol::ErrorKind::Malformed, path + ": image does not fit the address space"};
        return false;
    }
    // Rounds up to whole pages: 0x5001 becomes 0x6000, while 0x5000 stays as it is.
    size_t size = (pe.sizeOfImage + pageSize - 1) & ~(pageSize - 1);
    void* want = reinterpret_cast<void*>(static_cast<uintptr_t>(pe.imageBase));
    // MAP_FIXED_NOREPLACE fails when the range is occupied, where plain MAP_FIXED would replace
    // what is mapped there. A kernel that does not know the flag takes the address as a hint and
    // may answer with another one, hence the comparison with want.
    void* at = mmap(want, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (at == MAP_FAILED || at != want) {
        if (at != MAP_FAILED)
            munmap(at, size);
        // Elsewhere than at its preferred base, the image's absolute addresses are right only
        // after relocation, so one without relocations cannot move.
        if (pe.relocationsStripped) {
            error = {protocol::ErrorKind::LoadFailed,
                     path + ": its preferred base " + hex(pe.imageBase) + " is taken and it has no relocations"};
            return false;
        }
        at = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (at == MAP_FAILED) {
            error = {protocol::ErrorKind::LoadFailed, path + ": cannot reserve " + byteCount(size)};
            return false;
        }
    }
    uint64_t base = reinterpret_cast<uintptr_t>(at);
    std::string mapError;
    // Takes the base actually obtained, which differs from pe.imageBase after the fallback above.
    if (!pe::mapImage(pe, file, {static_cast<uint8_t*>(at), size}, base, mapError)) {
        munmap(at, size);
        error = {protocol::ErrorKind::Malformed, path + ": " + mapError};
        return false;
    }
    LoadedImage image;
    image.name = name;
    image.fileName = baseName(path);
    image.isModule = isModule;
    image.base = base;
    image.size = static_cast<uint32_t>(size);
    // An entry RVA of 0 means no entry point, so it must not turn into the address of the image's
    // base.
    image.entry = pe.entryRva ? base + pe.entryRva : 0;
    image.linkerMap = linkerMapText(source);
    image.tableFunctions = pe::coffSymbolFunctions(file, pe);
    image.lines = pe::dwarfLines(file, pe);
    // Moved only now, because the symbol and line readers above still use pe.
    image.pe = std::move(pe);
    guestMemory().add(base, size, false, image.fileName);
    // Growing the vector may move its elements, so a pointer from image() or program() must not be
    // kept across another mapOne.
    images_.push_back(std::move(image));
    return true;
}

// Runs the same candidates and chooseBinding as bindImports, so that the decision to load the
// module agrees with the bindings made later. The first import that would go there settles it.
bool Loader::needsCompatibility(const LoadedImage& program, const pe::Image& compatibility) const
{
    for (const pe::ImportedModule& imported : program.pe.imports) {
        const LoadedImage* target = this->image(moduleKey(imported.name));
        if (!target || !target->isModule)
            continue; // refused later, with or without the compatibility module
        for (const pe::ImportedFunction& function : imported.functions) {
            const pe::ExportedFunction* named;
            const pe::ExportedFunction* stand;
            if (chooseBinding(candidates(target->pe, function, &compatibility, named, stand)) ==
                ImportBinding::Compatibility)
                return true;
        }
    }
    return false;
}

// Fills the image's import slots one by one. An unknown module ends the work at once, while
// unbound functions are collected and reported together after the last import.
bool Loader::bindImports(LoadedImage& image, LoadError& error)
{
    const LoadedImage* compatibility = nullptr;
    for (const LoadedImage& loaded : images_)
        if (loaded.isCompatibility)
            compatibility = &loaded;
    std::vector<std::string> missing;
    for (const pe::ImportedModule& imported : image.pe.imports) {
        const LoadedImage* target = this->image(moduleKey(imported.name));
        // The program itself and the compatibility module are no valid targets by name, even
        // though both are in images_.
        if (!target || !target->isModule || target->isCompatibility) {
            error = {protocol::ErrorKind::MissingModule,
                     image.fileName + " imports from " + imported.name + ", which the system does not have"};
            return false;
        }
        for (const pe::ImportedFunction& function : imported.functions) {
            const pe::ExportedFunction* named;
            const pe::ExportedFunction* stand;
            ImportCandidates c = candidates(target->pe, function, compatibility ? &compatibility->pe : nullptr, named,
                                            stand);
            // The label names the import in errors and traps: ordinal 5 of KERNEL32.dll reads
            // "kernel32.dll!#5".
            std::string label = moduleKey(imported.name) + ".dll!" +
                                (function.byOrdinal ? "#" + std::to_string(function.ordinal) : function.name);
            uint64_t address = 0;
            const LoadedImage* exporter = nullptr;
            const pe::ExportedFunction* exported = nullptr;
            switch (chooseBinding(c)) {
            case ImportBinding::Named:
                address = target->base + named->rva;
                // For a variable, exporter stays null and the import is never traced: the program
                // reads data through that slot, and a thunk's address would make it read code.
                if (!c.namedIsVariable) {
                    exporter = target;
                    exported = named;
                }
                // A program built with the stock runtime calls msvcrt's
                // never-returning functions through a guard (exit_guard.h).
                if (compatibility && !image.isModule && moduleKey(imported.name) == "msvcrt" && !function.byOrdinal)
                    if (uint64_t guard = exitGuardFor(function.name, address))
                        address = guard;
                break;
            case ImportBinding::Compatibility:
                address = compatibility->base + stand->rva;
                if (!c.compatibilityIsVariable) {
                    exporter = compatibility;
                    exported = stand;
                }
                break;
            case ImportBinding::Missing:
                // trapFor can succeed and still leave address at 0 when its page is full; such an
                // import then counts as missing, as it does with trapping off.
                if (trapMissing_ && !trapFor(label, address, error))
                    return false;
                break;
            }
            if (address == 0) {
                missing.push_back(label);
                continue;
            }
            auto* slot = reinterpret_cast<uint8_t*>(static_cast<uintptr_t>(image.base + function.thunkRva));
            // Copies as many bytes as a pointer has; on i386 these are the low four of the
            // little-endian 64-bit value. memcpy also does without an aligned slot.
            std::memcpy(slot, &address, arch::pointerSize);
            // Only the program's imports are traced, not calls between modules. address may
            // already be an exit guard, in which case the thunk leads to the guard. An export
            // without a name is listed under the import's label.
            if (traceCalls_ && !image.isModule && exporter)
                traceImport(*exporter, exported->name.empty() ? label : exported->name, address,
                            reinterpret_cast<uintptr_t>(slot));
        }
    }
    if (!missing.empty()) {
        error.kind = protocol::ErrorKind::MissingImport;
        error.message.clear();
        for (size_t i = 0; i < missing.size(); ++i)
            error.message += (i ? ", " : "") + missing[i];
        return false;
    }
    return true;
}

// How many arguments a traced call of the export shows: what its surface
// row says the i386 export removes, a word each; a C-convention row does
// not say.
unsigned tracedArgumentCount(const std::string& module, const std::string& name)
{
    const surface::ModuleSurface* surface = module == compatibilityModule ? &surface::compatibilitySurface
                                                                          : surface::findModuleSurface(module.c_str());
    if (!surface)
        return 0;
    const surface::ExportRow* row = surface::findExport(*surface, name.c_str(), arch::pointerSize == 8);
    if (!row || row->conv != surface::Conv::Stdcall)
        return 0;
    // Twelve bytes of i386 arguments give three words, cut to the most a report can carry.
    return std::min<unsigned>(row->bytes / 4, protocol::maxTracedArguments);
}

void Loader::traceImport(const LoadedImage& exporter, const std::string& name, uint64_t target, uint64_t slot)
{
    // At the cap the slot simply keeps the direct address written before.
    if (traced_.size() == protocol::maxTracedImports)
        return; // the rest run untraced
    // traced_ and pendingTraces_ grow in step, so one index means the same import in both. The
    // thunk's address is 0 until bindTraced fills it in.
    traced_.push_back({exporter.name, name, 0});
    pendingTraces_.push_back({target, slot, tracedArgumentCount(exporter.name, name)});
}

// Asks for all thunks in one batch and pairs them with the traces by index, so the requests must
// keep the order of pendingTraces_.
bool Loader::bindTraced(LoadError& error)
{
    if (pendingTraces_.empty())
        return true;
    std::vector<CallThunkRequest> requests;
    for (const PendingTrace& p : pendingTraces_)
        requests.push_back({p.target, p.argumentCount});
    std::vector<uint64_t> thunks;
    std::string why;
    if (!makeCallThunks(requests, thunks, why)) {
        error = {protocol::ErrorKind::LoadFailed, why};
        return false;
    }
    for (size_t i = 0; i < thunks.size(); ++i) {
        traced_[i].thunk = thunks[i];
        if (pendingTraces_[i].slot != 0)
            std::memcpy(reinterpret_cast<void*>(static_cast<uintptr_t>(pendingTraces_[i].slot)), &thunks[i],
                        arch::pointerSize);
    }
    pendingTraces_.clear();
    return true;
}

// Each trap has its own 16 bytes, so the address alone tells which import was called; a 4096-byte
// page has room for 256.
constexpr uint64_t trapStride = 16;

bool Loader::trapFor(const std::string& label, uint64_t& address, LoadError& error)
{
    address = 0;
    // The page is made when the first trap is needed; 0 marks that there is none yet.
    if (traps_ == 0) {
        StubPages page;
        std::string why;
        if (!makeStubPages(pageSize, "page of import traps", page, why, [](uint8_t*) {})) {
            error = {protocol::ErrorKind::LoadFailed, why};
            return false;
        }
        traps_ = reinterpret_cast<uintptr_t>(page.base);
    }
    // An import missing in several places shares one trap, so only distinct labels use up room.
    for (size_t i = 0; i < trapped_.size(); ++i)
        if (trapped_[i] == label) {
            address = traps_ + i * trapStride;
            return true;
        }
    // The 257th label would need 257 * 16 = 4112 bytes, more than the page holds.
    if ((trapped_.size() + 1) * trapStride > pageSize)
        return true; // no room: the import stays missing
    trapped_.push_back(label);
    address = traps_ + (trapped_.size() - 1) * trapStride;
    return true;
}

std::optional<std::string> Loader::trappedImportAt(uint64_t address) const
{
    // Only slots already handed out count, which also keeps the index below within trapped_. With
    // three or more traps, offset 40 gives 40 / 16 = 2, the third label. An address just past an
    // int3 still falls in that trap's slot.
    if (traps_ == 0 || address < traps_ || address >= traps_ + trapped_.size() * trapStride)
        return std::nullopt;
    return trapped_[(address - traps_) / trapStride];
}

// Sets the same access twice: on the pages through mprotect, and in guestMemory()'s record. A
// change to one needs the matching change to the other.
bool Loader::protect(const LoadedImage& image, LoadError& error)
{
    auto apply = [&](uint64_t rva, uint64_t size, int prot) {
        if (mprotect(reinterpret_cast<void*>(static_cast<uintptr_t>(image.base + rva)), size, prot) == 0)
            return true;
        error = {protocol::ErrorKind::LoadFailed, image.fileName + ": cannot set the protection of " + byteCount(size) +
                                                      " at RVA " + hex(rva) + ": " + std::strerror(errno)};
        return false;
    };
    // Sections narrower than a page share pages: such an image stays
    // readable, writable and executable as a whole.
    if (image.pe.sectionAlignment < pageSize) {
        if (!apply(0, image.size, PROT_READ | PROT_WRITE | PROT_EXEC))
            return false;
        guestMemory().setAccess(image.base, image.size, true, true);
        return true;
    }
    // Each page's protection as the headers give it (read only outside
    // every section), then one call per run of pages alike: the image was
    // mapped readable and writable, so such runs are left as they are.
    std::vector<uint8_t> pages(image.size / pageSize, PROT_READ);
    for (const pe::Section& s : image.pe.sections) {
        // A section's raw data may be longer than its virtual size: the span
        // is clamped to the image so that no protection changes past it.
        uint64_t span = std::max<uint64_t>(s.virtualSize, s.rawSize);
        // A virtual size of 0x1234 with 0x1400 raw bytes spans 0x2000; at RVA 0x3000 that covers
        // pages 3 and 4.
        span = (span + pageSize - 1) & ~(pageSize - 1);
        // Has to come before the subtraction below, which would wrap for a section that starts
        // past the image's end.
        if (s.virtualAddress >= image.size)
            continue;
        span = std::min<uint64_t>(span, image.size - s.virtualAddress);
        if (span == 0)
            continue;
        int prot = (s.readable() ? PROT_READ : 0) | (s.writable() ? PROT_WRITE : 0) | (s.executable() ? PROT_EXEC : 0);
        uint64_t first = s.virtualAddress / pageSize;
        uint64_t end = std::min<uint64_t>(pages.size(), (s.virtualAddress + span + pageSize - 1) / pageSize);
        // Where sections overlap, the one later in the header table decides the page's protection.
        std::fill(pages.begin() + static_cast<std::ptrdiff_t>(first), pages.begin() + static_cast<std::ptrdiff_t>(end),
                  static_cast<uint8_t>(prot));
        guestMemory().setAccess(image.base + s.virtualAddress, span, s.readable(), s.writable());
    }
    // Pages marked R, RX, RX, RW, R take three calls: page 0, pages 1 to 2, and page 4. The RW
    // page already has the protection it was mapped with.
    for (size_t run = 0, next; run < pages.size(); run = next) {
        for (next = run + 1; next < pages.size() && pages[next] == pages[run];)
            ++next;
        if (pages[run] != (PROT_READ | PROT_WRITE) && !apply(run * pageSize, (next - run) * pageSize, pages[run]))
            return false;
    }
    return true;
}

// Compares names exactly, so a module name from an import table must go through moduleKey first.
// The first match wins, and load maps the system modules before the program.
const LoadedImage* Loader::image(const std::string& name) const
{
    for (const LoadedImage& image : images_)
        if (image.name == name)
            return &image;
    return nullptr;
}

// Null when only modules were loaded, a case load itself allows for.
const LoadedImage* Loader::program() const
{
    for (const LoadedImage& image : images_)
        if (!image.isModule)
            return &image;
    return nullptr;
}

// The end is exclusive, and size is the page-rounded one, so an address in the padding after the
// last section still belongs to the image.
const LoadedImage* Loader::containing(uint64_t address) const
{
    for (const LoadedImage& image : images_)
        if (address >= image.base && address < image.base + image.size)
            return &image;
    return nullptr;
}

} // namespace vantu::guest
