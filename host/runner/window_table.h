// The program's windows as the kernel states them (WindowCreated,
// WindowShown, WindowDestroyed): one table per run, which the trace, the
// frame files, the summary, the end report and the live desktop all read.
// It also holds every frame to what the kernel said of its window: a
// frame for a window that is not live, of another size than the window's
// framebuffer, or whose pixels move or overlap another window's, breaks
// the protocol. So the frames of all windows together never cover more of
// the shared arena than the guest's memory limit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host/common/protocol.h"

namespace vantu::runner {

struct WindowRecord {
    uint32_t number = 0; // from 1, in creation order
    uint64_t id = 0;
    uint64_t handle = 0;
    std::string className;
    std::string name;
    uint32_t style = 0;
    uint32_t classStyle = 0;
    int32_t askedX = 0, askedY = 0, askedWidth = 0, askedHeight = 0;
    int32_t x = 0, y = 0;
    uint32_t width = 0, height = 0;
    bool visible = false;
    bool live = true;
    uint32_t frames = 0;
    std::optional<uint64_t> pixelsOffset; // where its frames lie, from its first on
};

class WindowTable {
public:
    // Each returns what breaks the protocol, or nullptr.
    const char* created(const protocol::event::WindowCreated& created);
    const char* shown(const protocol::event::WindowShown& shown);
    const char* destroyed(const protocol::event::WindowDestroyed& destroyed);
    const char* frame(const protocol::event::Frame& frame);

    const WindowRecord* byNumber(uint32_t number) const;
    std::optional<uint32_t> byId(uint64_t id) const;
    std::optional<uint32_t> byHandle(uint64_t handle) const;
    uint32_t count() const { return static_cast<uint32_t>(windows_.size()); }

private:
    WindowRecord* find(uint32_t number);
    std::vector<WindowRecord> windows_;
};

} // namespace vantu::runner
