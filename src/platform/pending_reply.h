// The answer owed to one script message of the page.
#pragma once

#include <memory>

#include "app/call.h"
#include "platform/held_answers.h"

typedef struct _WebKitScriptMessageReply WebKitScriptMessageReply;
typedef struct _JSCContext JSCContext;

namespace sorvane::platform {

// A responder that answers `reply` once: a result as its JSON text, or, when long, as
// {answer: name}, the text being held in `answers` for the page to fetch; an error as its plain
// text. It may be settled, copied and dropped on any
// thread: the answer and the release of the reply always travel to the main thread, the only
// thread on which WebKit may touch them. A reply dropped unsettled is rejected rather than left
// hanging, so the page's promise always ends.
app::Responder responder_for(WebKitScriptMessageReply* reply, JSCContext* context,
                             std::shared_ptr<HeldAnswers> answers);

}  // namespace sorvane::platform
