// The backend-neutral part of the XML tree.
#include "platform/xml.h"

namespace kfp {
namespace {

bool IsXmlBlank(char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; }

// Walks depth first, so text comes out in document order: <a>x<b>y</b>z</a> gives "xyz". Comments
// and other kOther nodes add nothing. The recursion goes as deep as the elements are nested.
void AppendText(const XmlNode& node, u16string* out) {
  for (const XmlNode& child : node.children) {
    if (child.kind == XmlNode::kText) {
      out->append(child.value);
    } else if (child.kind == XmlNode::kElement) {
      AppendText(child, out);
    }
  }
}

}  // namespace

// The pointer refers into `attributes` and is valid only while that vector and its node stay
// unchanged.
const XmlAttribute* XmlNode::FindAttribute(const u16string& attribute_name) const {
  for (const XmlAttribute& a : attributes) {
    if (a.name == attribute_name) return &a;
  }
  return nullptr;
}

XmlLoad StreamByLoading(Xml* xml, const u16string& path, XmlStreamVisitor* visitor,
                        XmlParseError* error) {
  XmlNode root;
  XmlLoad loaded = xml->LoadFile(path, &root, error);
  if (loaded != XmlLoad::kOk) return loaded;
  std::vector<XmlNode> children;
  children.swap(root.children);
  visitor->Root(root);
  for (const XmlNode& child : children) visitor->Child(child);
  return loaded;
}

u16string XmlNode::Text() const {
  u16string all;
  if (kind == kText) {
    all = value;
  } else if (kind == kElement) {
    // The common element holds one text node: no concatenation needed.
    if (children.size() == 1 && children[0].kind == kText) {
      all = children[0].value;
    } else {
      AppendText(*this, &all);
    }
  }
  size_t b = 0, e = all.size();
  while (b < e && IsXmlBlank(all[b])) ++b;
  while (e > b && IsXmlBlank(all[e - 1])) --e;
  if (b == 0 && e == all.size()) return all;
  // Text of blanks only ends the first loop with b == e, which makes this an empty string.
  return all.substr(b, e - b);
}

}  // namespace kfp
