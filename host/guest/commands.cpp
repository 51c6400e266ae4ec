#include "host/guest/commands.h"

#include <string>
#include <unistd.h>
#include <vector>

#include "host/common/hex.h"
#include "host/guest/calls.h"
#include "host/guest/channel.h"
#include "host/guest/guest_memory.h"
#include "host/guest/kernel.h"
#include "host/guest/loader.h"
#include "host/guest/process_start.h"
#include "host/guest/recorders.h"

namespace vantu::guest {

namespace {

using protocol::Event;
using protocol::Reader;
using protocol::Writer;

void load(Reader& r)
{
    std::string modulesDir = r.string();
    std::string program = r.string();
    KernelSettings settings;
    uint32_t flags = r.u32();
    settings.frameRules = protocol::readFrameRules(r);
    configureKernel(settings);
    LoadError error;
    if (!loader().load(modulesDir, program, (flags & protocol::loadTrapMissingImports) != 0, error)) {
        sendError(error.kind, error.message);
        _exit(0);
    }
    Writer w;
    const auto& images = loader().images();
    w.u32(static_cast<uint32_t>(images.size()));
    for (const LoadedImage& image : images) {
        w.string(image.name);
        w.string(image.fileName);
        w.u64(image.base);
        w.u32(image.size);
        w.u64(image.entry);
        w.u32(static_cast<uint32_t>(image.pe.sections.size()));
        for (const pe::Section& s : image.pe.sections) {
            w.string(s.name);
            w.u64(image.base + s.virtualAddress);
            w.u32(s.virtualSize);
            w.u32(s.rawSize);
            w.u32(s.characteristics);
        }
    }
    uint32_t exportCount = 0;
    for (const LoadedImage& image : images)
        exportCount += static_cast<uint32_t>(image.pe.exports.size());
    w.u32(exportCount);
    for (const LoadedImage& image : images)
        for (const pe::ExportedFunction& e : image.pe.exports) {
            w.string(image.name);
            w.string(e.name);
            w.u64(image.base + e.rva);
        }
    for (uint32_t i = 0; i < protocol::windowProcedureCount; ++i)
        w.u64(windowProcedureAddress(i));
    sendEvent(Event::Loaded, w);
}

} // namespace

uint32_t serveCommands(bool started)
{
    for (;;) {
        auto message = protocol::receive(commandFd());
        if (!message)
            _exit(0);
        Reader r(message->payload);
        switch (static_cast<protocol::Command>(message->type)) {
        case protocol::Command::Load:
            if (started || !loader().images().empty())
                sendError(protocol::ErrorKind::BadCommand, "already loaded");
            else
                load(r);
            break;
        case protocol::Command::Read: {
            uint64_t address = r.u64();
            uint32_t size = r.u32();
            std::vector<uint8_t> bytes(size);
            if (guestMemory().read(address, bytes.data(), size)) {
                Writer w;
                w.bytes(bytes.data(), bytes.size());
                sendEvent(Event::Bytes, w);
            } else {
                sendError(protocol::ErrorKind::BadCommand, "cannot read guest memory at " + hex(address));
            }
            break;
        }
        case protocol::Command::Write: {
            uint64_t address = r.u64();
            std::vector<uint8_t> bytes = r.bytes();
            if (guestMemory().write(address, bytes.data(), bytes.size()))
                sendEvent(Event::Done);
            else
                sendError(protocol::ErrorKind::BadCommand, "cannot write guest memory at " + hex(address));
            break;
        }
        case protocol::Command::Allocate:
            sendValue(guestMemory().map(r.u32(), "scratch"));
            break;
        case protocol::Command::Unmapped:
            sendValue(guestMemory().mapInaccessible());
            break;
        case protocol::Command::QueueMessage: {
            MessageRecord m{};
            r.raw(&m, sizeof m);
            queueKernelMessage(m);
            sendEvent(Event::Done);
            break;
        }
        case protocol::Command::SetRecorderResult: {
            uint32_t n = r.u32();
            uint64_t result = r.u64();
            setWindowProcedureResult(n, result);
            sendEvent(Event::Done);
            break;
        }
        case protocol::Command::Start:
            if (started || loader().images().empty())
                sendError(protocol::ErrorKind::BadCommand, "start needs a loaded, not yet started process");
            else
                startProcess(r);
            break;
        case protocol::Command::Call:
            if (!started)
                sendError(protocol::ErrorKind::BadCommand, "calls are served inside the program entry");
            else
                callForDriver(r);
            break;
        case protocol::Command::Measure:
            if (!started)
                sendError(protocol::ErrorKind::BadCommand, "measurements run inside the program entry");
            else
                measureForDriver(r);
            break;
        case protocol::Command::Finish:
            if (started)
                return r.u32();
            sendError(protocol::ErrorKind::BadCommand, "nothing to finish before start-up");
            break;
        default:
            sendError(protocol::ErrorKind::BadCommand, "unknown command " + std::to_string(message->type));
        }
    }
}

} // namespace vantu::guest
