// XML documents read into a tree (the system's XML DOM).
//
// One production instance per backend (DefaultXml), installed as
// Platform::xml: MSXML's DOM document on Windows, libxml2 on posix. Both give
// the same tree, the one MSXML builds with its default settings:
//   - elements with their names and attributes in document order;
//   - text and CDATA nodes, comments and processing instructions as child
//     nodes; text nodes of white space only are not kept;
//   - Text() of an element is the text of all its descendants with the
//     surrounding white space removed.
// No external entity or DTD is ever fetched.
#ifndef KFP_PLATFORM_XML_H_
#define KFP_PLATFORM_XML_H_

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace kfp {

struct XmlAttribute {
  u16string name;
  u16string value;
};

struct XmlNode {
  enum Kind : uint8_t {
    kElement,
    kText,   // text or CDATA; `value` holds it as written (entities expanded)
    kOther,  // comment, processing instruction, entity reference
  };
  Kind kind = kElement;
  u16string name;                        // element name
  u16string value;                       // text of a text node
  std::vector<XmlAttribute> attributes;  // elements only, in document order
  std::vector<XmlNode> children;         // child nodes in document order

  bool IsElement() const { return kind == kElement; }
  bool HasChildNodes() const { return !children.empty(); }
  // The attribute of exactly this name, or null.
  const XmlAttribute* FindAttribute(const u16string& attribute_name) const;
  // Descendant text, surrounding white space (blank, tab, CR, LF) removed.
  u16string Text() const;
};

// What a backend knows about a document that did not load. MSXML under Wine
// reports no detail (0x80004005, line 0).
struct XmlParseError {
  uint32_t code = 0;  // HRESULT on Windows, libxml2 error number on posix
  int32_t line = 0;
  int32_t position = 0;  // column of the line
  u16string reason;
};

enum class XmlLoad {
  kOk,
  kNoParser,   // the DOM could not be created
  kNotLoaded,  // the file is missing, unreadable or not well-formed
};

// Receives a document while it is read: the document element first, with
// its name and attributes but no children, then each of its child nodes,
// complete with its subtree, in document order. A node lives only for the
// call.
class XmlStreamVisitor {
 public:
  virtual ~XmlStreamVisitor() = default;
  virtual void Root(const XmlNode& root) = 0;
  virtual void Child(const XmlNode& child) = 0;
};

class Xml {
 public:
  virtual ~Xml() = default;
  // Reads and parses the whole file. On kOk *root is the document element
  // (children of the document outside it are dropped); on kNotLoaded *error
  // tells why where the backend knows. Thread-safe: on Windows COM is
  // initialised on the calling thread for the call and ended again.
  virtual XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) = 0;
  // Reads the file as LoadFile does and hands the tree to `visitor` as it
  // goes, so that the whole tree never needs to be held. The calls stop
  // where a malformed document ends the parse: what the visitor received
  // counts only when kOk comes back. Same result and errors as LoadFile.
  virtual XmlLoad StreamFile(const u16string& path, XmlStreamVisitor* visitor,
                             XmlParseError* error) = 0;
  // Parses a whole document held in memory, as LoadFile parses a file: the
  // same tree and errors. Any encoding its declaration names is ignored.
  virtual XmlLoad LoadText(const u16string& text, XmlNode* root, XmlParseError* error) = 0;
};

// StreamFile for a backend whose parser only builds whole trees: loads the
// tree through `xml`, then makes the calls.
XmlLoad StreamByLoading(Xml* xml, const u16string& path, XmlStreamVisitor* visitor,
                        XmlParseError* error);

// Forwards every call to its target; a test overrides one method.
class XmlWrapper : public Xml {
 public:
  explicit XmlWrapper(Xml* target) : target_(target) {}
  Xml* target() const { return target_; }

  XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) override {
    return target_->LoadFile(path, root, error);
  }
  XmlLoad StreamFile(const u16string& path, XmlStreamVisitor* visitor,
                     XmlParseError* error) override {
    return target_->StreamFile(path, visitor, error);
  }
  XmlLoad LoadText(const u16string& text, XmlNode* root, XmlParseError* error) override {
    return target_->LoadText(text, root, error);
  }

 private:
  Xml* target_;
};

// The backend's production instance; lives for the whole process.
Xml* DefaultXml();

}  // namespace kfp

#endif  // KFP_PLATFORM_XML_H_
