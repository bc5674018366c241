#include "base/format.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>

#include "base/text.h"

namespace kfp {

namespace {

// The release stores in SetFormatCodePage pair with the acquire loads below, so formatting takes
// no lock.
std::atomic<AnsiEncoder> g_toAnsi{nullptr};
std::atomic<AnsiDecoder> g_fromAnsi{nullptr};

// The pointer is loaded once into a local, so the null test and the call use the same function
// even when SetFormatCodePage stores another in between.
std::string ToAnsi(const u16string& text) {
  AnsiEncoder f = g_toAnsi.load(std::memory_order_acquire);
  return f != nullptr ? f(text) : ToUtf8(text);
}

u16string FromAnsi(const std::string& text) {
  AnsiDecoder f = g_fromAnsi.load(std::memory_order_acquire);
  return f != nullptr ? f(text) : FromUtf8(text);
}

// Writes into a fixed buffer (cut at cap - 1) or, when str is set, into a
// growing string.
template <typename C>
struct Sink {
  C* buf = nullptr;
  size_t cap = 0;
  size_t len = 0;
  bool cut = false;
  bool escape_text = false;  // control characters of text arguments as \r, \n, \t, \xHH
  std::basic_string<C>* str = nullptr;

  // Once the buffer is full, later units are dropped too, so the result is a prefix of the full
  // text. With cap 4, "hello" stores "hel" and sets cut.
  void Put(C c) {
    if (str != nullptr) {
      str->push_back(c);
    } else if (len + 1 < cap) {
      buf[len++] = c;
    } else {
      cut = true;
    }
  }
  // A count of zero or less writes nothing; the NUL case of %c relies on this.
  void Pad(C c, int n) {
    for (int i = 0; i < n; ++i) Put(c);
  }
  // Must run after the last Put, since a fixed buffer is terminated only here.
  int Finish() {
    if (str != nullptr) return static_cast<int>(str->size());
    if (cap == 0) return -1;
    buf[len] = 0;
    return cut ? -1 : static_cast<int>(len);
  }
};

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  enum Len { kNone, kHH, kH, kL, kLL, kBigL, kI, kZ, kJ, kT, kW } len = kNone;
};

template <typename C>
void PutEscaped(Sink<C>& out, C c) {
  static const char kHex[] = "0123456789ABCDEF";
  const unsigned u = static_cast<unsigned>(static_cast<typename std::make_unsigned<C>::type>(c));
  if (u >= 0x20 && u != 0x7F) {
    out.Put(c);
    return;
  }
  out.Put(C('\\'));
  switch (u) {
    case '\r': out.Put(C('r')); return;
    case '\n': out.Put(C('n')); return;
    case '\t': out.Put(C('t')); return;
    default:
      out.Put(C('x'));
      out.Put(C(kHex[u >> 4]));
      out.Put(C(kHex[u & 15]));
  }
}

template <typename C>
void PutText(Sink<C>& out, const Spec& sp, const C* text, size_t n) {
  if (sp.precision >= 0 && n > static_cast<size_t>(sp.precision)) n = sp.precision;
  int pad = sp.width > static_cast<int>(n) ? sp.width - static_cast<int>(n) : 0;
  if (!sp.left) out.Pad(C(' '), pad);
  for (size_t i = 0; i < n; ++i) {
    if (out.escape_text) {
      PutEscaped(out, text[i]);
    } else {
      out.Put(text[i]);
    }
  }
  if (sp.left) out.Pad(C(' '), pad);
}

size_t Len(const char* s) { return strlen(s); }
size_t Len(const char16_t* s) { return StrLen(s); }

// Text of the other width, converted through the ANSI code page.
void PutNarrowInto(Sink<char16_t>& out, const Spec& sp, const char* s) {
  if (s == nullptr) {
    PutText(out, sp, u"(null)", 6);
    return;
  }
  // A precision also bounds the scan, so text without a terminator is read only up to that many
  // bytes.
  std::string narrow(s, sp.precision >= 0 ? strnlen(s, sp.precision) : strlen(s));
  u16string w = FromAnsi(narrow);
  PutText(out, sp, w.c_str(), w.size());
}

void PutWideInto(Sink<char>& out, const Spec& sp, const char16_t* s) {
  if (s == nullptr) {
    PutText(out, sp, "(null)", 6);
    return;
  }
  size_t n = StrLen(s);
  if (sp.precision >= 0 && n > static_cast<size_t>(sp.precision)) n = sp.precision;
  std::string a = ToAnsi(u16string(s, n));
  PutText(out, sp, a.c_str(), a.size());
}

void PutNarrowInto(Sink<char>& out, const Spec& sp, const char* s) {
  if (s == nullptr) s = "(null)";
  PutText(out, sp, s, Len(s));
}

void PutWideInto(Sink<char16_t>& out, const Spec& sp, const char16_t* s) {
  if (s == nullptr) s = u"(null)";
  PutText(out, sp, s, Len(s));
}

template <typename C>
void PutInteger(Sink<C>& out, const Spec& sp, uint64_t magnitude, bool negative, unsigned base,
                bool upper, bool is_signed) {
  char digits[72];
  int nd = 0;
  const char* set = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  if (!(magnitude == 0 && sp.precision == 0)) {
    do {
      digits[nd++] = set[magnitude % base];
      magnitude /= base;
    } while (magnitude != 0);
  }
  int zeros = sp.precision > nd ? sp.precision - nd : 0;
  char prefix[3] = {0, 0, 0};
  int np = 0;
  if (is_signed) {
    if (negative) prefix[np++] = '-';
    else if (sp.plus) prefix[np++] = '+';
    else if (sp.space) prefix[np++] = ' ';
  }
  if (sp.alt && base == 16 && nd > 0 && !(nd == 1 && digits[0] == '0')) {
    prefix[np++] = '0';
    prefix[np++] = upper ? 'X' : 'x';
  }
  if (sp.alt && base == 8 && zeros == 0 && (nd == 0 || digits[nd - 1] != '0')) zeros = 1;
  int body = np + zeros + nd;
  int pad = sp.width > body ? sp.width - body : 0;
  bool zero_pad = sp.zero && !sp.left && sp.precision < 0;
  if (!sp.left && !zero_pad) out.Pad(C(' '), pad);
  for (int i = 0; i < np; ++i) out.Put(C(prefix[i]));
  if (zero_pad) out.Pad(C('0'), pad);
  out.Pad(C('0'), zeros);
  for (int i = nd - 1; i >= 0; --i) out.Put(C(digits[i]));
  if (sp.left) out.Pad(C(' '), pad);
}

// Rebuilds the conversion as a narrow format and leaves the digits to snprintf. Width and
// precision go in as arguments, so f holds just flags, stars, the length letter and the
// conversion. ap is a reference because Engine must continue behind the argument taken here.
template <typename C>
void PutFloat(Sink<C>& out, const Spec& sp, char conv, va_list& ap) {
  char f[32];
  int n = 0;
  f[n++] = '%';
  if (sp.left) f[n++] = '-';
  if (sp.plus) f[n++] = '+';
  if (sp.space) f[n++] = ' ';
  if (sp.alt) f[n++] = '#';
  if (sp.zero) f[n++] = '0';
  f[n++] = '*';
  f[n++] = '.';
  f[n++] = '*';
  if (sp.len == Spec::kBigL) f[n++] = 'L';
  f[n++] = conv;
  f[n] = 0;
  char tmp[512];
  // These limits keep a double within tmp: the largest has 309 digits before the point, and a
  // sign, the point and 100 decimals bring it to 411 characters.
  int prec = sp.precision < 0 ? 6 : (sp.precision > 100 ? 100 : sp.precision);
  int width = sp.width > 400 ? 400 : sp.width;
  if (sp.len == Spec::kBigL) {
    long double v = va_arg(ap, long double);
    snprintf(tmp, sizeof tmp, f, width, prec, v);
  } else {
    double v = va_arg(ap, double);
    snprintf(tmp, sizeof tmp, f, width, prec, v);
  }
  for (const char* p = tmp; *p; ++p) out.Put(C(*p));
}

// Reads the flags, width, precision and length of a conversion; `p` is just
// past the '%'. Returns where the conversion character is.
template <typename C>
const C* ParseSpec(const C* p, Spec* sp, va_list& ap) {
  for (;; ++p) {
    if (*p == C('-')) sp->left = true;
    else if (*p == C('+')) sp->plus = true;
    else if (*p == C(' ')) sp->space = true;
    else if (*p == C('#')) sp->alt = true;
    else if (*p == C('0')) sp->zero = true;
    else break;
  }
  if (*p == C('*')) {
    sp->width = va_arg(ap, int);
    if (sp->width < 0) {
      sp->left = true;
      sp->width = sp->width == INT32_MIN ? 0 : -sp->width;
    }
    ++p;
  } else {
    while (*p >= C('0') && *p <= C('9')) {
      if (sp->width < 100000) sp->width = sp->width * 10 + (*p - C('0'));
      ++p;
    }
  }
  if (*p == C('.')) {
    ++p;
    sp->precision = 0;
    if (*p == C('*')) {
      sp->precision = va_arg(ap, int);
      if (sp->precision < 0) sp->precision = -1;
      ++p;
    } else {
      while (*p >= C('0') && *p <= C('9')) {
        if (sp->precision < 100000) sp->precision = sp->precision * 10 + (*p - C('0'));
        ++p;
      }
    }
  }
  if (*p == C('h')) {
    sp->len = Spec::kH;
    if (p[1] == C('h')) {
      sp->len = Spec::kHH;
      ++p;
    }
    ++p;
  } else if (*p == C('l')) {
    sp->len = Spec::kL;
    if (p[1] == C('l')) {
      sp->len = Spec::kLL;
      ++p;
    }
    ++p;
  } else if (*p == C('L')) {
    sp->len = Spec::kBigL;
    ++p;
  } else if (*p == C('w')) {
    sp->len = Spec::kW;
    ++p;
  } else if (*p == C('z')) {
    sp->len = Spec::kZ;
    ++p;
  } else if (*p == C('j')) {
    sp->len = Spec::kJ;
    ++p;
  } else if (*p == C('t')) {
    sp->len = Spec::kT;
    ++p;
  } else if (*p == C('I')) {
    if (p[1] == C('6') && p[2] == C('4')) {
      sp->len = Spec::kLL;
      p += 3;
    } else if (p[1] == C('3') && p[2] == C('2')) {
      sp->len = Spec::kNone;
      p += 3;
    } else {
      sp->len = Spec::kI;
      ++p;
    }
  }
  return p;
}

int64_t SignedArg(const Spec& sp, va_list& ap) {
  switch (sp.len) {
    case Spec::kHH: return static_cast<signed char>(va_arg(ap, int));
    case Spec::kH: return static_cast<short>(va_arg(ap, int));
    case Spec::kL: return va_arg(ap, long);
    case Spec::kLL: return va_arg(ap, long long);
    case Spec::kI:
    case Spec::kT: return va_arg(ap, intptr_t);
    case Spec::kZ: return static_cast<int64_t>(va_arg(ap, size_t));
    case Spec::kJ: return va_arg(ap, intmax_t);
    default: return va_arg(ap, int);
  }
}

uint64_t UnsignedArg(const Spec& sp, va_list& ap) {
  switch (sp.len) {
    case Spec::kHH: return static_cast<unsigned char>(va_arg(ap, unsigned));
    case Spec::kH: return static_cast<unsigned short>(va_arg(ap, unsigned));
    case Spec::kL: return va_arg(ap, unsigned long);
    case Spec::kLL: return va_arg(ap, unsigned long long);
    case Spec::kI:
    case Spec::kT: return va_arg(ap, uintptr_t);
    case Spec::kZ: return va_arg(ap, size_t);
    case Spec::kJ: return va_arg(ap, uintmax_t);
    default: return va_arg(ap, unsigned);
  }
}

// %c and %C, one character of either width.
template <typename C>
void PutCharArg(Sink<C>& out, const Spec& sp, C conv, va_list& ap) {
  constexpr bool kWide = sizeof(C) == 2;
  // Same width as the format for %c, the other for %C; h and l/w force.
  bool wide_arg = (conv == C('c')) == kWide;
  if (sp.len == Spec::kH) wide_arg = false;
  if (sp.len == Spec::kL || sp.len == Spec::kW) wide_arg = true;
  int v = va_arg(ap, int);
  Spec cs = sp;
  cs.precision = -1;
  if (wide_arg) {
    char16_t w[2] = {static_cast<char16_t>(v), 0};
    PutWideInto(out, cs, w);
  } else {
    char a[2] = {static_cast<char>(v), 0};
    if (a[0] == 0) {
      // A NUL character still takes its place in the output.
      out.Pad(C(' '), cs.left ? 0 : cs.width - 1);
      out.Put(C(0));
      if (cs.left) out.Pad(C(' '), cs.width - 1);
      return;
    }
    PutNarrowInto(out, cs, a);
  }
}

template <typename C>
int Engine(Sink<C>& out, const C* fmt, va_list ap_in) {
  constexpr bool kWide = sizeof(C) == 2;
  va_list ap;
  va_copy(ap, ap_in);
  static const C kEmpty[1] = {0};
  if (fmt == nullptr) fmt = kEmpty;
  for (const C* p = fmt; *p; ++p) {
    if (*p != C('%')) {
      out.Put(*p);
      continue;
    }
    const C* start = p;
    ++p;
    if (*p == C('%')) {
      out.Put(C('%'));
      continue;
    }
    Spec sp;
    p = ParseSpec(p, &sp, ap);
    C conv = *p;
    switch (conv) {
      case C('d'):
      case C('i'): {
        const int64_t v = SignedArg(sp, ap);
        uint64_t mag = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        PutInteger(out, sp, mag, v < 0, 10, false, true);
        break;
      }
      case C('u'):
      case C('x'):
      case C('X'):
      case C('o'): {
        const uint64_t v = UnsignedArg(sp, ap);
        unsigned base = conv == C('o') ? 8 : (conv == C('u') ? 10 : 16);
        PutInteger(out, sp, v, false, base, conv == C('X'), false);
        break;
      }
      case C('p'): {
        void* v = va_arg(ap, void*);
        Spec ps;
        ps.precision = static_cast<int>(sizeof(void*) * 2);
        ps.width = sp.width;
        ps.left = sp.left;
        PutInteger(out, ps, reinterpret_cast<uintptr_t>(v), false, 16, true, false);
        break;
      }
      case C('c'):
      case C('C'): PutCharArg(out, sp, conv, ap); break;
      case C('s'):
      case C('S'): {
        bool wide_arg = (conv == C('s')) == kWide;
        if (sp.len == Spec::kH) wide_arg = false;
        if (sp.len == Spec::kL || sp.len == Spec::kW) wide_arg = true;
        if (wide_arg) {
          const char16_t* s = va_arg(ap, const char16_t*);
          PutWideInto(out, sp, s);
        } else {
          const char* s = va_arg(ap, const char*);
          PutNarrowInto(out, sp, s);
        }
        break;
      }
      case C('e'):
      case C('E'):
      case C('f'):
      case C('F'):
      case C('g'):
      case C('G'):
      case C('a'):
      case C('A'): PutFloat(out, sp, static_cast<char>(conv), ap); break;
      case C('n'):
        // Never written through: a format must not store into memory.
        (void)va_arg(ap, void*);
        break;
      case C(0):
        // A lone '%' at the end: print what was there.
        for (const C* q = start; q < p; ++q) out.Put(*q);
        --p;
        break;
      default:
        for (const C* q = start; q <= p; ++q) out.Put(*q);
        break;
    }
  }
  va_end(ap);
  return out.Finish();
}

}  // namespace

