#include "text/AnsiText.h"

#include <array>
#include <cerrno>
#include <cstddef>
#include <iconv.h>
#include <langinfo.h>

namespace text {
namespace {

// U+FFFD REPLACEMENT CHARACTER, encoded in UTF-8.
constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The size of the buffer that iconv writes into. Output is moved from it into the
// result each time it fills, so memory use stays bounded for any input length.
constexpr std::size_t kChunkSize = 16 * 1024;

// Tells whether a codeset name means UTF-8, in any of the spellings locales use.
bool IsUtf8Name(std::string_view codeset) {
  auto equalsIgnoringCase = [codeset](std::string_view lower) {
    if (codeset.size() != lower.size()) {
      return false;
    }
    for (std::size_t i = 0; i < lower.size(); ++i) {
      char c = codeset[i];
      if (c >= 'A' && c <= 'Z') {
        c = static_cast<char>(c - 'A' + 'a');
      }
      if (c != lower[i]) {
        return false;
      }
    }
    return true;
  };
  return equalsIgnoringCase("utf-8") || equalsIgnoringCase("utf8");
}

// What a lead byte promises: the total length of its sequence and the range
// allowed for the second byte. The narrowed second-byte ranges are what rule out
// overlong forms, surrogates and code points above U+10FFFF.
struct LeadByte {
  std::size_t length;
  unsigned char secondLow;
  unsigned char secondHigh;
};

LeadByte ClassifyLead(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b >= 0xE1 && b <= 0xEC) return {3, 0x80, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xEE && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The outcome of reading one non-ASCII sequence: how many bytes it covers and
// whether they form a character. An ill-formed result covers the maximal
// ill-formed subpart, which is replaced by a single U+FFFD.
struct Sequence {
  std::size_t length;
  bool wellFormed;
};

Sequence ReadSequence(std::string_view s) {
  const LeadByte lead = ClassifyLead(static_cast<unsigned char>(s[0]));
  if (lead.length == 0) {
    return {1, false};
  }
  for (std::size_t k = 1; k < lead.length; ++k) {
    if (k >= s.size()) {
      return {k, false};
    }
    const auto b = static_cast<unsigned char>(s[k]);
    const unsigned char low = k == 1 ? lead.secondLow : 0x80;
    const unsigned char high = k == 1 ? lead.secondHigh : 0xBF;
    if (b < low || b > high) {
      return {k, false};
    }
  }
  return {lead.length, true};
}

// Appends `utf8` to `out`, replacing each maximal ill-formed subpart with one
// U+FFFD. Runs of well-formed text are appended in one piece.
void AppendValidUtf8(std::string& out, std::string_view utf8) {
  std::size_t runStart = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    if (static_cast<unsigned char>(utf8[i]) < 0x80) {
      ++i;
      continue;
    }
    const Sequence seq = ReadSequence(utf8.substr(i));
    if (!seq.wellFormed) {
      out.append(utf8.substr(runStart, i - runStart));
      out.append(kReplacement);
      runStart = i + seq.length;
    }
    i += seq.length;
  }
  out.append(utf8.substr(runStart));
}

// Appends `bytes` to `out`, keeping ASCII and replacing every other byte with
// U+FFFD. This is the reading of text whose codeset is not known.
void AppendAsciiOnly(std::string& out, std::string_view bytes) {
  std::size_t runStart = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (static_cast<unsigned char>(bytes[i]) >= 0x80) {
      out.append(bytes.substr(runStart, i - runStart));
      out.append(kReplacement);
      runStart = i + 1;
    }
  }
  out.append(bytes.substr(runStart));
}

// Owns a conversion descriptor from one codeset into UTF-8.
class Utf8Converter {
 public:
  explicit Utf8Converter(const std::string& fromCodeset)
      : handle_(iconv_open("UTF-8", fromCodeset.c_str())) {}
  ~Utf8Converter() {
    if (IsOpen()) {
      iconv_close(handle_);
    }
  }
  Utf8Converter(const Utf8Converter&) = delete;
  Utf8Converter& operator=(const Utf8Converter&) = delete;

