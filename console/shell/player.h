// Exported players: a program that finds "data.vok" beside itself uses it as its data file
// and plays the carts packed into it instead of starting at the prompt.
#pragma once

struct cvok;

// Fills path with "data.vok" in the program's folder; 1 when that file exists.
int player_data_file_path(char *path);
// Says on standard output that the data file at path cannot be read. A player's (player 1) is
// damaged; a program that is not the console and finds neither file is a player whose data.vok
// is missing. Either way the message names the file and says that exporting again mends it.
void report_unreadable_data_file(const char *path, int player);
// Mounts items 3 on of a player's data file as embedded carts (readable by their names) and
// copies the first one's name into first_name (empty when the file holds no cart). Returns the
// number of carts mounted.
int mount_player_carts(cvok *data, char *first_name, int capacity);
// The player's title, the resource container's title string, into out (empty when missing).
void get_embedded_cart_title(const cvok *resources, char *out, int capacity);
// A player runs only its carts and has no prompt: a cart that ends, fails or calls stop() stays
// on the screen (held) and its pause menu opens and closes over it, with "reset cart" to start
// it again. A headless run (-x) ends with its cart as the console's does.
bool player_has_no_prompt();
// The cart that ended or called stop() waits under its pause menu, opened over its last screen.
void hold_stopped_cart();
// 1 while a player holds a cart that no longer runs (ended, stopped or failed).
bool player_holds_cart();
