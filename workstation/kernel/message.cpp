// Process messages (see message.h).
#include "workstation/kernel/message.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <unordered_map>

#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace {

Buffer *shared_read_buffer = nullptr;  // lives for the whole run

constexpr int kSenderTag = 12;                // a record's tree (8 bytes) and bytes (4)
constexpr int64_t kInboxStart = 16384;        // an inbox's first storage
std::unordered_map<int64_t, int64_t> queued;  // tree -> bytes of its records not yet read

// What the inbox's storage changed by since it was last counted goes into the machine's count,
// whoever changed it.
void count_inbox(Process *p) {
  const int64_t now = (p->inbox != nullptr ? p->inbox->capacity : 0) +
                      (p->inbox_senders != nullptr ? p->inbox_senders->capacity : 0);
  machine_message_bytes += now - p->inbox_counted;
  p->inbox_counted = now;
}

// The storage a buffer grows by to take n more bytes (buffers grow to twice what they need):
// at most what the writes of a record make it grow by.
int64_t growth_for(const Buffer *b, int64_t n) {
  const int64_t needed = int64_t{b->length} + n + 1;
  return needed > b->capacity ? 2 * needed - b->capacity : 0;
}

void unqueue(int64_t tree, int64_t bytes) {
  auto it = queued.find(tree);
  if (it == queued.end()) return;
  it->second -= bytes;
  if (it->second <= 0) queued.erase(it);
}

// Whether `from` may queue a record of `record` bytes that grows the storage by `growth`: the
// system's own (and the machine, NULL) always; any other within the machine's ceiling and its
// tree's share of it.
bool sender_may_queue(const Process *from, int64_t record, int64_t growth) {
  if (process_is_system(from)) return true;
  if (!machine_ceiling_allows(from, growth)) return false;
  auto it = queued.find(from->tree);
  return share_allows(from, machine_memory_limit, machine_memory_held + machine_message_bytes,
                      it != queued.end() ? it->second : 0, record);
}

// The machine's own events (error reports, notices, a child's end) are sent as the machine's,
// whichever process runs: NULL. Every other record is the current process's.
int append_record(Process *p, const void *bytes, int32_t n, const Process *from) {
  if (p == nullptr) return 0;
  Buffer *in = p->inbox;
  if (in == nullptr) {
    printf("*** no message buffer: %lld\n", static_cast<long long>(p->id));
    return 0;
  }
  if (in->length > kInboxLimit) return 0;
  const int64_t record = int64_t{n} + 4;
  Buffer *tags = p->inbox_senders;
  if (!sender_may_queue(from, record,
                        growth_for(in, record) + (tags != nullptr ? growth_for(tags, kSenderTag) : 0)))
    return 0;
  int64_t before = in->length;
  if (bwrite_uint32(static_cast<uint32_t>(n), in) != 4 || (n > 0 && bwrite(bytes, n, 1, in) != n)) {
    // the buffer's own 2 GiB limit: leave no half record behind
    in->length = static_cast<int32_t>(before);
    in->cursor = in->length;
    count_inbox(p);
    return 0;
  }
  if (tags != nullptr) {
    const int64_t tree = from != nullptr ? from->tree : 0;
    tags->cursor = tags->length;
    bwrite(&tree, sizeof tree, 1, tags);
    bwrite_uint32(static_cast<uint32_t>(record), tags);
    queued[tree] += record;
  }
  count_inbox(p);
  return n + 4;
}

// The sender of the first record leaves the queue with it.
void pop_sender(Process *p) {
  Buffer *tags = p->inbox_senders;
  if (tags == nullptr || tags->length < kSenderTag) return;
  tags->cursor = 0;
  int64_t tree = 0;
  bread(&tree, sizeof tree, 1, tags);
  unqueue(tree, bread_uint32(tags));
  bcrop(tags, kSenderTag, tags->length - kSenderTag);
  tags->cursor = tags->length;
}

