// XML documents through libxml2. The file is read through the platform's
// file service (so the machine image, or a test's file system, applies) and
// parsed from memory; the parser's events build the backend-neutral tree
// directly.
//
// Parsed without network access, DTD loading or entity substitution, and
// declarations of outside entities are dropped: a document can make the
// parser read no other file. References to entities of its own DTD stay
// reference nodes (kOther) and add no text.
#include "platform/xml.h"

#include "base/text.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/SAX2.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <iterator>
#include <vector>
#include <memory>
#include <mutex>
#include <string>

namespace kfp {
namespace posix {
namespace {

// libxml2 keeps its text as valid UTF-8; a UTF-8 text never has more
// UTF-16 units than bytes. Writes the units to `w`; returns their count.
size_t Utf8To16(const uint8_t* p, size_t len, char16_t* w) {
  char16_t* const first = w;
  const uint8_t* end = p + len;
  while (p < end) {
    // Runs of ASCII, eight bytes at a time.
    uint64_t eight;
    while (end - p >= 8 && (memcpy(&eight, p, 8), (eight & 0x8080808080808080ull) == 0)) {
      for (int i = 0; i < 8; ++i) w[i] = p[i];
      p += 8;
      w += 8;
    }
    if (p == end) break;
    uint32_t c = *p;
    if (c < 0x80) {
      *w++ = static_cast<char16_t>(c);
      ++p;
      continue;
    }
    int extra = (c >= 0xF0) ? 3 : (c >= 0xE0) ? 2 : 1;
    c &= (extra == 3) ? 0x07 : (extra == 2) ? 0x0F : 0x1F;
    ++p;
    for (int k = 0; k < extra && p < end && (*p & 0xC0) == 0x80; ++k, ++p) {
      c = (c << 6) | (*p & 0x3F);
    }
    if (c >= 0x10000) {
      c -= 0x10000;
      *w++ = static_cast<char16_t>(0xD800 + (c >> 10));
      *w++ = static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    } else {
      *w++ = static_cast<char16_t>(c);
    }
  }
  return static_cast<size_t>(w - first);
}

void AppendUtf8(const xmlChar* s, size_t len, u16string* out) {
  if (s == nullptr || len == 0) return;
  // Most texts are short: converted on the stack and appended once, the
  // string neither filled first nor cut back after.
  char16_t local[512];
  if (len <= sizeof local / sizeof local[0]) {
    out->append(local, Utf8To16(s, len, local));
    return;
  }
  const size_t start = out->size();
  out->resize(start + len);
  out->resize(start + Utf8To16(s, len, &(*out)[start]));
}

void AppendUtf8(const xmlChar* s, u16string* out) {
  if (s != nullptr) AppendUtf8(s, strlen(reinterpret_cast<const char*>(s)), out);
}

u16string Utf16(const char* s) {
  u16string out;
  AppendUtf8(reinterpret_cast<const xmlChar*>(s), &out);
  return out;
}

// Builds the tree straight from the parser's events (no libxml2 tree).
// Each open element collects its children in a scratch list that is reused
// from element to element, so that (in a tree that is kept) every element's
// child list is allocated once, at its exact size. Adjacent character events make one text node,
// as in the DOM; a text node of white space only is dropped when it ends.
// With a visitor the document element's children go to it one by one as
// they complete, and are not kept: their nodes are recycled, with the room
// their texts and lists had, for the next ones, so that a long document
// costs few allocations.
class TreeBuilder {
 public:
  TreeBuilder(XmlNode* root, XmlStreamVisitor* visitor, xmlParserCtxtPtr ctxt)
      : root_(root), visitor_(visitor), ctxt_(ctxt) {}

