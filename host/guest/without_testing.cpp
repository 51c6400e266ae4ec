// What a production guest has in place of testing/: it serves no test
// command and starts only a program's own entry, so that the guests a real
// run uses carry none of the test machinery. The test harness runs the
// guests built with testing/ (test-guests/ in the build tree).
#include "host/guest/channel.h"
#include "host/guest/testing/calls.h"
#include "host/guest/testing/commands.h"
#include "host/guest/testing/recorders.h"
#include "host/guest/testing/start_variants.h"

#include <unistd.h>

namespace vantu::guest {

namespace {

void refuse() { sendError(protocol::ErrorKind::BadCommand, "a command only the test guest serves"); }

} // namespace

void serveTestCommand(const protocol::command::Read&, bool) { refuse(); }
void serveTestCommand(const protocol::command::Write&, bool) { refuse(); }
void serveTestCommand(const protocol::command::Allocate&, bool) { refuse(); }
void serveTestCommand(const protocol::command::Unmapped&, bool) { refuse(); }
void serveTestCommand(const protocol::command::QueueMessage&, bool) { refuse(); }
void serveTestCommand(const protocol::command::SetRecorderResult&, bool) { refuse(); }
void serveTestCommand(const protocol::command::Call&, bool) { refuse(); }
void serveTestCommand(const protocol::command::Measure&, bool) { refuse(); }

// Another start-up than the program's own ends the guest before it starts.
StartupPlan startupPlanFor(const protocol::command::Start&)
{
    sendError(protocol::ErrorKind::BadCommand, "a start-up only the test guest serves");
    _exit(0);
}

uintptr_t windowProcedureAddress(uint32_t) { return 0; }

void prepareMeasurements() { }

} // namespace vantu::guest
