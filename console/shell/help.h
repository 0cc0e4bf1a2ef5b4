// The built-in help: pages on the API, the language and the prompt commands, looked up by
// exact topic name and printed onto the console.
#pragma once

#include <string>
#include <vector>

// Prints every page of the topic (in table order), or says that there is none. Without a
// topic, the topic is the word under the code editor's cursor, each page on a cleared screen.
void print_help_topic(const char *topic);
// The table's size and its topic names in order (for checks of the table).
int help_page_count();
std::vector<std::string> help_topic_names();
// Page i's lines as the table holds them: a kind letter, a blank and the text (for the tests
// that run the pages' examples).
std::vector<std::string> help_page_lines(int page);

void zandev_install_help();