  static void StartElement(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                           const xmlChar*, int nb_namespaces, const xmlChar** namespaces,
                           int nb_attributes, int, const xmlChar** attributes) {
    TreeBuilder* b = Self(ctx);
    b->EndText();
    if (b->depth_ == 0 && b->root_done_) return;  // cannot happen when well-formed
    if (b->frames_.size() == b->depth_) b->frames_.emplace_back();
    Frame& f = b->frames_[b->depth_++];
    XmlNode& node = f.node;
    node = b->Fresh();
    f.pending.clear();
    if (prefix != nullptr) {
      AppendUtf8(prefix, &node.name);
      node.name.push_back(u':');
    }
    AppendUtf8(localname, &node.name);
    // A recycled node's attributes come cleared, with their room.
    node.attributes.resize(static_cast<size_t>(nb_namespaces + nb_attributes));
    for (int i = 0; i < nb_namespaces; ++i) {
      XmlAttribute& a = node.attributes[static_cast<size_t>(i)];
      a.name.assign(u"xmlns");
      if (namespaces[2 * i] != nullptr) {
        a.name.push_back(u':');
        AppendUtf8(namespaces[2 * i], &a.name);
      }
      AppendUtf8(namespaces[2 * i + 1], &a.value);
    }
    for (int i = 0; i < nb_attributes; ++i) {
      const xmlChar** at = attributes + 5 * i;
      XmlAttribute& a = node.attributes[static_cast<size_t>(nb_namespaces + i)];
      if (at[1] != nullptr) {
        AppendUtf8(at[1], &a.name);
        a.name.push_back(u':');
      }
      AppendUtf8(at[0], &a.name);
      const int len = static_cast<int>(at[4] - at[3]);
      if (memchr(at[3], '&', static_cast<size_t>(len)) == nullptr) {
        AppendUtf8(at[3], static_cast<size_t>(len), &a.value);
      } else {
        // Character references come through as written; decode them as the
        // tree builder does.
        xmlChar* decoded = xmlStringLenDecodeEntities(static_cast<xmlParserCtxtPtr>(ctx), at[3],
                                                      len, XML_SUBSTITUTE_REF, 0, 0, 0);
        AppendUtf8(decoded, &a.value);
        xmlFree(decoded);
      }
    }
    if (b->visitor_ != nullptr && b->depth_ == 1) b->Visit(true, node);
  }

  static void EndElement(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    TreeBuilder* b = Self(ctx);
    b->EndText();
    if (b->depth_ == 0) return;
    Frame& f = b->frames_[--b->depth_];
    if (b->visitor_ != nullptr) {
      // Streamed nodes are recycled, not kept: the lists trade places.
      f.node.children.swap(f.pending);
    } else {
      f.node.children.assign(std::make_move_iterator(f.pending.begin()),
                             std::make_move_iterator(f.pending.end()));
    }
    f.pending.clear();
    if (b->depth_ == 0) {
      *b->root_ = std::move(f.node);
      b->root_done_ = true;
    } else if (b->visitor_ != nullptr && b->depth_ == 1) {
      b->Visit(false, f.node);
      b->Recycle(&f.node);
    } else {
      b->frames_[b->depth_ - 1].pending.push_back(std::move(f.node));
    }
  }

  static void Characters(void* ctx, const xmlChar* ch, int len) {
    TreeBuilder* b = Self(ctx);
    if (b->depth_ == 0) return;
    std::vector<XmlNode>& pending = b->frames_[b->depth_ - 1].pending;
    if (!b->text_open_) {
      pending.push_back(b->Fresh(false));
      pending.back().kind = XmlNode::kText;
      b->text_open_ = true;
    }
    AppendUtf8(ch, static_cast<size_t>(len), &pending.back().value);
  }

  static void Cdata(void* ctx, const xmlChar* value, int len) {
    TreeBuilder* b = Self(ctx);
    b->EndText();
    if (b->depth_ == 0) return;
    std::vector<XmlNode>& pending = b->frames_[b->depth_ - 1].pending;
    pending.push_back(b->Fresh(false));
    pending.back().kind = XmlNode::kText;
    AppendUtf8(value, static_cast<size_t>(len), &pending.back().value);
    b->Delivered();
  }

  static void Other(TreeBuilder* b, const xmlChar* name) {
    b->EndText();
    if (b->depth_ == 0) return;  // outside the document element
    std::vector<XmlNode>& pending = b->frames_[b->depth_ - 1].pending;
    pending.emplace_back();
    pending.back().kind = XmlNode::kOther;
    AppendUtf8(name, &pending.back().name);
    b->Delivered();
  }
  static void Comment(void* ctx, const xmlChar*) { Other(Self(ctx), nullptr); }
  static void Pi(void* ctx, const xmlChar* target, const xmlChar*) { Other(Self(ctx), target); }
  static void Reference(void* ctx, const xmlChar* name) { Other(Self(ctx), name); }
  // Declarations of outside entities are dropped, so nothing ever loads
  // them; a reference to one is then an undeclared entity.
  static void EntityDecl(void* ctx, const xmlChar* name, int type, const xmlChar* public_id,
                         const xmlChar* system_id, xmlChar* content) {
    if (type == XML_EXTERNAL_GENERAL_PARSED_ENTITY ||
        type == XML_EXTERNAL_GENERAL_UNPARSED_ENTITY || type == XML_EXTERNAL_PARAMETER_ENTITY) {
      return;
    }
    xmlSAX2EntityDecl(ctx, name, type, public_id, system_id, content);
  }

