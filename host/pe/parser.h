// Parses PE32 (i386) and PE32+ (x86-64) images.
//
// The parser distrusts its input: every field it reads from the file is
// bounds-checked with overflow-checked arithmetic, every loop is bounded, and
// any defect refuses the whole image with one message that names it (the
// check list is in parser.cpp). It uses only the standard library, so the
// same sources build into the i386 and x86-64 guests, the runner and the
// fuzz target.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "host/pe/image.h"
#include "host/pe/limits.h"

namespace vantu::pe {

enum class ErrorKind { None, NotPe, UnsupportedMachine, Malformed };

struct ParseResult {
    std::optional<Image> image;
    ErrorKind kind = ErrorKind::None;
    std::string error;
};

ParseResult parse(std::span<const uint8_t> file);

// Only the DOS and PE file headers: for choosing the architecture before
// loading; the file's first headerWindow bytes (limits.h) are enough. Returns the machine, or
// nullopt with kind/error set (NotPe for a non-PE file, UnsupportedMachine
// for a PE image of another machine).
std::optional<uint16_t> peekMachine(std::span<const uint8_t> file, ErrorKind& kind, std::string& error);

// The same headers' machine and whether the file header marks a DLL.
struct PeekedHeader {
    uint16_t machine = 0;
    bool isDll = false;
};
std::optional<PeekedHeader> peekHeader(std::span<const uint8_t> file, ErrorKind& kind, std::string& error);
// The same from the file's first bytes alone (at least its first
// headerWindow bytes, or all of a smaller file) and its whole size.
std::optional<PeekedHeader> peekHeader(std::span<const uint8_t> head, uint64_t fileSize, ErrorKind& kind,
                                       std::string& error);

} // namespace vantu::pe
