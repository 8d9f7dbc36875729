#pragma once
// Who takes part in a TWAIN session, as both sides of this project describe
// themselves: version 1.0 for the USA, this protocol's version, and image
// data. The names are cut to the 33 characters a TW_STR32 holds.

#include <cstring>

#include "Twain.h"

namespace twain_identity {

struct Names {
    const char* info;  // Version.Info
    const char* manufacturer;
    const char* productFamily;
    const char* productName;
};

inline void SetText(TW_STR32& field, const char* text)
{
    std::memset(field, 0, sizeof field);
    std::strncpy(field, text, sizeof field - 1);
}

// Fills in every field of `identity` but the Id, which the manager gives.
inline void Describe(TW_IDENTITY& identity, const Names& names)
{
    identity.Version.MajorNum = 1;
    identity.Version.MinorNum = 0;
    identity.Version.Language = TWLG_USA;
    identity.Version.Country = TWCY_USA;
    SetText(identity.Version.Info, names.info);
    identity.ProtocolMajor = TWON_PROTOCOLMAJOR;
    identity.ProtocolMinor = TWON_PROTOCOLMINOR;
    identity.SupportedGroups = DG_CONTROL | DG_IMAGE;
    SetText(identity.Manufacturer, names.manufacturer);
    SetText(identity.ProductFamily, names.productFamily);
    SetText(identity.ProductName, names.productName);
}

}  // namespace twain_identity
