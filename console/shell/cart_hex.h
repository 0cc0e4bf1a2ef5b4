// Cart hex files: a whole cart travels as "[cart]" hex text.
#pragma once

// A cart file as "[cart]" hex text and back: 0 done, 1 source unreadable (or destination not
// writable for the second), 2 destination not writable. A failed write leaves no file.
int convert_binary_file_to_hex(const char *source, const char *destination);
int convert_hex_to_binary_file(const char *text, const char *destination);

// Installs the two cart hex file converters into the library table.
void zandev_install_cart_hex_files();
