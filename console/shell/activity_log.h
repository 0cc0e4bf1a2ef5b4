// The activity log: one step of it per machine step, and the buffer appended to the file
// ("activity_log.txt", append-only) when the program ends or a cart changes.
#pragma once

void log_activity();
void flush_activity_log_buffer();
// At start-up: the log starts afresh, so its next entry writes its cart's header.
void reset_activity_log();

void zandev_install_activity_log();
