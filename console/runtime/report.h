// Console text, error reports in the terms the user edits in (code tab and line), and the
// run chain of carts that loaded each other.
#pragma once

#include <cstdint>

namespace kqlua {
struct lua_State;
}
struct CartNotes;

// Console text: 32 characters a row, 6 pixels a row, at the print cursor.
void zan_print_col(const char *text, int colour);
void zan_print(const char *text);
void zan_print_2(const char *format, int a, int b);
void zan_print_2_col(const char *format, int a, int b, int colour);
void error_zan_print_col(const char *text, int colour);
// Shows what a cart operation handed back (console/carts/notes.h): prompt lines here, message-bar
// texts through the shell; lines meant for the prompt only are skipped while an editor has the
// screen, and the other way round.
void report_cart_notes(const CartNotes &notes);
// A headless run of a cart (not an export): its standard output holds what the cart prints, so
// the notes about its cart files and kept backups go to standard error. Set at start-up.
extern bool cart_notes_on_stderr;
// Names, once, the backup the gate kept where its notice could not stay in sight
// (cart_state.kept_backup): what it keeps ("unsaved changes kept as", "original x.kq kept as")
// and its load name. True when one was named.
bool name_kept_backup();
// Notes the console screen as it is, just after it showed the lines naming the backup to be
// named again: where nothing draws over them before the person is back, they are not repeated.
void note_kept_backup_in_sight();

// Error reports.
void report_compile_error(const char *message, int as_command, const char *program);
void report_runtime_error(const char *message);
const char *extract_syntax_error(const char *message, int with_position);
void extract_runtime_error(const char *message);
void print_traceback(kqlua::lua_State *thread);
int find_tab_line(int line, int *tab_out);
void navigate_to_error_line(int line, int tab);
const char *get_nth_line_ex(const char *text, int n, int expand);
const char *get_nth_line(const char *text, int n);
const char *get_nth_line_raw(const char *text, int n);
void zandev_assert_message(const char *message);
// The text of code tab i (0-15) as the editors hold it.
const char *zandev_tab_text(int i);

// Run chain.
struct RunChainItem {
  char filename[256];
  char label[32];
  char param[1028];
  int32_t pending;
};
constexpr int RUN_CHAIN_CAPACITY = 512;
extern RunChainItem run_chain_item[RUN_CHAIN_CAPACITY];
extern int run_chain_items;
extern int run_chain_flag;  // kept with the chain for stat

void add_run_chain_item(const char *filename, const char *label, int pending);
void reset_run_chain();
int pop_run_chain();
const char *get_run_chain_label();
const RunChainItem *get_run_chain_filename();
const char *get_run_chain_param_str();
void run_chain_cancel_pending();
void run_chain_confirm_pending();
void follow_current_breadcrumb();

void reset_rate_limits();
