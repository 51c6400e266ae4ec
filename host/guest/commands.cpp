#include "host/guest/commands.h"

#include <optional>
#include <string>
#include <type_traits>
#include <unistd.h>

#include "host/guest/channel.h"
#include "host/guest/import_listing.h"
#include "host/guest/kernel.h"
#include "host/guest/loader.h"
#include "host/guest/process_start.h"
#include "host/guest/testing/commands.h"
#include "host/guest/testing/recorders.h"
#include "host/guest/testing/start_variants.h"

namespace vantu::guest {

namespace {

// A real run starts the program's own entry with every module; any other
// start-up is one the test driver describes.
bool isProgramStart(const protocol::command::Start& start)
{
    return start.program == protocol::ProgramKind::ImageEntry && start.table == protocol::TableKind::Modules &&
           !start.hasSlotCount && start.tableAddressHigh == 0;
}

namespace command = protocol::command;
namespace event = protocol::event;

void badCommand(const std::string& why) { sendError(protocol::ErrorKind::BadCommand, why); }

void load(const command::Load& c)
{
    KernelSettings settings;
    settings.rules = c.rules;
    settings.waitForInput = (c.flags & protocol::loadWaitForInput) != 0;
    settings.rawLogText = (c.flags & protocol::loadRawLogText) != 0;
    settings.framesTaken = (c.flags & protocol::loadFramesTaken) != 0;
    settings.logMakers = (c.flags & protocol::loadLogMakers) != 0;
    configureKernel(settings);
    LoadError error;
    LoadFileSet files;
    if (!gatherLoadFiles(c.files, takeReceivedFiles(), files, error.message)) {
        badCommand(error.message);
        _exit(0);
    }
    if (!loader().load(files, (c.flags & protocol::loadTrapMissingImports) != 0,
                       (c.flags & protocol::loadCompatibility) != 0, (c.flags & protocol::loadTraceCalls) != 0,
                       error)) {
        sendError(error.kind, error.message);
        _exit(0);
    }
    event::Loaded loaded;
    for (const LoadedImage& image : loader().images()) {
        protocol::ImageReport report{image.name, image.fileName, image.base, image.size, image.entry, {}};
        for (const pe::Section& s : image.pe.sections)
            report.sections.push_back(
                {s.name, image.base + s.virtualAddress, s.virtualSize, s.rawSize, s.characteristics});
        loaded.images.push_back(std::move(report));
        // Only a driver that calls them itself needs them (the program's
        // imports are bound here); they are most of the event otherwise.
        if (!loader().program())
            for (const pe::ExportedFunction& e : image.pe.exports)
                loaded.exports.push_back({image.name, e.name, image.base + e.rva});
    }
    for (uint32_t i = 0; i < protocol::windowProcedureCount; ++i)
        loaded.windowProcedures[i] = windowProcedureAddress(i);
    loaded.tracedImports = loader().tracedImports();
    sendEvent(loaded);
}

} // namespace

uint32_t serveCommands(bool started)
{
    for (;;) {
        protocol::Message message = nextCommand();
        std::optional<uint32_t> finished;
        auto serve = [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            if constexpr (std::is_same_v<C, command::Load>) {
                if (started || !loader().images().empty())
                    badCommand("already loaded");
                else
                    load(c);
            } else if constexpr (std::is_same_v<C, command::Start>) {
                if (started || loader().images().empty())
                    badCommand("start needs a loaded, not yet started process");
                else
                    startProcess(isProgramStart(c) ? programStartupPlan(c.processId) : startupPlanFor(c));
            } else if constexpr (std::is_same_v<C, command::FrameTaken>) {
                badCommand("no frame is waiting to be taken");
            } else if constexpr (std::is_same_v<C, command::ListImports>) {
                if (started || !loader().images().empty())
                    badCommand("imports are listed instead of a load");
                else
                    listImports(c);
                _exit(0);
            } else if constexpr (std::is_same_v<C, command::Input>) {
                badCommand("input is taken only while the program waits for a message");
            } else if constexpr (std::is_same_v<C, command::Finish>) {
                if (started)
                    finished = c.exitCode;
                else
                    badCommand("nothing to finish before start-up");
            } else {
                serveTestCommand(c, started);
            }
        };
        std::string error;
        if (!protocol::decodeCommand(message.kind, message.payload(), serve, error))
            badCommand(error);
        if (finished)
            return *finished;
    }
}

} // namespace vantu::guest
