/*
 * Builds the XML text of a property list by running one table of key and value pairs through a
 * loop, between a fixed head and a fixed tail.
 */
#include "engine/bundle.h"

#include <utility>

#include "engine/strutil.h"

std::string kelm_bundle_plist(const char *name, const char *identifier_prefix, const char *doctype_owner) {
  const std::string n = kelm_xml_escaped(name);
  // The loop below inserts values as they stand, so text from an argument is escaped before it
  // enters the table. Each value is written as a string, "YES" and "TRUE" included.
  const std::pair<const char *, std::string> keys[] = {
      {"CFBundleExecutable", n},
      {"CFBundleGetInfoString", n},
      {"CFBundleIconFile", n + ".icns"},
      {"CFBundleIdentifier", kelm_xml_escaped(identifier_prefix) + n},
      {"CFBundleInfoDictionaryVersion", "6.0"},
      {"CFBundleName", n},
      {"CFBundlePackageType", "APPL"},
      {"CFBundleShortVersionString", n},
      {"CFBundleSignature", "????"},
      {"CFBundleVersion", n},
      {"LSMinimumSystemVersion", "10.6"},
      {"NSHighResolutionCapable", "YES"},
      {"NSSupportsAutomaticGraphicsSwitching", "TRUE"},
  };
  std::string text = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist PUBLIC \"-//";
  text += doctype_owner;
  text +=
      "//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">\n<dict>\n";
  for (const auto &[key, value] : keys)
    text += "\t<key>" + std::string(key) + "</key>\n\t<string>" + value + "</string>\n";
  text += "</dict>\n</plist>\n";
  return text;
}
