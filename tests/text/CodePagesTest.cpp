// Decoding where code pages name the codesets: how names are read, code pages
// that this piece refuses, and where a code page's table differs from iconv's.

#include "text/AnsiText.h"

#include <string>
#include <vector>

#include "DecodeCases.h"

namespace decode_cases {
namespace {

const std::vector<DecodeCase> kCodePageCases = {
    {"BareNumber", "936", "\xB5\xF7", "\xE8\xB0\x83"},
    {"LowercaseCp", "cp936", "\xB5\xF7", "\xE8\xB0\x83"},
    // One U+FFFD for the broken sequence: 65001 is read by the UTF-8 check.
    {"BareUtf8Number", "65001", "\xE8\xB0z", R + "z"},
    // Shift JIS has two ranges of lead bytes, with one-byte katakana between.
    {"ShiftJisKatakanaAndHiragana", "CP932", "\xB1\x82\xA0", "\xEF\xBD\xB1\xE3\x81\x82"},
    {"ShiftJisSecondRangeCutOff", "CP932", "\xB1\xE0", "\xEF\xBD\xB1" + R},
    // iconv's CP1252 has no character at 0x81; the code page maps it to U+0081.
    {"Cp1252UndefinedByte", "CP1252", "\x81", "\xC2\x81"},
    // Names that are no code page this piece decodes read as unknown: GB18030
    // has four-byte characters, and 0 stands for whatever the current code
    // page is.
    {"Gb18030Refused", "CP54936", "a\x81\x30\x81\x30", "a" + R + "0" + R + "0"},
    {"PlaceholderRefused", "CP0", "a\xB5\xF7", "a" + R + R},
    {"NoSuchCodePage", "CP12345", "a\xB5\xF7", "a" + R + R},
    {"NotANumber", "CP93x", "a\xB5\xF7", "a" + R + R},
    {"PrefixAlone", "CP", "a\xB5\xF7", "a" + R + R},
    {"SignedNumber", "-936", "a\xB5\xF7", "a" + R + R},
};
INSTANTIATE_TEST_SUITE_P(CodePages, DecodeTest, testing::ValuesIn(kCodePageCases), CaseName);

}  // namespace
}  // namespace decode_cases