  bool complete() const { return root_done_; }
  // What a visitor threw, to be thrown again once the parser is freed.
  std::exception_ptr failure() const { return failure_; }

 private:
  struct Frame {
    XmlNode node;
    std::vector<XmlNode> pending;
  };

  static TreeBuilder* Self(void* ctx) {
    return static_cast<TreeBuilder*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
  }
  void EndText() {
    if (!text_open_) return;
    text_open_ = false;
    std::vector<XmlNode>& pending = frames_[depth_ - 1].pending;
    bool blank = true;
    for (char16_t c : pending.back().value) {
      if (c != u' ' && c != u'\t' && c != u'\r' && c != u'\n') {
        blank = false;
        break;
      }
    }
    if (blank) {
      if (visitor_ != nullptr) Recycle(&pending.back());
      pending.pop_back();
    } else {
      Delivered();
    }
  }
  // A child node of the document element was just completed at the end of
  // its pending list: a visitor takes it from there.
  void Delivered() {
    if (visitor_ == nullptr || depth_ != 1) return;
    std::vector<XmlNode>& pending = frames_[0].pending;
    Visit(false, pending.back());
    Recycle(&pending.back());
    pending.pop_back();
  }
  // A node to fill: a recycled one of the kind when there is one, else a
  // new one. Text nodes come without attributes.
  XmlNode Fresh(bool element = true) {
    std::vector<XmlNode>& pool = element ? spare_ : spare_texts_;
    if (pool.empty()) return XmlNode();
    XmlNode n = std::move(pool.back());
    pool.pop_back();
    return n;
  }
  // Takes a delivered node and its subtree apart into cleared spare nodes
  // that keep the room of their texts and lists.
  void Recycle(XmlNode* node) {
    for (XmlNode& child : node->children) Recycle(&child);
    node->children.clear();
    const bool element = node->kind == XmlNode::kElement;
    node->kind = XmlNode::kElement;
    node->name.clear();
    node->value.clear();
    for (XmlAttribute& a : node->attributes) {
      a.name.clear();
      a.value.clear();
    }
    if (!element) node->attributes.clear();
    (element ? spare_ : spare_texts_).push_back(std::move(*node));
  }
  // A visitor's exception must not unwind through the C parser: it stops
  // the parse and is thrown again afterwards.
  void Visit(bool root, const XmlNode& node) {
    if (failure_) return;
    try {
      if (root) {
        visitor_->Root(node);
      } else {
        visitor_->Child(node);
      }
    } catch (...) {
      failure_ = std::current_exception();
      xmlStopParser(ctxt_);
    }
  }

  XmlNode* root_;
  std::vector<XmlNode> spare_;        // recycled element nodes (with a visitor only)
  std::vector<XmlNode> spare_texts_;  // recycled text and other nodes
  XmlStreamVisitor* visitor_;
  xmlParserCtxtPtr ctxt_;
  std::exception_ptr failure_;
  std::vector<Frame> frames_;
  size_t depth_ = 0;
  bool text_open_ = false;
  bool root_done_ = false;
};

// glibc gives each new thread a heap of its own and grows it one page at a
// time, one mprotect call per page, as the thread allocates: a parse on a
// worker thread, which builds its whole result there, paid thousands of
// them. Room taken and given back at once stays usable without a call.
// The first block is above the mapping threshold and goes to mmap; giving
// it back raises glibc's threshold to its size, so that the second comes
// from this thread's heap, which then grows once. Pages are not touched.
void ReserveThreadHeap(uint64_t bytes) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)  // a sanitizer has its own allocator
  constexpr uint64_t kMost = (32u << 20) - (64u << 10);   // below glibc's highest threshold
  if (bytes < (1u << 20)) return;  // small documents grow the heap a few times only
  if (bytes > kMost) bytes = kMost;
  for (int i = 0; i < 2; ++i) {
    void* volatile block = malloc(static_cast<size_t>(bytes));  // kept: the call is the point
    free(block);
  }
#else
  (void)bytes;
#endif
}

// libxml2 reports some errors (encoding errors above all) through its
// generic and structured handlers, whose default writes to stderr: the
// host's console. For the time of a parse this thread's handlers collect
// them instead; the first becomes the reason when the parser itself names
// none, and the caller traces the reason.
class ErrorSink {
 public:
  ErrorSink()
      : old_generic_(xmlGenericError),
        old_generic_ctx_(xmlGenericErrorContext),
        old_structured_(xmlStructuredError),
        old_structured_ctx_(xmlStructuredErrorContext) {
    xmlSetGenericErrorFunc(this, &ErrorSink::Generic);
    xmlSetStructuredErrorFunc(this, &ErrorSink::Structured);
  }
  ~ErrorSink() {
    xmlSetGenericErrorFunc(old_generic_ctx_, old_generic_);
    xmlSetStructuredErrorFunc(old_structured_ctx_, old_structured_);
  }
  ErrorSink(const ErrorSink&) = delete;
  ErrorSink& operator=(const ErrorSink&) = delete;

