// The answer owed to one script message of the page.
#pragma once

#include "app/call.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace sorvane::platform {

// A responder that answers `reply` once: a result as its JSON text, or, when long, as a list of
// texts to be joined; an error as its plain text. It may be settled, copied and dropped on any
// thread: the answer and the release of the reply always travel to the main thread, the only
// thread on which WebKit may touch them. A reply dropped unsettled is rejected rather than left
// hanging, so the page's promise always ends.
app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context);

}  // namespace sorvane::platform
