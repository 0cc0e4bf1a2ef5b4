// Stand-ins for the neighbours' services that the carts call (the runtime's prompt printer,
// the shell's message bar): they record what the carts hand them.
#include <string>
#include <vector>

std::vector<std::string> printed;
std::vector<std::string> shown;

void zan_print(const char *text) { printed.emplace_back(text); }
void zan_print_col(const char *text, int) { printed.emplace_back(text); }
void show_message(const char *text, int) { shown.emplace_back(text); }
