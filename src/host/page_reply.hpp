#pragma once

#include <webkit2/webkit2.h>

#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "commands/dispatcher.hpp"
#include "host/glib_handles.hpp"
#include "json/write.hpp"

namespace dovex::host {

// The answer channel of one call from a page: used once, on the main thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(webkit_script_message_reply_ref(reply)),
        context_(GObjectRef<JSCContext>::share(context)) {}
  PageReply(const PageReply&) = delete;
  PageReply& operator=(const PageReply&) = delete;

  void send(commands::CallAnswer reply) {
    // A value the body wrote as text goes in unparsed.
    std::string text = reply ? std::move(*reply).framed("{\"ok\":true,\"value\":", "}")
                             : "{\"ok\":false,\"error\":" +
                                   json::compact_text(nlohmann::ordered_json(reply.error())) + "}";
    // The reply crosses as its JSON text, which the page parses: a string is
    // copied to the web process whole, where a value would first be built as
    // objects here and then copied over member by member (for a list
    // of thousands of records: most of its time to the first drawn list).
    GObjectRef<JSCValue> value(jsc_value_new_string(context_.get(), text.c_str()));
    webkit_script_message_reply_return_value(reply_.get(), value.get());
  }

 private:
  ScriptReplyOwned reply_;
  GObjectRef<JSCContext> context_;
};

using PageReplyPtr = std::shared_ptr<PageReply>;

}  // namespace dovex::host
