// A shared library over the layer, for the check that it exports nothing of
// the layer (tests/CMakeLists.txt).
#include "platform/async_connect.h"
#include "platform/codepage.h"
#include "platform/completion.h"
#include "platform/message.h"
#include "platform/thread.h"

extern "C" __attribute__((visibility("default"))) int ClientPlatformProbe()
{
    pc::CompletionPort port(1);
    pc::AsyncConnector connector;
    pc::Thread t;
    t.Start([] {});
    t.Join();
    return static_cast<int>(pc::AnsiToWide("x").size()) + connector.Create() +
           pc::PostThreadMessage(pc::CurrentThreadId(), pc::kWmUser, 0, 0);
}
