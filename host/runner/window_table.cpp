#include "host/runner/window_table.h"

namespace vantu::runner {

WindowRecord* WindowTable::find(uint32_t number)
{
    return number >= 1 && number <= windows_.size() ? &windows_[number - 1] : nullptr;
}

const WindowRecord* WindowTable::byNumber(uint32_t number) const
{
    return const_cast<WindowTable*>(this)->find(number);
}

std::optional<uint32_t> WindowTable::byId(uint64_t id) const
{
    for (const WindowRecord& w : windows_)
        if (w.id == id)
            return w.number;
    return std::nullopt;
}

std::optional<uint32_t> WindowTable::byHandle(uint64_t handle) const
{
    for (const WindowRecord& w : windows_)
        if (w.handle == handle)
            return w.number;
    return std::nullopt;
}

const char* WindowTable::created(const protocol::event::WindowCreated& c)
{
    if (c.window != windows_.size() + 1)
        return "a window created out of order";
    if (byId(c.id))
        return "a window created with another window's id";
    WindowRecord w;
    w.number = c.window;
    w.id = c.id;
    w.handle = c.hwnd;
    w.className = c.className;
    w.name = c.name;
    w.style = c.style;
    w.classStyle = c.classStyle;
    w.askedX = c.askedX;
    w.askedY = c.askedY;
    w.askedWidth = c.askedWidth;
    w.askedHeight = c.askedHeight;
    w.x = c.x;
    w.y = c.y;
    w.width = c.width;
    w.height = c.height;
    w.visible = c.visible;
    windows_.push_back(std::move(w));
    return nullptr;
}

const char* WindowTable::shown(const protocol::event::WindowShown& s)
{
    WindowRecord* w = find(s.window);
    if (!w || !w->live)
        return "a window shown that is not live";
    w->visible = s.visible;
    return nullptr;
}

const char* WindowTable::destroyed(const protocol::event::WindowDestroyed& d)
{
    WindowRecord* w = find(d.window);
    if (!w || !w->live)
        return "a window destroyed that is not live";
    w->live = false;
    w->visible = false;
    return nullptr;
}

const char* WindowTable::frame(const protocol::event::Frame& frame)
{
    WindowRecord* w = find(frame.window);
    if (!w || !w->live)
        return "a frame for a window that is not live";
    if (frame.width != w->width || frame.height != w->height)
        return "a frame of another size than its window's framebuffer";
    if (frame.frameNumber != w->frames + 1)
        return "a frame out of its window's order";
    if (w->pixelsOffset && *w->pixelsOffset != frame.pixelsOffset)
        return "a frame whose pixels moved from its window's framebuffer";
    if (!w->pixelsOffset) {
        uint64_t begin = frame.pixelsOffset, end = begin + protocol::framePixelBytes(frame);
        for (const WindowRecord& other : windows_) {
            if (!other.pixelsOffset)
                continue;
            uint64_t otherEnd = *other.pixelsOffset + uint64_t{other.width} * other.height * 4;
            if (begin < otherEnd && *other.pixelsOffset < end)
                return "a frame whose pixels overlap another window's framebuffer";
        }
        w->pixelsOffset = frame.pixelsOffset;
    }
    ++w->frames;
    return nullptr;
}

} // namespace vantu::runner