  const std::string& first() const { return first_; }

  // Threads that never parse start with handlers that drop everything.
  static void SilenceNewThreads() {
    xmlThrDefSetGenericErrorFunc(nullptr, &ErrorSink::Drop);
    xmlThrDefSetStructuredErrorFunc(nullptr, &ErrorSink::DropStructured);
  }

 private:
  static void Generic(void* ctx, const char* format, ...) {
    ErrorSink* sink = static_cast<ErrorSink*>(ctx);
    if (sink == nullptr || !sink->first_.empty() || format == nullptr) return;
    char line[512];
    va_list args;
    va_start(args, format);
    vsnprintf(line, sizeof line, format, args);
    va_end(args);
    sink->Keep(line);
  }
  static void Structured(void* ctx, xmlErrorPtr e) {
    ErrorSink* sink = static_cast<ErrorSink*>(ctx);
    if (sink != nullptr && sink->first_.empty() && e != nullptr && e->message != nullptr)
      sink->Keep(e->message);
  }
  static void Drop(void*, const char*, ...) {}
  static void DropStructured(void*, xmlErrorPtr) {}

  void Keep(const char* text) {
    first_ = text;
    while (!first_.empty() && (first_.back() == '\n' || first_.back() == '\r')) first_.pop_back();
  }

  xmlGenericErrorFunc old_generic_;
  void* old_generic_ctx_;
  xmlStructuredErrorFunc old_structured_;
  void* old_structured_ctx_;
  std::string first_;
};

void InitParser() {
  static std::once_flag init;
  std::call_once(init, [] {
    xmlInitParser();
    ErrorSink::SilenceNewThreads();
  });
}

// Reads a document piece by piece: a file, or text held in memory.
class Source {
 public:
  virtual ~Source() = default;
  // False when reading failed; *got 0 at the end.
  virtual bool Read(char* buf, size_t size, size_t* got) = 0;
};

class FileSource : public Source {
 public:
  explicit FileSource(File* file) : file_(file) {}
  bool Read(char* buf, size_t size, size_t* got) override {
    return file_->Read(buf, size, got).ok();
  }

 private:
  File* file_;
};

class MemorySource : public Source {
 public:
  explicit MemorySource(const std::string& bytes) : bytes_(bytes) {}
  bool Read(char* buf, size_t size, size_t* got) override {
    *got = std::min(size, bytes_.size() - at_);
    memcpy(buf, bytes_.data() + at_, *got);
    at_ += *got;
    return true;
  }

 private:
  const std::string& bytes_;
  size_t at_ = 0;
};

class LibXml2 : public Xml {
 public:
  XmlLoad LoadFile(const u16string& path, XmlNode* root, XmlParseError* error) override {
    return ParseFile(path, root, nullptr, error);
  }

  XmlLoad StreamFile(const u16string& path, XmlStreamVisitor* visitor,
                     XmlParseError* error) override {
    XmlNode root;
    return ParseFile(path, &root, visitor, error);
  }

  XmlLoad LoadText(const u16string& text, XmlNode* root, XmlParseError* error) override {
    InitParser();
    *root = XmlNode();
    *error = XmlParseError();
    // Held as UTF-8, so whatever encoding the declaration names is ignored.
    const std::string bytes = ToUtf8(text);
    if (bytes.empty()) {
      error->code = XML_ERR_DOCUMENT_EMPTY;
      error->reason = u"the document is empty";
      return XmlLoad::kNotLoaded;
    }
    MemorySource source(bytes);
    return Parse(&source, root, nullptr, XML_PARSE_IGNORE_ENC, error);
  }