  bool IsOpen() const { return handle_ != kInvalid; }
  iconv_t get() const { return handle_; }

 private:
  static inline const iconv_t kInvalid = reinterpret_cast<iconv_t>(-1);
  iconv_t handle_;
};

// Makes one iconv call that writes into a bounded buffer, and appends the output
// to `out`. Returns the errno of a failed call, or 0. iconv only writes whole
// characters, so each buffer's worth is checked on its own; the check guards
// against converters that emit code points above U+10FFFF or surrogates.
int RunIconv(iconv_t cd, char** inPtr, std::size_t* inLeft, std::string& out) {
  std::array<char, kChunkSize> buffer;
  char* outPtr = buffer.data();
  std::size_t outLeft = buffer.size();
  const std::size_t rc = iconv(cd, inPtr, inLeft, &outPtr, &outLeft);
  const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
  AppendValidUtf8(out, std::string_view(buffer.data(), buffer.size() - outLeft));
  return error;
}

// Converts as much of `in` as fits in one buffer, and drops the bytes used from
// the front of `in`.
int ConvertStep(iconv_t cd, std::string_view& in, std::string& out) {
  char* inPtr = const_cast<char*>(in.data());
  std::size_t inLeft = in.size();
  const int error = RunIconv(cd, &inPtr, &inLeft, out);
  in.remove_prefix(in.size() - inLeft);
  return error;
}

// Writes out what the decoder still holds and returns it to its initial state.
// Some decoders keep a character back to see whether a combining mark follows,
// and give it up only here.
void Flush(iconv_t cd, std::string& out) {
  RunIconv(cd, nullptr, nullptr, out);
}

// Converts all of `in` with `cd`. An invalid sequence (EILSEQ) becomes U+FFFD
// and conversion resumes one byte later. A sequence that iconv calls cut off
// by the end of the text (EINVAL) is treated the same way: glibc says so as
// soon as fewer bytes are left than the lead byte asks for, without looking at
// them, so the bytes after the lead byte may well be characters of their own
// (GB18030 "\x81\x30\n" ends in "0\n").
void ConvertAll(iconv_t cd, std::string_view in, std::string& out) {
  while (!in.empty()) {
    const int error = ConvertStep(cd, in, out);
    if (error == 0 || error == E2BIG) {
      continue;
    }
    Flush(cd, out);
    out.append(kReplacement);
    in.remove_prefix(1);
  }
  Flush(cd, out);
}

}  // namespace

std::string LocaleCodeset() {
  return nl_langinfo(CODESET);
}

std::string DecodeToUtf8(std::string_view bytes, std::string_view codeset) {
  std::string out;
  out.reserve(bytes.size());
  if (IsUtf8Name(codeset)) {
    // glibc's UTF-8 decoder lets through code points above U+10FFFF, so UTF-8
    // is checked here instead of by iconv.
    AppendValidUtf8(out, bytes);
    return out;
  }
  // An empty name would make iconv use the locale's codeset; it names no
  // codeset, so it is treated as unknown.
  if (codeset.empty()) {
    AppendAsciiOnly(out, bytes);
    return out;
  }
  const std::string name(codeset);
  const Utf8Converter converter{name};
  if (!converter.IsOpen()) {
    AppendAsciiOnly(out, bytes);
    return out;
  }
  ConvertAll(converter.get(), bytes, out);
  return out;
}

void FixAnsiCodeset() {
  AnsiCodeset();
}

const std::string& AnsiCodeset() {
  // The one piece of state this unit keeps: the codeset is the process's, not
  // any one caller's, and stays what it was at the first call.
  static const std::string codeset = LocaleCodeset();
  return codeset;
}

std::string AnsiToUtf8(std::string_view ansi) {
  return DecodeToUtf8(ansi, AnsiCodeset());
}

}  // namespace text
