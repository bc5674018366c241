// XML documents through MSXML's DOM document, created and released within
// each call on the calling thread, in a multithreaded apartment of its own
// (or the thread's own apartment when it already has one).
#include "platform/xml.h"

#include "platform/win32/windows_h.h"

#include <ole2.h>
#include <msxml2.h>

#include "platform/win32/windows_h.h"
#include "platform/win32/win32.h"

namespace kfp {
namespace win32 {
namespace {

// DOMDocument, in-process or local server.
const CLSID kClsidDomDocument = {
    0x2933BF90, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};
const IID kIidXmlDomDocument = {
    0x2933BF81, 0x7B36, 0x11D2, {0xB2, 0x0E, 0x00, 0xC0, 0x4F, 0x98, 0x3E, 0x60}};

// Holds one COM reference and releases it at the end of its scope. Unlike a resetting pointer,
// out() does not release what is already held, so fill each object once; the attribute loop
// declares a fresh one per round for that reason.
template <typename T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_ != nullptr) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Receives a string allocated by COM and frees it. As with ComPtr, out() is for a single use,
// since an earlier string would leak.
class Bstr {
 public:
  Bstr() = default;
  ~Bstr() { SysFreeString(s_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR* out() { return &s_; }
  // Takes the length from the BSTR, so embedded nulls do not cut the text short.
  u16string str() const { return s_ != nullptr ? U(s_, SysStringLen(s_)) : u16string(); }

 private:
  BSTR s_ = nullptr;
};

// Empty text counts as blank too, because the loop finds nothing to object to.
bool IsBlankText(const u16string& s) {
  for (char16_t c : s) {
    if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') return false;
  }
  return true;
}

// Yields an empty string when the call fails or the node has no string value. The variant is
// cleared on every path, and out holds its own copy by then.
u16string NodeValue(IXMLDOMNode* node) {
  VARIANT v;
  VariantInit(&v);
  u16string out;
  if (SUCCEEDED(node->get_nodeValue(&v)) && v.vt == VT_BSTR && v.bstrVal != nullptr) {
    out = U(v.bstrVal, SysStringLen(v.bstrVal));
  }
  VariantClear(&v);
  return out;
}

u16string NodeName(IXMLDOMNode* node) {
  Bstr name;
  if (FAILED(node->get_nodeName(name.out()))) return u16string();
  return name.str();
}

void CopyElement(IXMLDOMNode* from, XmlNode* to) {
  to->kind = XmlNode::kElement;
  to->name = NodeName(from);
  ComPtr<IXMLDOMNamedNodeMap> attrs;
  if (SUCCEEDED(from->get_attributes(attrs.out())) && attrs) {
    long count = 0;
    attrs->get_length(&count);
    for (long i = 0; i < count; ++i) {
      ComPtr<IXMLDOMNode> attr;
      if (FAILED(attrs->get_item(i, attr.out())) || !attr) continue;
      XmlAttribute a;
      a.name = NodeName(attr.get());
      Bstr text;
      if (SUCCEEDED(attr->get_text(text.out()))) a.value = text.str();
      to->attributes.push_back(std::move(a));
    }
  }
  ComPtr<IXMLDOMNode> child;
  from->get_firstChild(child.out());
  IXMLDOMNode* c = child.get();
  if (c != nullptr) c->AddRef();
  while (c != nullptr) {
    DOMNodeType type = NODE_INVALID;
    c->get_nodeType(&type);
    switch (type) {
      case NODE_ELEMENT:
        to->children.emplace_back();
        CopyElement(c, &to->children.back());
        break;
      case NODE_TEXT: {
        u16string text = NodeValue(c);
        if (IsBlankText(text)) break;
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kText;
        to->children.back().value = std::move(text);
        break;
      }
      case NODE_CDATA_SECTION:
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kText;
        to->children.back().value = NodeValue(c);
        break;
      case NODE_COMMENT:
      case NODE_PROCESSING_INSTRUCTION:
      case NODE_ENTITY_REFERENCE:
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kOther;
        to->children.back().name = NodeName(c);
        break;
      default: break;
    }
    IXMLDOMNode* next = nullptr;
    if (FAILED(c->get_nextSibling(&next))) next = nullptr;
    c->Release();
    c = next;
  }
}

class MsXml : public Xml {
 public:
  XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) override {
    *root = XmlNode();
    *error = XmlParseError();
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    XmlLoad result = Load(&path, nullptr, root, error);
    if (SUCCEEDED(init)) CoUninitialize();
    return result;
  }

  XmlLoad LoadText(const u16string& text, XmlNode* root, XmlParseError* error) override {
    *root = XmlNode();
    *error = XmlParseError();
    HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    XmlLoad result = Load(nullptr, &text, root, error);
    if (SUCCEEDED(init)) CoUninitialize();
    return result;
  }
  // MSXML's DOM builds the whole tree before it answers.
  XmlLoad StreamFile(const u16string& path, XmlStreamVisitor* visitor,
                     XmlParseError* error) override {
    return StreamByLoading(this, path, visitor, error);
  }

 private:
  // Loads the file `path`, or else the document `text`.
  static XmlLoad Load(const u16string* path, const u16string* text, XmlNode* root,
                      XmlParseError* error) {
    ComPtr<IXMLDOMDocument> doc;
    HRESULT hr =
        CoCreateInstance(kClsidDomDocument, nullptr, CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER,
                         kIidXmlDomDocument, reinterpret_cast<void**>(doc.out()));
    if (FAILED(hr) || !doc) return XmlLoad::kNoParser;
    doc->put_async(VARIANT_FALSE);
    // A document never pulls in outside files.
    doc->put_resolveExternals(VARIANT_FALSE);
    VARIANT_BOOL loaded = VARIANT_FALSE;
    if (path != nullptr) {
      VARIANT source;
      VariantInit(&source);
      source.vt = VT_BSTR;
      source.bstrVal = SysAllocString(W(*path));
      hr = source.bstrVal != nullptr ? doc->load(source, &loaded) : E_OUTOFMEMORY;
      VariantClear(&source);
    } else {
      BSTR source = SysAllocStringLen(W(*text), static_cast<UINT>(text->size()));
      hr = source != nullptr ? doc->loadXML(source, &loaded) : E_OUTOFMEMORY;
      SysFreeString(source);
    }
    ComPtr<IXMLDOMElement> element;
    if (hr == S_OK && loaded == VARIANT_TRUE) doc->get_documentElement(element.out());
    if (!element) {
      ComPtr<IXMLDOMParseError> pe;
      if (SUCCEEDED(doc->get_parseError(pe.out())) && pe) {
        long code = 0, line = 0, pos = 0;
        pe->get_errorCode(&code);
        pe->get_line(&line);
        pe->get_linepos(&pos);
        Bstr reason;
        pe->get_reason(reason.out());
        error->code = static_cast<uint32_t>(code);
        error->line = line;
        error->position = pos;
        error->reason = reason.str();
      }
      if (error->code == 0) error->code = static_cast<uint32_t>(FAILED(hr) ? hr : E_FAIL);
      return XmlLoad::kNotLoaded;
    }
    CopyElement(element.get(), root);
    return XmlLoad::kOk;
  }
};

}  // namespace
}  // namespace win32

// Created on first use and never deleted, so no destructor runs at process exit.
Xml* DefaultXml() {
  static win32::MsXml* xml = new win32::MsXml;
  return xml;
}

}  // namespace kfp
