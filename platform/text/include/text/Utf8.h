#pragma once
// The UTF-8 check: text that should be UTF-8 made well-formed, with each
// maximal ill-formed subpart (as Unicode defines it for U+FFFD substitution)
// marked in one of two ways. Overlong forms, surrogates, code points above
// U+10FFFF, stray continuation bytes and sequences cut off by the end of the
// text are all ill-formed. Runs of well-formed text are copied in one piece.

#include <string>
#include <string_view>

namespace text {

// How ill-formed input is marked in the output.
enum class Mark {
    // One U+FFFD for each maximal ill-formed subpart.
    ReplacementCharacter,
    // One '?' for each byte of it, as converters into 8-bit codesets mark what
    // they cannot convert.
    QuestionMarkPerByte,
};

// Appends `bytes` to `out`, with every maximal ill-formed subpart marked as
// `mark` says.
void AppendWellFormedUtf8(std::string& out, std::string_view bytes, Mark mark = Mark::ReplacementCharacter);

}  // namespace text
