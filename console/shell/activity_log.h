// The activity log: one step of it per machine step, and the buffer appended to the file
// ("activity_log.txt", append-only) when the program ends or a cart changes.
#pragma once

void log_activity();
void flush_activity_log_buffer();

void zandev_install_activity_log();