 private:
  static XmlLoad ReadFailed(XmlParseError* error) {
    error->code = XML_IO_LOAD_ERROR;
    error->reason = u"the file could not be read";
    return XmlLoad::kNotLoaded;
  }

  // The file is fed to libxml2's push parser piece by piece as it is read:
  // the document is never held whole, neither here nor in the parser.
  static XmlLoad ParseFile(const u16string& path, XmlNode* root, XmlStreamVisitor* visitor,
                           XmlParseError* error) {
    InitParser();
    *root = XmlNode();
    *error = XmlParseError();
    std::unique_ptr<File> file;
    SysError opened = Sys().files->OpenFile(path, FileAccess::kRead, FileDisposition::kOpenExisting,
                                            kShareRead, &file);
    if (!opened.ok() || !file) return ReadFailed(error);
    // What the parse's result holds grows with the document.
    uint64_t size = 0;
    if (file->GetSize(&size).ok()) ReserveThreadHeap(size * 3);
    FileSource source(file.get());
    return Parse(&source, root, visitor, 0, error);
  }

  static XmlLoad Parse(Source* source, XmlNode* root, XmlStreamVisitor* visitor, int options,
                       XmlParseError* error) {
    constexpr size_t kPiece = 64 * 1024;
    std::unique_ptr<char[]> buf(new char[kPiece]);
    size_t got = 0;
    if (!source->Read(buf.get(), kPiece, &got)) return ReadFailed(error);
    if (got == 0) {
      error->code = XML_ERR_DOCUMENT_EMPTY;
      error->reason = u"the document is empty";
      return XmlLoad::kNotLoaded;
    }
    ErrorSink sink;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(nullptr, nullptr, nullptr, 0, nullptr);
    if (ctxt == nullptr) return XmlLoad::kNoParser;
    TreeBuilder builder(root, visitor, ctxt);
    ctxt->_private = &builder;
    xmlSAXHandler* sax = ctxt->sax;
    sax->startElementNs = &TreeBuilder::StartElement;
    sax->endElementNs = &TreeBuilder::EndElement;
    sax->characters = &TreeBuilder::Characters;
    sax->ignorableWhitespace = &TreeBuilder::Characters;
    sax->cdataBlock = &TreeBuilder::Cdata;
    sax->comment = &TreeBuilder::Comment;
    sax->processingInstruction = &TreeBuilder::Pi;
    sax->reference = &TreeBuilder::Reference;
    sax->entityDecl = &TreeBuilder::EntityDecl;
    xmlCtxtUseOptions(ctxt, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING | options);
    uint64_t total = 0;
    bool read_failed = false, too_large = false;
    for (;;) {
      total += got;
      if (total > 0x7FFFFFFF) {
        too_large = true;
        break;
      }
      xmlParseChunk(ctxt, buf.get(), static_cast<int>(got), 0);
      if (ctxt->disableSAX != 0) break;  // a fatal error (or a stop) ended the parse
      if (!source->Read(buf.get(), kPiece, &got)) {
        read_failed = true;
        break;
      }
      if (got == 0) {
        xmlParseChunk(ctxt, nullptr, 0, 1);
        break;
      }
    }
    XmlLoad result = XmlLoad::kOk;
    if (read_failed || too_large) {
      result = XmlLoad::kNotLoaded;
      *root = XmlNode();
      if (read_failed) {
        ReadFailed(error);
      } else {
        error->code = XML_ERR_DOCUMENT_END;
        error->reason = u"the file is too large";
      }
    } else if (!ctxt->wellFormed || !builder.complete()) {
      result = XmlLoad::kNotLoaded;
      *root = XmlNode();
      const xmlError* err = &ctxt->lastError;
      if (err->code != 0) {
        error->code = static_cast<uint32_t>(err->code);
        error->line = err->line;
        error->position = err->int2;
        error->reason = Utf16(err->message);
        while (!error->reason.empty() &&
               (error->reason.back() == u'\n' || error->reason.back() == u'\r')) {
          error->reason.pop_back();
        }
      } else if (!sink.first().empty()) {
        error->code = XML_ERR_DOCUMENT_END;
        error->reason = Utf16(sink.first().c_str());
      } else {
        error->code = XML_ERR_DOCUMENT_EMPTY;
        error->reason = u"no document element";
      }
    }
    if (ctxt->myDoc != nullptr) {
      xmlFreeDoc(ctxt->myDoc);
      ctxt->myDoc = nullptr;
    }
    xmlFreeParserCtxt(ctxt);
    if (builder.failure()) std::rethrow_exception(builder.failure());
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
