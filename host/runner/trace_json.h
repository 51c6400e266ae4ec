// A kernel call as one JSON line, with its record decoded field by field.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vantu::runner {

std::string kernelCallJson(uint32_t number, uint64_t argument, uint64_t result, const std::vector<uint8_t>& record,
                           const std::string& text);

} // namespace vantu::runner