// A destination that cannot hold even the terminator is refused before anything is written.
int VFormatA(char* buf, size_t cap, const char* fmt, va_list ap) {
  if (buf == nullptr || cap == 0) return -1;
  Sink<char> out;
  out.buf = buf;
  out.cap = cap;
  return Engine(out, fmt, ap);
}

int VFormatW(char16_t* buf, size_t cap, const char16_t* fmt, va_list ap) {
  if (buf == nullptr || cap == 0) return -1;
  Sink<char16_t> out;
  out.buf = buf;
  out.cap = cap;
  return Engine(out, fmt, ap);
}

int VFormatLineA(char* buf, size_t cap, const char* fmt, va_list ap) {
  if (buf == nullptr || cap == 0) return -1;
  Sink<char> out;
  out.buf = buf;
  out.cap = cap;
  out.escape_text = true;
  return Engine(out, fmt, ap);
}

int VFormatLineW(char16_t* buf, size_t cap, const char16_t* fmt, va_list ap) {
  if (buf == nullptr || cap == 0) return -1;
  Sink<char16_t> out;
  out.buf = buf;
  out.cap = cap;
  out.escape_text = true;
  return Engine(out, fmt, ap);
}

#define KFP_FORWARD(call) \
  va_list ap;             \
  va_start(ap, fmt);      \
  int r = call;           \
  va_end(ap);             \
  return r

