#include "host/guest/commands.h"

#include <string>
#include <unistd.h>

#include "host/guest/channel.h"
#include "host/guest/kernel.h"
#include "host/guest/loader.h"
#include "host/guest/process_start.h"
#include "host/guest/testing/commands.h"
#include "host/guest/testing/recorders.h"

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
    if (!loader().load(modulesDir, program, (flags & protocol::loadTrapMissingImports) != 0,
                       (flags & protocol::loadCompatibility) != 0, error)) {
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
        case protocol::Command::Start:
            if (started || loader().images().empty())
                sendError(protocol::ErrorKind::BadCommand, "start needs a loaded, not yet started process");
            else
                startProcess(r);
            break;
        case protocol::Command::Finish:
            if (started)
                return r.u32();
            sendError(protocol::ErrorKind::BadCommand, "nothing to finish before start-up");
            break;
        default:
            if (!serveTestCommand(static_cast<protocol::Command>(message->type), r, started))
                sendError(protocol::ErrorKind::BadCommand, "unknown command " + std::to_string(message->type));
        }
    }
}

} // namespace vantu::guest
