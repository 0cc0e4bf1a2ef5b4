// The property list inside an exported desktop application bundle, shared by both programs'
// exporters.
#pragma once

#include <string>

// The text of Contents/Info.plist for an application called `name` (escaped here, so any
// name gives a well-formed file). The bundle identifier is `identifier_prefix` followed by
// the name; `doctype_owner` is the owner named in the document type's public identifier.
std::string kelm_bundle_plist(const char *name, const char *identifier_prefix, const char *doctype_owner);