// Storage far beyond what is queued goes back once the inbox has been read down.
void shrink(Buffer *b, int64_t least) {
  if (b->capacity > 4 * least && b->capacity > 4 * (int64_t{b->length} + 1))
    bfit(b, std::max(least, 2 * (int64_t{b->length} + 1)));
}

// The machine's events for the window manager are dropped when it does not exist.
void send_to_wm(Buffer *msg) {
  Process *wm = get_process(PID_WINDOW_MANAGER);
  if (wm != nullptr) append_record(wm, msg->data, msg->length, nullptr);
}

}  // namespace

void inbox_open(Process *p) {
  p->inbox = create_buffer_2(kInboxStart - 1, BUFFER_GROUP_PROCESS);
  p->inbox_senders = create_buffer_2(255, BUFFER_GROUP_PROCESS);
  count_inbox(p);
}

void inbox_close(Process *p) {
  if (Buffer *tags = p->inbox_senders) {
    for (int at = 0; at + kSenderTag <= tags->length; at += kSenderTag) {
      int64_t tree = 0;
      uint32_t bytes = 0;
      memcpy(&tree, tags->data + at, sizeof tree);
      memcpy(&bytes, tags->data + at + sizeof tree, sizeof bytes);
      unqueue(tree, bytes);
    }
  }
  destroy_buffer(p->inbox);
  destroy_buffer(p->inbox_senders);
  p->inbox = p->inbox_senders = nullptr;
  count_inbox(p);
}

int64_t queued_message_bytes(int64_t tree) {
  auto it = queued.find(tree);
  return it != queued.end() ? it->second : 0;
}

int send_process_message(Process *p, const Buffer *msg) {
  if (msg == nullptr) return 0;
  return append_record(p, msg->data, msg->length, cproc);
}

int send_process_message_string(Process *p, const char *s) {
  size_t n = s != nullptr ? strlen(s) : 0;
  if (n > INT32_MAX - 8) return 0;
  return append_record(p, s, static_cast<int32_t>(n), cproc);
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
  pop_sender(p);
  shrink(in, kInboxStart);
  if (p->inbox_senders != nullptr) shrink(p->inbox_senders, 256);
  count_inbox(p);
  return out;
}

void report_error(const char *msg) {
  if (msg == nullptr) msg = "unknown error";
  Buffer *b = create_buffer_2(256, BUFFER_GROUP_PROCESS);
  bappend_str(b, "{event=\"report_error\",content=\"");
  bappend_str_escaped(b, msg);
  char tail[128];
  snprintf(tail, sizeof tail, "\",_from=%lld,_sent_t=%lld,_flags=%d",
           static_cast<long long>(cproc != nullptr ? cproc->id : 0), static_cast<long long>(os_get_time()),
           cproc != nullptr ? cproc->flags : 0);
  bappend_str(b, tail);
  // the sender is often gone by the time the report is read (an error ends it)
  if (cproc != nullptr) {
    bappend_str(b, ",_name=\"");
    bappend_str_escaped(b, cproc->name);
    bappend_str(b, "\",_prog=\"");
    bappend_str_escaped(b, cproc->prog);
    if (process_is_system(cproc))
      snprintf(tail, sizeof tail, "\",_tree=false");
    else
      snprintf(tail, sizeof tail, "\",_tree=%lld", static_cast<long long>(cproc->tree));
    bappend_str(b, tail);
    if (cproc->sandboxed) {
      char mark[256];
      process_mark(cproc, mark, sizeof mark);
      bappend_str(b, ",_mark=\"");
      bappend_str_escaped(b, mark);
      bappend_str(b, "\"");
    }
  }
  bappend_str(b, "}");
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
  // a sandbox's clock stands still within a frame (see send_message)
  snprintf(text, sizeof text, "{event=\"child_completed\",_from=2,_sent_t=%lld,proc_id=%lld}",
           static_cast<long long>(parent->sandboxed ? frame_start_time : os_get_time()),
           static_cast<long long>(child->id));
  append_record(parent, text, static_cast<int32_t>(strlen(text)), nullptr);
}
