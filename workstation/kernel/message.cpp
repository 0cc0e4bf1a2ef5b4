// Process messages (see message.h).
#include "workstation/kernel/message.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <unordered_map>
#include <vector>

#include "workstation/kernel/buffer.h"
#include "workstation/kernel/process.h"
#include "workstation/kernel/services.h"

namespace {

Buffer *shared_read_buffer = nullptr;  // lives for the whole run

constexpr int kSenderTag = 12;                // a record's tree (8 bytes) and bytes (4)
constexpr int64_t kInboxStart = 16384;        // an inbox's first storage
std::unordered_map<int64_t, int64_t> queued;  // tree -> bytes of its records not yet read

// The window manager's inbox (see message.h): the machine's input events, and one queue for each
// sender, read in turn.
constexpr int64_t kRecordStorage = 48;  // what a queued record costs beside its bytes
struct SenderQueue {
  int64_t sender = 0;  // the program tree; 0 for the machine and the system's own
  std::deque<std::string> records;
  int64_t bytes = 0;      // of its records and their lengths, as a share counts them
  int round_records = 0;  // what this round of reads has taken of it
  int64_t round_bytes = 0;
};
struct WmInbox {
  std::deque<std::string> input;
  std::vector<SenderQueue> senders;
  size_t turn = 0;  // the queue the next read looks at first
  int round_records = 0;
  int64_t round_bytes = 0;
  int64_t storage = 0;  // of every queued record, input included
} wm_inbox;

bool is_wm(const Process *p) { return p->id == PID_WINDOW_MANAGER; }

int64_t record_storage(size_t n) { return static_cast<int64_t>(n) + kRecordStorage; }

void wm_clear() {
  for (const SenderQueue &q : wm_inbox.senders)
    if (q.sender != 0) {
      auto it = queued.find(q.sender);
      if (it != queued.end() && (it->second -= q.bytes) <= 0) queued.erase(it);
    }
  wm_inbox = WmInbox{};
}

// What the inbox's storage changed by since it was last counted goes into the machine's count,
// whoever changed it.
void count_inbox(Process *p) {
  const int64_t now = (p->inbox != nullptr ? p->inbox->capacity : 0) +
                      (p->inbox_senders != nullptr ? p->inbox_senders->capacity : 0) +
                      (is_wm(p) ? wm_inbox.storage : 0);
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

// A record for the window manager goes to the queue of the process it is about (`about`): the
// machine and the system's own share one, each other program tree has its own, held to the
// inbox's limit and, what `from` sends, to its tree's share of the machine's ceiling.
int append_wm_record(Process *wm, const void *bytes, int32_t n, const Process *from, const Process *about) {
  const int64_t sender = process_is_system(about) ? 0 : about->tree;
  SenderQueue *q = nullptr;
  for (SenderQueue &s : wm_inbox.senders)
    if (s.sender == sender) q = &s;
  const int64_t record = int64_t{n} + 4;
  if ((q != nullptr && q->bytes > kInboxLimit) || !sender_may_queue(from, record, record_storage(n)))
    return 0;
  if (q == nullptr) {
    wm_inbox.senders.push_back({});
    q = &wm_inbox.senders.back();
    q->sender = sender;
  }
  q->records.emplace_back(static_cast<const char *>(bytes), static_cast<size_t>(n));
  q->bytes += record;
  if (sender != 0) queued[sender] += record;
  wm_inbox.storage += record_storage(n);
  count_inbox(wm);
  return n + 4;
}

// The machine's own events (notices, a child's end) are sent as the machine's, whichever
// process runs: NULL. Every other record is the current process's.
int append_record(Process *p, const void *bytes, int32_t n, const Process *from) {
  if (p == nullptr) return 0;
  Buffer *in = p->inbox;
  if (in == nullptr) {
    printf("*** no message buffer: %lld\n", static_cast<long long>(p->id));
    return 0;
  }
  if (is_wm(p)) return append_wm_record(p, bytes, n, from, from);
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

// The n bytes of a record's text at the cursor of `out`, or in the shared buffer (cleared first).
Buffer *hand_out(const void *text, uint32_t n, Buffer *out) {
  if (out == nullptr) {
    if (shared_read_buffer == nullptr)
      shared_read_buffer = create_buffer_2(static_cast<int>(n), BUFFER_GROUP_PROCESS);
    bclear(shared_read_buffer);
    out = shared_read_buffer;
  }
  bwrite(text, static_cast<int>(n), 1, out);
  return out;
}

// The next record of the window manager's inbox: every input event first, then the senders'
// queues in turn, one record of each, while the round leaves the sender (and the round as a
// whole) room. A round ends with the read that finds nothing, which begins the next; the turn
// goes on from where it stopped, so the senders that a full round left waiting go first.
bool next_wm_record(std::string *r) {
  WmInbox &w = wm_inbox;
  if (!w.input.empty()) {
    *r = std::move(w.input.front());
    w.input.pop_front();
    w.storage -= record_storage(r->size());
    return true;
  }
  const size_t n = w.senders.size();
  for (size_t k = 0; k < n && w.round_records < kWmRoundRecords && w.round_bytes < kWmRoundBytes; k++) {
    const size_t at = (w.turn + k) % n;
    SenderQueue &q = w.senders[at];
    if (q.records.empty() || q.round_records >= kWmSenderRecords) continue;
    const int64_t record = static_cast<int64_t>(q.records.front().size()) + 4;
    // (a record larger than a round's bytes is read alone, as the first of its sender's round)
    if (q.round_records > 0 && q.round_bytes + record > kWmSenderBytes) continue;
    *r = std::move(q.records.front());
    q.records.pop_front();
    q.bytes -= record;
    q.round_records++, q.round_bytes += record;
    w.round_records++, w.round_bytes += record;
    if (q.sender != 0) unqueue(q.sender, record);
    w.storage -= record_storage(r->size());
    w.turn = (at + 1) % n;
    return true;
  }
  // the round is over: the next one gives every sender its room again, and queues that are
  // empty go
  size_t kept = 0, turn = 0;
  for (size_t i = 0; i < n; i++) {
    if (i == w.turn) turn = kept;
    if (w.senders[i].records.empty()) continue;
    if (kept != i) w.senders[kept] = std::move(w.senders[i]);
    w.senders[kept].round_records = 0;
    w.senders[kept].round_bytes = 0;
    kept++;
  }
  w.senders.resize(kept);
  w.turn = kept > 0 ? turn % kept : 0;
  w.round_records = 0;
  w.round_bytes = 0;
  return false;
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
  if (is_wm(p)) wm_clear();
  destroy_buffer(p->inbox);
  destroy_buffer(p->inbox_senders);
  p->inbox = p->inbox_senders = nullptr;
  count_inbox(p);
}

int send_input_event(const char *text) {
  Process *wm = get_process(PID_WINDOW_MANAGER);
  if (wm == nullptr || wm->inbox == nullptr || text == nullptr) return 0;
  const size_t n = strlen(text);
  if (wm_inbox.storage + record_storage(n) > machine_memory_limit) return 0;
  wm_inbox.input.emplace_back(text, n);
  wm_inbox.storage += record_storage(n);
  count_inbox(wm);
  return static_cast<int>(n) + 4;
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
  if (p != nullptr && p->inbox != nullptr && is_wm(p)) {
    std::string r;
    const bool got = next_wm_record(&r);
    count_inbox(p);
    return got ? hand_out(r.data(), static_cast<uint32_t>(r.size()), out) : nullptr;
  }
  if (p == nullptr || p->inbox == nullptr || p->inbox->length == 0) return nullptr;
  Buffer *in = p->inbox;
  in->cursor = 0;
  uint32_t n = bread_uint32(in);
  // records are only ever written whole, so the length is always covered; clamp anyway
  int64_t avail = static_cast<int64_t>(in->length) - 4;
  if (n > avail) n = static_cast<uint32_t>(avail < 0 ? 0 : avail);
  out = hand_out(in->data + 4, n, out);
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
  // a program's errors wait in its tree's queue (as the machine's: an error past the ceiling,
  // out of memory, is still told)
  Process *wm = get_process(PID_WINDOW_MANAGER);
  if (wm != nullptr && wm->inbox != nullptr) append_wm_record(wm, b->data, b->length, nullptr, cproc);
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
