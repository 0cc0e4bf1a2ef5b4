// Process messages: every process has an inbox, a byte queue of records (a 32-bit
// little-endian length, then that many bytes of object text). Processes send with
// send_message and read with _read_message; the machine writes its own events (error reports
// and notifications to the window manager, process 3; child_completed to a parent) the same
// way. Main thread only.
#pragma once

#include <cstdint>

struct Buffer;
struct Process;

constexpr int64_t kInboxLimit = 16 * 1024 * 1024;  // an append is refused beyond this many held bytes

// Messages are object text written with the writer flags 3 (u8 and i16 arrays as binary
// blocks, LZ4-wrapped) and the size limit below: the writer refuses a message that would take
// more than kMessageLimit bytes once read back (its text before compression, and binary
// arrays at their full size), so no sender can make a receiver take more than that per
// message, however well it compresses.
constexpr int kObjectTextSizeLimitFlag = 0x40;
constexpr int kMessageWriterFlags = 3 | kObjectTextSizeLimitFlag;
constexpr int64_t kMessageLimit = 4 * 1024 * 1024;

// The window manager's inbox, which every program may send to, is read fairly, so that no
// sender can hold the desktop or the person's input:
// - the machine's own input events (send_input_event) wait in a queue of their own, read first
//   and whole, which is held to nothing but the machine's ceiling;
// - every other record waits in its sender's queue: one for the machine and the system's own,
//   one for each other program tree, each held to kInboxLimit and the tree's share;
// - a round of reads (the reads until one finds nothing, which is one frame of the window
//   manager's) takes the senders' queues in turn, a record of each, at most kWmSenderRecords
//   records and kWmSenderBytes bytes of one sender (a larger record is read alone) and
//   kWmRoundRecords records and kWmRoundBytes bytes in all; the next round goes on with the
//   senders this one left waiting. A flood waits in its own queue and slows only its sender;
// - a program not the system's own sends it records of at most kWmMessageLimit bytes ("message
//   too large"): nothing it may send the desktop is longer, and no record of its costs the
//   desktop more than a round's share.
constexpr int kWmSenderRecords = 16;
constexpr int64_t kWmSenderBytes = 32 * 1024;
constexpr int kWmRoundRecords = 128;
constexpr int64_t kWmRoundBytes = 256 * 1024;
constexpr int64_t kWmMessageLimit = 64 * 1024;

// A new process's inbox (capacity 16,384), and its end with the process: what it still holds
// is given back to the senders' shares and to the machine.
void inbox_open(Process *p);
void inbox_close(Process *p);
// Appends the bytes as one record; length + 4, or 0 when the process is NULL, has no inbox or
// its inbox is full. An inbox is full past kInboxLimit, and also for a sender (the current
// process; the machine's own events below are the machine's) that is not one of the system's
// own when the record would take the machine's
// queued messages past its memory ceiling, or the sender's program tree past its share of it
// (share_allows, over the ceiling's bytes): a flood stops at "inbox full" before the host's
// memory passes the ceiling, and leaves room for everyone else's messages. An inbox's storage
// shrinks again once it has been read down.
int send_process_message(Process *p, const Buffer *msg);
int send_process_message_string(Process *p, const char *s);
// An input event of the machine's (the host's keys, text, pointer, wheel, drops and quit) for
// the window manager; length + 4, or 0 when there is none or the queue would pass the ceiling.
int send_input_event(const char *text);
// Removes the first record and writes its text at the cursor of `out`, or into one shared
// buffer (cleared first) when `out` is NULL; returns that buffer, or NULL when the inbox is
// empty. The shared buffer stays valid until the next call without a buffer.
Buffer *read_process_message(Process *p, Buffer *out);
// What the window manager shows of a sender (its error windows, notices and windows) must
// say who sent it even when the sender has ended before the message is read: every message
// a process sends to process 3 carries, beside _from and _flags (whose bit 1 marks a
// sandboxed sender), the sender's _name, _prog (its program path, whose folder is a sandboxed
// program's own) and _tree (its program tree; false for the system's own), and, for a
// sandboxed sender, _mark (process_mark: the folder its tree was given, which every title and
// notice of it begins with), written by the machine when it is sent, so no sender can choose
// them.
//
// The error-report event to process 3, with the current process's identity, and
// "SYSTEM ERROR: ..." in the log. NULL reads "unknown error". A program's report is queued
// as the program's own (its tree's queue and share), the system's as the machine's.
void report_error(const char *msg);
// The notification event to process 3.
void notify(const char *text);
// The bytes of records that the program tree `tree` has queued and no receiver has read yet.
int64_t queued_message_bytes(int64_t tree);
// The child-completed event of `child` to its parent, when the parent lives.
void send_child_completed(const Process *child);
