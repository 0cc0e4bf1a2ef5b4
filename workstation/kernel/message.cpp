// Process messages (see message.h).
#include "workstation/kernel/message.h"

#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace {

Buffer *shared_read_buffer = nullptr;  // lives for the whole run

int append_record(Process *p, const void *bytes, int32_t n) {
  if (p == nullptr) return 0;
  Buffer *in = p->inbox;
  if (in == nullptr) {
    printf("*** no message buffer: %lld\n", static_cast<long long>(p->id));
    return 0;
  }
  if (in->length > kInboxLimit) return 0;
  int64_t before = in->length;
  if (bwrite_uint32(static_cast<uint32_t>(n), in) != 4 || (n > 0 && bwrite(bytes, n, 1, in) != n)) {
    // the buffer's own 2 GiB limit: leave no half record behind
    in->length = static_cast<int32_t>(before);
    in->cursor = in->length;
    return 0;
  }
  return n + 4;
}

// The machine's events for the window manager are dropped when it does not exist.
void send_to_wm(Buffer *msg) {
  Process *wm = get_process(PID_WINDOW_MANAGER);
  if (wm != nullptr) send_process_message(wm, msg);
}

}  // namespace

Buffer *create_inbox() { return create_buffer_2(16384 - 1, BUFFER_GROUP_PROCESS); }

int send_process_message(Process *p, const Buffer *msg) {
  if (msg == nullptr) return 0;
  return append_record(p, msg->data, msg->length);
}

int send_process_message_string(Process *p, const char *s) {
  size_t n = s != nullptr ? strlen(s) : 0;
  if (n > INT32_MAX - 8) return 0;
  return append_record(p, s, static_cast<int32_t>(n));
}

Buffer *read_process_message(Process *p, Buffer *out) {
  if (p == nullptr || p->inbox == nullptr || p->inbox->length == 0) return nullptr;
  Buffer *in = p->inbox;
  in->cursor = 0;
  uint32_t n = bread_uint32(in);
  // records are only ever written whole, so the length is always covered; clamp anyway
  int64_t avail = static_cast<int64_t>(in->length) - 4;
  if (n > avail) n = static_cast<uint32_t>(avail < 0 ? 0 : avail);
  if (out == nullptr) {
    if (shared_read_buffer == nullptr)
      shared_read_buffer = create_buffer_2(static_cast<int>(n), BUFFER_GROUP_PROCESS);
    bclear(shared_read_buffer);
    out = shared_read_buffer;
  }
  bwrite(in->data + 4, static_cast<int>(n), 1, out);
  bcrop(in, static_cast<int>(n) + 4, in->length - static_cast<int>(n) - 4);
  in->cursor = in->length;
  return out;
}

void report_error(const char *msg) {
  if (msg == nullptr) msg = "unknown error";
  Buffer *b = create_buffer_2(256, BUFFER_GROUP_PROCESS);
  bappend_str(b, "{event=\"report_error\",content=\"");
  bappend_str_escaped(b, msg);
  char tail[128];
  snprintf(tail, sizeof tail, "\",_from=%lld,_sent_t=%lld,_flags=%d}",
           static_cast<long long>(cproc != nullptr ? cproc->id : 0), static_cast<long long>(os_get_time()),
           cproc != nullptr ? cproc->flags : 0);
  bappend_str(b, tail);
  send_to_wm(b);
  destroy_buffer(b);
  klog("SYSTEM ERROR: %s\n", msg);
}

void notify(const char *text) {
  Buffer *b = create_buffer_2(256, BUFFER_GROUP_PROCESS);
  bappend_str(b, "{event=\"user_notification\",content=\"");
  bappend_str_escaped(b, text != nullptr ? text : "");
  bappend_str(b, "\"}");
  send_to_wm(b);
  destroy_buffer(b);
}

void send_child_completed(const Process *child) {
  if (child->parent_id == 0) return;
  Process *parent = get_process(child->parent_id);
  if (parent == nullptr) return;
  char text[160];
  snprintf(text, sizeof text, "{event=\"child_completed\",_from=2,_sent_t=%lld,proc_id=%lld}",
           static_cast<long long>(os_get_time()), static_cast<long long>(child->id));
  send_process_message_string(parent, text);
}
