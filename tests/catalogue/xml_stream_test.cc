// Streaming a document hands over the tree that LoadFile builds, one child
// of the document element at a time.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "base/text.h"
#include "platform/platform.h"
#include "platform/xml.h"
#include "support/platform_scratch.h"
#include "support/seam.h"

namespace kfptest {
namespace {

using kfp::XmlNode;

// The node and its subtree as one line, for comparing trees.
std::u16string Shape(const XmlNode& n) {
  // The kind leads as one digit, so nodes of different kinds never compare equal even when name
  // and value agree. Attributes and children follow in stored order, which makes a change of order
  // a difference too.
  std::u16string s =
      std::u16string(1, static_cast<char16_t>(u'0' + n.kind)) + n.name + u"=" + n.value;
  for (const kfp::XmlAttribute& a : n.attributes) s += u" @" + a.name + u"=" + a.value;
  s += u"{";
  for (const XmlNode& c : n.children) s += Shape(c) + u";";
  return s + u"}";
}

// Turns each node into its one-line shape during the callback, so a test can compare after the
// parse without holding on to the nodes.
class Recorder : public kfp::XmlStreamVisitor {
 public:
  void Root(const XmlNode& root) override {
    ++roots;
    // Kept apart from the shape so a test can state directly that Root is called before any child
    // is attached.
    root_children = root.children.size();
    root_shape = Shape(root);
  }
  void Child(const XmlNode& child) override {
    // Throws before storing, so with throw_at = 1 the first child is recorded and the second is
    // not. The default of -1 never throws.
    if (throw_at >= 0 && static_cast<int>(children.size()) == throw_at)
      throw std::runtime_error("stop");
    children.push_back(Shape(child));
  }
  int roots = 0;
  size_t root_children = 0;
  std::u16string root_shape;
  std::vector<std::u16string> children;
  int throw_at = -1;
};

class XmlStream : public testing::Test {
 protected:
  std::u16string Write(const std::string& bytes) {
    std::u16string path = folder_ / u"doc.xml";
    EXPECT_TRUE(WriteBytes(path, bytes));
    return path;
  }
  ScratchFolder folder_;
};

TEST_F(XmlStream, ChildrenArriveAsLoadFileHasThem) {
  // Text long enough to span the reader's pieces.
  const std::string big(200000, 'x');
  const std::u16string path = Write(
      "<?xml version=\"1.0\"?>\n<!-- before -->\n<product name=\"M\" rt=\"1\">\n"
      "  <!-- note -->\n  <item a=\"1\"><v> 1.0 </v><hwid version=\"2\">PCI</hwid></item>\n"
      "  loose text\n  <empty/>\n  <![CDATA[<raw>]]>\n  <?pi x?>\n"
      "  <item b=\"&amp;\"><d>" +
      big + "</d></item>\n</product>\n");
  XmlNode root;
  kfp::XmlParseError error;
  // The tree from LoadFile serves as the expected value for the streamed children, so both readers
  // see the same file.
  ASSERT_EQ(kfp::Sys().xml->LoadFile(path, &root, &error), kfp::XmlLoad::kOk);
  Recorder r;
  ASSERT_EQ(kfp::Sys().xml->StreamFile(path, &r, &error), kfp::XmlLoad::kOk);
  EXPECT_EQ(r.roots, 1);
  EXPECT_EQ(r.root_children, 0u);
  ASSERT_EQ(r.children.size(), root.children.size());
  for (size_t i = 0; i < root.children.size(); ++i)
    EXPECT_EQ(r.children[i], Shape(root.children[i])) << i;
  // Streaming passes the document element without children, so they are removed here for the
  // shapes to match. This has to come after the loop, which still needs them.
  root.children.clear();
  EXPECT_EQ(r.root_shape, Shape(root));
}

// The first item is complete and the second closes in the wrong order, so the parse fails only
// after valid content.
TEST_F(XmlStream, MalformedDocumentFailsAfterWhatCameBefore) {
  Recorder r;
  kfp::XmlParseError error;
  const std::u16string path =
      Write("<product name=\"M\"><item a=\"1\"><v>1</v></item><item><v>2</item></product>");
  EXPECT_EQ(kfp::Sys().xml->StreamFile(path, &r, &error), kfp::XmlLoad::kNotLoaded);
  EXPECT_NE(error.code, 0u);
  // A new recorder, because the first may already have seen a root; here roots must stay 0.
  Recorder missing;
  EXPECT_EQ(kfp::Sys().xml->StreamFile(folder_ / u"none.xml", &missing, &error),
            kfp::XmlLoad::kNotLoaded);
  EXPECT_EQ(missing.roots, 0);
  EXPECT_EQ(kfp::Sys().xml->StreamFile(Write(""), &missing, &error), kfp::XmlLoad::kNotLoaded);
}

TEST_F(XmlStream, VisitorExceptionReachesTheCaller) {
  Recorder r;
  r.throw_at = 1;
  kfp::XmlParseError error;
  const std::u16string path = Write("<product><a>1</a><b>2</b><c>3</c></product>");
  EXPECT_THROW(kfp::Sys().xml->StreamFile(path, &r, &error), std::runtime_error);
  // Only the child before the throw is there, so the one after it was not delivered either.
  EXPECT_EQ(r.children.size(), 1u);
}

}  // namespace
}  // namespace kfptest
