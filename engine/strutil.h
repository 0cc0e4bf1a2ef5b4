// Small string functions.
#pragma once

#include <cstddef>
#include <string>

// Plain copies that do nothing when destination and source are the same address.
char *kelm_strcpy(char *dest, const char *src);
char *kelm_strncpy(char *dest, const char *src, int n);
void kelm_lowercase(char *text);
// The first place the needle occurs in the haystack with A-Z folded to a-z, or null.
char *kelm_strcasestr(const char *haystack, const char *needle);
// A copy without leading and trailing blanks (bytes up to 0x20 and from 0x80 up). The result
// belongs to the calling thread and is replaced by its next call.
char *kelm_trim(const char *text);
// 0..63 <-> a printable alphabet of letters, digits, "." and "_"; 0 outside.
int kelm_int6_to_ascii(int v);
int kelm_ascii_to_int6(int code);
// The text with & < > " and ' written as entities. Whole characters or entities are kept
// while the result is at most `max_length` bytes, so a cut never splits an entity.
std::string kelm_xml_escaped(const char *text, size_t max_length = std::string::npos);
