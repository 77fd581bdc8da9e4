#pragma once

// Ports for tests that run side by side with other tests and other programs.
//
// A port picked by binding port 0 and closed again can be taken by anyone before
// the program under test binds it: any outgoing connection on the machine draws
// its local port from the same ephemeral range. The ports handed out here lie
// outside that range (/proc/sys/net/ipv4/ip_local_port_range), so neither an
// outgoing connection nor a bind to port 0 ever gets them, and each is reserved
// against every other test process by an exclusive lock on a file of its own
// (TestPorts::lockFolder()), held until this process ends. A port stays reserved
// across a stop and a restart of the server that uses it.

#include <QString>
#include <QtGlobal>

namespace E2e {

// A loopback port reserved for this test process until it ends, outside the
// kernel's ephemeral range, bindable (TCP and UDP) at the time it is handed out;
// nothing listens on it until the test starts something there. 0 when none is left.
quint16 freePort();

} // namespace E2e

namespace TestPorts {

// The folder of the per-port lock files, shared by every test process of the machine.
QString lockFolder();

// The ports freePort() chooses from, lowest and highest; the ephemeral range
// within them is skipped.
struct Pool
{
    int first = 0;
    int last = 0;
    int ephemeralFirst = 0;
    int ephemeralLast = 0;
};
Pool pool();

} // namespace TestPorts
