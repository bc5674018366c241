// A strict reader of small XML documents for tests: elements, attributes,
// text and the five predefined entities plus character references. Fails on
// anything not well-formed (unmatched tags, a bare '&' or '<', text outside
// the root).
#ifndef KFP_TESTS_TASKS_POSIX_XML_READER_H_
#define KFP_TESTS_TASKS_POSIX_XML_READER_H_

#include <map>
#include <string>
#include <vector>

namespace kfptest {

struct XmlNode {
  std::string name;
  std::map<std::string, std::string> attrs;
  std::string text;  // character data directly inside, entities decoded
  std::vector<XmlNode> children;

  // The first child of that name, or null.
  const XmlNode* Child(const std::string& n) const {
    for (const auto& c : children) {
      if (c.name == n) return &c;
    }
    return nullptr;
  }
  // "A/B/C" below this node, or null.
  const XmlNode* Find(const std::string& path) const {
    const XmlNode* at = this;
    size_t start = 0;
    while (at != nullptr && start <= path.size()) {
      size_t slash = path.find('/', start);
      std::string part =
          path.substr(start, slash == std::string::npos ? std::string::npos : slash - start);
      at = at->Child(part);
      if (slash == std::string::npos) break;
      start = slash + 1;
    }
    return at;
  }
  std::string Text(const std::string& path) const {
    const XmlNode* n = Find(path);
    return n != nullptr ? n->text : "<missing " + path + ">";
  }
  std::vector<std::string> ChildNames() const {
    std::vector<std::string> names;
    for (const auto& c : children) names.push_back(c.name);
    return names;
  }
};

class XmlReader {
 public:
  explicit XmlReader(const std::string& doc) : s_(doc) {}

  bool Parse(XmlNode* root) {
    SkipSpace();
    if (s_.compare(i_, 5, "<?xml") == 0) {
      size_t end = s_.find("?>", i_);
      if (end == std::string::npos) return false;
      i_ = end + 2;
    }
    SkipSpace();
    if (!Element(root)) return false;
    SkipSpace();
    // Anything but white space after the root, such as a second root, fails here.
    return i_ == s_.size();
  }

 private:
  static bool NameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
           c == '-' || c == '.' || c == ':';
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\r' || s_[i_] == '\n'))
      ++i_;
  }
  bool Name(std::string* out) {
    size_t start = i_;
    while (i_ < s_.size() && NameChar(s_[i_])) ++i_;
    *out = s_.substr(start, i_ - start);
    return !out->empty();
  }
  static void AppendUtf8(std::string* out, unsigned long cp) {
    if (cp < 0x80) {
      *out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      *out += static_cast<char>(0xC0 | (cp >> 6));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      *out += static_cast<char>(0xE0 | (cp >> 12));
      *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      *out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  // Decodes character data up to `stop`; false on a bare '&' or '<'.
  bool CharData(char stop, std::string* out) {
    while (i_ < s_.size() && s_[i_] != stop) {
      char c = s_[i_];
      if (c == '<') return stop == '<';
      if (c != '&') {
        *out += c;
        ++i_;
        continue;
      }
      size_t semi = s_.find(';', i_);
      if (semi == std::string::npos) return false;
      std::string ent = s_.substr(i_ + 1, semi - i_ - 1);
      if (ent == "amp") *out += '&';
      else if (ent == "lt") *out += '<';
      else if (ent == "gt") *out += '>';
      else if (ent == "quot") *out += '"';
      else if (ent == "apos") *out += '\'';
      else if (ent.size() > 1 && ent[0] == '#')
        AppendUtf8(out, ent[1] == 'x' ? std::stoul(ent.substr(2), nullptr, 16)
                                      : std::stoul(ent.substr(1)));
      else return false;
      i_ = semi + 1;
    }
    return true;
  }
  bool Element(XmlNode* node) {
    if (i_ >= s_.size() || s_[i_] != '<') return false;
    ++i_;
    if (!Name(&node->name)) return false;
    for (;;) {
      SkipSpace();
      if (i_ >= s_.size()) return false;
      if (s_.compare(i_, 2, "/>") == 0) {
        i_ += 2;
        return true;
      }
      if (s_[i_] == '>') {
        ++i_;
        break;
      }
      std::string attr, value;
      if (!Name(&attr)) return false;
      SkipSpace();
      if (i_ + 1 >= s_.size() || s_[i_] != '=') return false;
      ++i_;
      SkipSpace();
      char quote = s_[i_];
      if (quote != '"' && quote != '\'') return false;
      ++i_;
      if (!CharData(quote, &value) || i_ >= s_.size()) return false;
      ++i_;
      if (node->attrs.count(attr)) return false;
      node->attrs[attr] = value;
    }
    for (;;) {
      std::string text;
      if (!CharData('<', &text)) return false;
      node->text += text;
      if (i_ >= s_.size()) return false;
      if (s_.compare(i_, 2, "</") == 0) {
        i_ += 2;
        std::string end;
        if (!Name(&end) || end != node->name) return false;
        SkipSpace();
        if (i_ >= s_.size() || s_[i_] != '>') return false;
        ++i_;
        // Indentation between child elements is not text.
        if (!node->children.empty() &&
            node->text.find_first_not_of(" \t\r\n") == std::string::npos) {
          node->text.clear();
        }
        return true;
      }
      node->children.emplace_back();
      if (!Element(&node->children.back())) return false;
    }
  }

  // Only a reference is held, so the document string must outlive the reader.
  const std::string& s_;
  size_t i_ = 0;
};

}  // namespace kfptest

#endif