int FormatA(char* buf, size_t cap, const char* fmt, ...) {
  KFP_FORWARD(VFormatA(buf, cap, fmt, ap));
}
int FormatW(char16_t* buf, size_t cap, const char16_t* fmt, ...) {
  KFP_FORWARD(VFormatW(buf, cap, fmt, ap));
}
int FormatA256(char (&buf)[256], const char* fmt, ...) { KFP_FORWARD(VFormatA(buf, 256, fmt, ap)); }
int FormatA512(char (&buf)[512], const char* fmt, ...) { KFP_FORWARD(VFormatA(buf, 512, fmt, ap)); }
int FormatA1024(char (&buf)[1024], const char* fmt, ...) {
  KFP_FORWARD(VFormatA(buf, 1024, fmt, ap));
}
int FormatW260(char16_t (&buf)[260], const char16_t* fmt, ...) {
  KFP_FORWARD(VFormatW(buf, 260, fmt, ap));
}
int FormatW1024(char16_t (&buf)[1024], const char16_t* fmt, ...) {
  KFP_FORWARD(VFormatW(buf, 1024, fmt, ap));
}

#undef KFP_FORWARD

// No capacity applies here, so nothing can be cut and Engine's result is not needed.
std::string StrA(const char* fmt, ...) {
  std::string s;
  Sink<char> out;
  out.str = &s;
  va_list ap;
  va_start(ap, fmt);
  Engine(out, fmt, ap);
  va_end(ap);
  return s;
}

std::u16string StrW(const char16_t* fmt, ...) {
  std::u16string s;
  Sink<char16_t> out;
  out.str = &s;
  va_list ap;
  va_start(ap, fmt);
  Engine(out, fmt, ap);
  va_end(ap);
  return s;
}

// Either pointer may be null on its own; only that direction then uses UTF-8.
void SetFormatCodePage(AnsiEncoder to_ansi, AnsiDecoder from_ansi) {
  g_toAnsi.store(to_ansi, std::memory_order_release);
  g_fromAnsi.store(from_ansi, std::memory_order_release);
}

}  // namespace kfp
