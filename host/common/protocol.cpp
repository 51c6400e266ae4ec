#include "host/common/protocol.h"

#include <algorithm>

namespace vantu::protocol {

// A Loaded event carries the sections and names the PE parser accepted: the
// codec's limits are the parser's, never a copy that could fall behind.
static_assert(maxSections == pe::maxSections && maxName == pe::maxNameLength);

namespace {
template <class M> uint64_t sizeLimit()
{
    static const uint64_t limit = std::min(wire::SizeBound::bound<M>(Max{0}), maxMessage);
    return limit;
}
} // namespace

std::optional<uint64_t> commandSizeLimit(uint32_t kind)
{
    switch (kind) {
#define VANTU_LIMIT(n, type) \
    case n: return sizeLimit<command::type>();
        VANTU_COMMANDS(VANTU_LIMIT)
#undef VANTU_LIMIT
    }
    return std::nullopt;
}

std::optional<uint64_t> eventSizeLimit(uint32_t kind)
{
    switch (kind) {
#define VANTU_LIMIT(n, type) \
    case n: return sizeLimit<event::type>();
        VANTU_EVENTS(VANTU_LIMIT)
#undef VANTU_LIMIT
    }
    return std::nullopt;
}

} // namespace vantu::protocol
