/*
 * Turns the driver's Start command into a StartupPlan. The program entry comes from the recorders,
 * the loaded program or null, and the table slots from the real modules or the driver's own
 * description. Building a plan also stores the recorders' results, so it must precede the calls
 * that return them.
 */
#include "host/guest/testing/start_variants.h"

#include "host/guest/loader.h"
#include "host/guest/testing/recorders.h"

namespace vantu::guest {

namespace {

uint64_t programEntryFor(const protocol::command::Start& start)
{
    switch (start.program) {
    case protocol::ProgramKind::CommandLoop: return commandLoopProgramEntry();
    case protocol::ProgramKind::Returns: return returningProgramEntry(start.programResult);
    case protocol::ProgramKind::ImageEntry: return loader().program() ? loader().program()->entry : 0;
    case protocol::ProgramKind::Null: return 0;
    }
    return 0;
}

std::vector<uint64_t> customSlots(const std::vector<protocol::StartSlot>& described)
{
    std::vector<uint64_t> slots;
    uint32_t recorders = 0;
    for (const protocol::StartSlot& slot : described) {
        if (slot.kind == protocol::SlotKind::Module) {
            const LoadedImage* image = loader().image(slot.module);
            slots.push_back(image ? image->entry : 0);
        } else if (slot.kind == protocol::SlotKind::Recorder && recorders < protocol::windowProcedureCount) {
            // Recorders are numbered in slot order, not by slot position: Module, Recorder,
            // Recorder uses recorders 0 and 1.
            slots.push_back(moduleEntryRecorder(recorders++, slot.result));
        } else {
            // A null entry still takes its place, so later slots keep their positions.
            slots.push_back(0);
        }
    }
    return slots;
}

} // namespace

StartupPlan startupPlanFor(const protocol::command::Start& start)
{
    StartupPlan plan;
    plan.processId = start.processId;
    plan.programEntry = programEntryFor(start);
    plan.hasTable = start.table != protocol::TableKind::Null;
    plan.slots = start.table == protocol::TableKind::Modules ? moduleEntries() : customSlots(start.slots);
    // The stated count may differ from the real one: three slots can be announced as five.
    plan.slotCount = start.hasSlotCount ? start.slotCount : plan.slots.size();
    plan.tableAddressHigh = start.tableAddressHigh;
    return plan;
}

} // namespace vantu::guest
