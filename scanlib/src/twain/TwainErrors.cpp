/*
 * Turns a TWAIN condition code into the words the user is shown. Meaning maps each code to a
 * phrase, and ConditionText adds the code's number to it. The three-argument SourceError
 * constructor wraps that text in a sentence naming the scanner and what it refused, and keeps the
 * code so callers can test it.
 */
#include "TwainErrors.h"

#include "Twain.h"

namespace scanlib {

namespace {

// Condition codes that TWAIN 2 added, which sources of either version may
// report.
constexpr std::uint16_t kInterlock = 24;
constexpr std::uint16_t kDamagedCorner = 25;
constexpr std::uint16_t kFocusError = 26;
constexpr std::uint16_t kDocumentTooLight = 27;
constexpr std::uint16_t kDocumentTooDark = 28;
constexpr std::uint16_t kNoMedia = 29;

// Returns string literals, so the pointer stays valid after the call. TWCC_BADCAP and
// TWCC_CAPUNSUPPORTED share one phrase.
const char* Meaning(std::uint16_t condition)
{
    // Every case returns, so control never leaves the switch without a phrase.
    switch (condition) {
    case TWCC_SUCCESS:
        return "no error was reported";
    case TWCC_BUMMER:
        return "the scanner's driver failed for a reason it does not tell";
    case TWCC_LOWMEMORY:
        return "there is not enough memory";
    case TWCC_NODS:
        return "the scanner's driver was not found";
    case TWCC_MAXCONNECTIONS:
        return "the scanner is in use by another program";
    case TWCC_OPERATIONERROR:
        return "the scanner reported an error";
    case TWCC_BADCAP:
    case TWCC_CAPUNSUPPORTED:
        return "the scanner does not support this setting";
    case TWCC_BADPROTOCOL:
        return "the scanner's driver does not support this operation";
    case TWCC_BADVALUE:
        return "the scanner does not support this value";
    case TWCC_SEQERROR:
        return "the scanner's driver was asked out of order";
    case TWCC_BADDEST:
        return "the scanner's driver is not open";
    case TWCC_CAPBADOPERATION:
        return "the scanner does not allow this setting to be changed";
    case TWCC_CAPSEQERROR:
        return "the setting depends on another setting that does not allow it";
    case TWCC_DENIED:
        return "access was denied";
    case TWCC_FILEEXISTS:
        return "the file already exists";
    case TWCC_FILENOTFOUND:
        return "the file was not found";
    case TWCC_NOTEMPTY:
        return "the folder is not empty";
    case TWCC_PAPERJAM:
        return "the paper is jammed";
    case TWCC_PAPERDOUBLEFEED:
        return "more than one sheet was fed at once";
    case TWCC_FILEWRITEERROR:
        return "a file could not be written";
    case TWCC_CHECKDEVICEONLINE:
        return "the scanner is offline; check that it is connected and switched on";
    case kInterlock:
        return "a cover or door of the scanner is open";
    case kDamagedCorner:
        return "a corner of the page is damaged";
    case kFocusError:
        return "the scanner could not focus";
    case kDocumentTooLight:
        return "the page is too light";
    case kDocumentTooDark:
        return "the page is too dark";
    case kNoMedia:
        return "there is no paper in the scanner";
    // Any value not listed here, including those above kNoMedia, still gets a phrase, so no code
    // leaves the message empty.
    default:
        return "the scanner reported an error of its own";
    }
}

}  // namespace

// Delegates to the two-argument constructor, so the code is kept both in the text and in
// condition().
SourceError::SourceError(const std::string& device, const std::string& refused, std::uint16_t condition)
    : SourceError("Scanner " + device + " " + refused + ": " + ConditionText(condition) + ".", condition)
{}

std::string ConditionText(std::uint16_t condition)
{
    // For 29 this gives "there is no paper in the scanner (TWAIN condition code 29)", with the
    // number printed in decimal.
    return std::string(Meaning(condition)) + " (TWAIN condition code " + std::to_string(condition) + ")";
}

}  // namespace scanlib
