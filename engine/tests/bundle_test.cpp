// The exporters' application property list: a name with markup characters still gives a
// well-formed file, and each program's identifier and document type come through.
#include <gtest/gtest.h>

#include <string>

#include "engine/bundle.h"
#include "engine/strutil.h"

TEST(Bundle, PlistEscapesTheNameEverywhereItStands) {
  const std::string t = kelm_bundle_plist("R&D <1>", "com.maker.", "Owner");
  EXPECT_EQ(t.find("R&D"), std::string::npos);
  EXPECT_NE(t.find("<!DOCTYPE plist PUBLIC \"-//Owner//DTD PLIST 1.0//EN\""), std::string::npos);
  EXPECT_NE(t.find("\t<key>CFBundleIdentifier</key>\n\t<string>com.maker.R&amp;D &lt;1&gt;</string>\n"),
            std::string::npos);
  EXPECT_NE(t.find("\t<string>R&amp;D &lt;1&gt;.icns</string>\n"), std::string::npos);
  EXPECT_EQ(t.substr(t.size() - 17), "</dict>\n</plist>\n");
}

TEST(Bundle, XmlEscapeKeepsWholeEntitiesWithinALimit) {
  EXPECT_EQ(kelm_xml_escaped("a<b>&\"c'"), "a&lt;b&gt;&amp;&quot;c&#39;");
  EXPECT_EQ(kelm_xml_escaped("&&&&", 9), "&amp;");
  EXPECT_EQ(kelm_xml_escaped("ab&", 4), "ab");
  EXPECT_EQ(kelm_xml_escaped("", 0), "");
}
