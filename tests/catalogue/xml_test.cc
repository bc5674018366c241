// The XML DOM service gives the same tree on both backends.
#include "platform/xml.h"

#include <gtest/gtest.h>

#include <string>

#include "base/text.h"
#include "platform/platform.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace kfptest {
namespace {

using kfp::XmlNode;

// Writes small documents to a scratch folder, loads them through the platform's XML service and
// checks the resulting tree or the failure. Load overwrites the same file each time and parses
// into the shared root_ and error_, so a test reads those two right after its own call. The cases
// cover the tree and its text rules, documents that are not well formed, a missing file and
// external entities.
class XmlService : public testing::Test {
 protected:
  kfp::XmlLoad Load(const std::string& bytes) {
    std::u16string path = folder_ / u"doc.xml";
    EXPECT_TRUE(WriteBytes(path, bytes));
    return kfp::Sys().xml->LoadFile(path, &root_, &error_);
  }
  ScratchFolder folder_;
  XmlNode root_;
  kfp::XmlParseError error_;
};

TEST_F(XmlService, TreeOfElementsAttributesAndText) {
  ASSERT_EQ(Load("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                 "<!-- before -->\n"
                 "<Root b=\"2\" a=\"1 &amp; 2\" c='x&#x20AC;'>\n"
                 "  <!-- note -->\n"
                 "  <leaf>  padded\ttext \r\n </leaf>\n"
                 "  <empty/>\n"
                 "  <blank>   </blank>\n"
                 "  <mixed> a <b>bold</b> c </mixed>\n"
                 "  <cdata><![CDATA[<raw> ]]></cdata>\n"
                 "  <?pi x?>\n"
                 "</Root>\n"),
            kfp::XmlLoad::kOk);
  EXPECT_EQ(root_.name, u"Root");
  ASSERT_EQ(root_.attributes.size(), 3u);
  EXPECT_EQ(root_.attributes[0].name, u"b");  // document order, not sorted
  EXPECT_EQ(root_.attributes[1].value, u"1 & 2");
  EXPECT_EQ(root_.attributes[2].value, u"x\u20AC");
  ASSERT_NE(root_.FindAttribute(u"a"), nullptr);
  // Attribute lookup is case-sensitive, and a name that is not there gives null.
  EXPECT_EQ(root_.FindAttribute(u"A"), nullptr);
  // comment, leaf, empty, blank, mixed, cdata, pi: white space is not a node.
  ASSERT_EQ(root_.children.size(), 7u);
  EXPECT_EQ(root_.children[0].kind, XmlNode::kOther);
  EXPECT_FALSE(root_.children[0].HasChildNodes());
  const XmlNode& leaf = root_.children[1];
  EXPECT_EQ(leaf.name, u"leaf");
  // Text is trimmed at both ends only; the tab inside stays.
  EXPECT_EQ(leaf.Text(), u"padded\ttext");
  EXPECT_FALSE(root_.children[2].HasChildNodes());
  EXPECT_FALSE(root_.children[3].HasChildNodes());
  EXPECT_EQ(root_.children[3].Text(), u"");
  // The three children are the text before b, b itself and the text after it.
  EXPECT_EQ(root_.children[4].children.size(), 3u);
  // The pieces " a ", "bold" and " c " are joined first and trimmed afterwards, which keeps the
  // inner spaces.
  EXPECT_EQ(root_.children[4].Text(), u"a bold c");
  // The CDATA content keeps its angle brackets as plain text but loses the trailing space like
  // other text.
  EXPECT_EQ(root_.children[5].Text(), u"<raw>");
  EXPECT_EQ(root_.children[6].kind, XmlNode::kOther);
}

TEST_F(XmlService, NotWellFormedDocumentsFail) {
  for (const char* doc : {"<a><b></a>", "", "<a>", "text only", "<a/><b/>", "<a x=1/>"}) {
    SCOPED_TRACE(doc);
    EXPECT_EQ(Load(doc), kfp::XmlLoad::kNotLoaded);
    // A failure must also leave a nonzero code in error_.
    EXPECT_NE(error_.code, 0u);
  }
}

TEST_F(XmlService, MissingFileFails) {
  EXPECT_EQ(kfp::Sys().xml->LoadFile(folder_ / u"none.xml", &root_, &error_),
            kfp::XmlLoad::kNotLoaded);
}

TEST_F(XmlService, ExternalEntitiesAreNeverRead) {
  // Placed beside doc.xml, so the relative name in the entity leads to a file that exists.
  // Otherwise a missing SECRET would prove nothing.
  std::u16string secret = folder_ / u"secret.txt";
  ASSERT_TRUE(WriteBytes(secret, "SECRET"));
  std::string doc =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY e SYSTEM \"secret.txt\">]>\n"
      "<r><v>&e;</v></r>\n";
  kfp::XmlLoad r = Load(doc);
  // A backend may refuse the document or load it. Both are accepted, as long as a loaded tree does
  // not contain the file's text.
  if (r == kfp::XmlLoad::kOk) {
    ASSERT_EQ(root_.children.size(), 1u);
    EXPECT_EQ(root_.children[0].Text().find(u"SECRET"), std::u16string::npos);
  }
}

}  // namespace
}  // namespace kfptest
