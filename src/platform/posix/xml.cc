// XML documents through libxml2. The file is read through the platform's
// file service (so the machine image, or a test's file system, applies) and
// parsed from memory; the libxml2 tree is copied into the backend-neutral
// one and freed at once.
//
// Parsed without network access, DTD loading or entity substitution: a
// document can name no outside file. References to entities of its own DTD
// stay reference nodes (kOther) and add no text.
#include "platform/xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>

namespace kfp {
namespace posix {
namespace {

// libxml2 keeps its text as valid UTF-8.
void AppendUtf8(const xmlChar* s, u16string* out) {
  if (s == nullptr) return;
  const uint8_t* p = s;
  while (*p) {
    uint32_t c = *p;
    if (c < 0x80) {
      out->push_back(static_cast<char16_t>(c));
      ++p;
      continue;
    }
    int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : 1;
    c &= (extra == 3) ? 0x07 : (extra == 2) ? 0x0F : 0x1F;
    ++p;
    for (int k = 0; k < extra && (*p & 0xC0) == 0x80; ++k, ++p) c = (c << 6) | (*p & 0x3F);
    if (c >= 0x10000) {
      c -= 0x10000;
      out->push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out->push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out->push_back(static_cast<char16_t>(c));
    }
  }
}

u16string Utf16(const xmlChar* s) {
  u16string out;
  if (s != nullptr) {
    out.reserve(strlen(reinterpret_cast<const char*>(s)));
    AppendUtf8(s, &out);
  }
  return out;
}

// "prefix:name" as the DOM spells a qualified name.
u16string QualifiedName(const xmlChar* name, const xmlNs* ns) {
  u16string out;
  if (ns != nullptr && ns->prefix != nullptr) {
    AppendUtf8(ns->prefix, &out);
    out.push_back(u':');
  }
  AppendUtf8(name, &out);
  return out;
}

bool IsBlankText(const xmlChar* s) {
  if (s == nullptr) return true;
  for (; *s; ++s) {
    if (*s != ' ' && *s != '\t' && *s != '\r' && *s != '\n') return false;
  }
  return true;
}

void CopyElement(xmlNode* from, XmlNode* to) {
  to->kind = XmlNode::kElement;
  to->name = QualifiedName(from->name, from->ns);
  // Namespace declarations are attributes to the DOM.
  for (xmlNs* ns = from->nsDef; ns != nullptr; ns = ns->next) {
    XmlAttribute a;
    a.name = u"xmlns";
    if (ns->prefix != nullptr) {
      a.name.push_back(u':');
      AppendUtf8(ns->prefix, &a.name);
    }
    a.value = Utf16(ns->href);
    to->attributes.push_back(std::move(a));
  }
  for (xmlAttr* attr = from->properties; attr != nullptr; attr = attr->next) {
    XmlAttribute a;
    a.name = QualifiedName(attr->name, attr->ns);
    xmlNode* v = attr->children;
    if (v != nullptr && v->next == nullptr && v->type == XML_TEXT_NODE) {
      a.value = Utf16(v->content);
    } else if (v != nullptr) {
      xmlChar* joined = xmlNodeListGetString(from->doc, v, 1);
      a.value = Utf16(joined);
      xmlFree(joined);
    }
    to->attributes.push_back(std::move(a));
  }
  for (xmlNode* c = from->children; c != nullptr; c = c->next) {
    switch (c->type) {
      case XML_ELEMENT_NODE:
        to->children.emplace_back();
        CopyElement(c, &to->children.back());
        break;
      case XML_TEXT_NODE:
        if (IsBlankText(c->content)) break;
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kText;
        to->children.back().value = Utf16(c->content);
        break;
      case XML_CDATA_SECTION_NODE:
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kText;
        to->children.back().value = Utf16(c->content);
        break;
      case XML_COMMENT_NODE:
      case XML_PI_NODE:
      case XML_ENTITY_REF_NODE:
        to->children.emplace_back();
        to->children.back().kind = XmlNode::kOther;
        to->children.back().name = Utf16(c->name);
        break;
      default:
        break;
    }
  }
}

bool ReadFile(const u16string& path, std::string* data) {
  std::unique_ptr<File> f;
  SysError e = Sys().files->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                                     kShareRead, &f);
  if (!e.ok() || !f) return false;
  uint64_t size = 0;
  if (f->GetSize(&size).ok() && size < (1u << 30)) data->reserve(static_cast<size_t>(size));
  char buf[65536];
  for (;;) {
    size_t done = 0;
    if (!f->Read(buf, sizeof buf, &done).ok()) return false;
    if (done == 0) return true;
    data->append(buf, done);
  }
}

class LibXml2 : public Xml {
 public:
  XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) override {
    static std::once_flag init;
    std::call_once(init, [] { xmlInitParser(); });
    *root = XmlNode();
    *error = XmlParseError();
    std::string data;
    if (!ReadFile(path, &data)) {
      error->code = XML_IO_LOAD_ERROR;
      error->reason = u"the file could not be read";
      return XmlLoad::kNotLoaded;
    }
    if (data.size() > 0x7FFFFFFF) {
      error->code = XML_ERR_DOCUMENT_END;
      error->reason = u"the file is too large";
      return XmlLoad::kNotLoaded;
    }
    xmlParserCtxtPtr ctxt = xmlNewParserCtxt();
    if (ctxt == nullptr) return XmlLoad::kNoParser;
    const int options = XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING;
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt, data.data(), static_cast<int>(data.size()), nullptr,
                                      nullptr, options);
    xmlNode* element = doc != nullptr ? xmlDocGetRootElement(doc) : nullptr;
    XmlLoad result = XmlLoad::kOk;
    if (element == nullptr || !ctxt->wellFormed) {
      result = XmlLoad::kNotLoaded;
      const xmlError* err = xmlCtxtGetLastError(ctxt);
      if (err != nullptr && err->code != 0) {
        error->code = static_cast<uint32_t>(err->code);
        error->line = err->line;
        error->position = err->int2;
        error->reason = Utf16(reinterpret_cast<const xmlChar*>(err->message));
        while (!error->reason.empty() &&
               (error->reason.back() == u'\n' || error->reason.back() == u'\r')) {
          error->reason.pop_back();
        }
      } else {
        error->code = XML_ERR_DOCUMENT_EMPTY;
        error->reason = u"no document element";
      }
    } else {
      CopyElement(element, root);
    }
    if (doc != nullptr) xmlFreeDoc(doc);
    xmlFreeParserCtxt(ctxt);
    return result;
  }
};

}  // namespace
}  // namespace posix

Xml* DefaultXml() {
  static posix::LibXml2* xml = new posix::LibXml2;
  return xml;
}

}  // namespace kfp
