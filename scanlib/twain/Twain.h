#pragma once
// The TWAIN 1.x protocol as this project speaks it: the types, structures and
// constants that an application (the scanning library) and a data source
// (scanlib/twain_source) pass through the data source manager's DSM_Entry and
// a source's DS_Entry. Declared here from the public TWAIN standard, with the
// standard's own names, since no TWAIN header is installed on these machines.
//
// Every structure is packed to two bytes on every architecture, as TWAIN
// requires; their sizes are checked at the end. Handles and pointers make
// some of them differ between 32 and 64 bits. Memory that crosses the
// interface (capability containers, native images) is GlobalAlloc memory.
//
// Off Windows the header still compiles, for portable code that only names
// TWAIN's values and layouts; there is no manager to call there.

#include <cstddef>
#include <cstdint>

#if defined(_WIN32)
#include <windows.h>
// Every entry point of the protocol is __stdcall on 32-bit Windows.
#define TWAIN_CALL WINAPI
#else
#define TWAIN_CALL
#endif

#pragma pack(push, 2)

// ---------------------------------------------------------------------------
// Basic types

using TW_INT8 = std::int8_t;
using TW_INT16 = std::int16_t;
using TW_INT32 = std::int32_t;
using TW_UINT8 = std::uint8_t;
using TW_UINT16 = std::uint16_t;
using TW_UINT32 = std::uint32_t;
using TW_BOOL = std::uint16_t;  // TRUE is 1, FALSE 0
using TW_HANDLE = void*;        // a GlobalAlloc handle, or a window's HWND
using TW_MEMREF = void*;

// Fixed-size strings, NUL-terminated; the two extra bytes keep a structure's
// following fields on even offsets.
using TW_STR32 = char[34];
using TW_STR64 = char[66];
using TW_STR128 = char[130];
using TW_STR255 = char[256];

// A signed fixed-point number: Whole + Frac / 65536.
struct TW_FIX32 {
    TW_INT16 Whole;
    TW_UINT16 Frac;
};

// A rectangle in the current ICAP_UNITS, from the top-left of the scan area.
struct TW_FRAME {
    TW_FIX32 Left;
    TW_FIX32 Top;
    TW_FIX32 Right;
    TW_FIX32 Bottom;
};

// ---------------------------------------------------------------------------
// Identities

struct TW_VERSION {
    TW_UINT16 MajorNum;
    TW_UINT16 MinorNum;
    TW_UINT16 Language;  // TWLG_*
    TW_UINT16 Country;   // TWCY_*
    TW_STR32 Info;
};

// Who is at either end of a session: the application or a source. The manager
// assigns Id and finds a source by its ProductName.
struct TW_IDENTITY {
    TW_UINT32 Id;
    TW_VERSION Version;
    TW_UINT16 ProtocolMajor;
    TW_UINT16 ProtocolMinor;
    TW_UINT32 SupportedGroups;  // DG_* bits
    TW_STR32 Manufacturer;
    TW_STR32 ProductFamily;
    TW_STR32 ProductName;
};

// ---------------------------------------------------------------------------
// Capabilities and their containers
//
// A capability's values travel in a container in GlobalAlloc memory, named by
// TW_CAPABILITY::hContainer. The application allocates it for MSG_SET; the
// source allocates it for the queries and MSG_RESET, and the application
// frees it. Items of 32 bits or fewer sit in a TW_UINT32 field of ONEVALUE and
// RANGE, in its low-order bytes; ENUMERATION and ARRAY pack their items at
// the size of ItemType.

struct TW_CAPABILITY {
    TW_UINT16 Cap;      // CAP_* or ICAP_*
    TW_UINT16 ConType;  // TWON_*
    TW_HANDLE hContainer;
};

struct TW_ONEVALUE {
    TW_UINT16 ItemType;  // TWTY_*
    TW_UINT32 Item;
};

struct TW_RANGE {
    TW_UINT16 ItemType;
    TW_UINT32 MinValue;
    TW_UINT32 MaxValue;
    TW_UINT32 StepSize;
    TW_UINT32 DefaultValue;
    TW_UINT32 CurrentValue;
};

struct TW_ENUMERATION {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT32 CurrentIndex;
    TW_UINT32 DefaultIndex;
    TW_UINT8 ItemList[1];  // NumItems items of ItemType's size
};

struct TW_ARRAY {
    TW_UINT16 ItemType;
    TW_UINT32 NumItems;
    TW_UINT8 ItemList[1];
};

// ---------------------------------------------------------------------------
// Sessions and events

// MSG_ENABLEDS: whether the source shows its own dialog; hParent is the
// application's window (an HWND).
struct TW_USERINTERFACE {
    TW_BOOL ShowUI;
    TW_BOOL ModalUI;
    TW_HANDLE hParent;
};

// MSG_PROCESSEVENT: pEvent points to the application's MSG. When the source
// claims the message it answers TWRC_DSEVENT and may put a notification for
// the application in TWMessage (MSG_XFERREADY, MSG_CLOSEDSREQ), else MSG_NULL.
struct TW_EVENT {
    TW_MEMREF pEvent;
    TW_UINT16 TWMessage;
};

struct TW_PENDINGXFERS {
    TW_UINT16 Count;  // transfers still to come; 0xFFFF (-1): at least one, how many unknown
    union {
        TW_UINT32 EOJ;
        TW_UINT32 Reserved;
    };
};

// DAT_STATUS: the condition code of the last operation that failed.
struct TW_STATUS {
    TW_UINT16 ConditionCode;  // TWCC_*
    TW_UINT16 Reserved;
};

// ---------------------------------------------------------------------------
// Images

struct TW_IMAGEINFO {
    TW_FIX32 XResolution;  // pixels per ICAP_UNITS
    TW_FIX32 YResolution;
    TW_INT32 ImageWidth;   // pixels; -1 when not known in advance
    TW_INT32 ImageLength;  // rows; -1 when not known in advance
    TW_INT16 SamplesPerPixel;
    TW_INT16 BitsPerSample[8];
    TW_INT16 BitsPerPixel;
    TW_BOOL Planar;
    TW_INT16 PixelType;     // TWPT_*
    TW_UINT16 Compression;  // TWCP_*
};

struct TW_IMAGELAYOUT {
    TW_FRAME Frame;
    TW_UINT32 DocumentNumber;
    TW_UINT32 PageNumber;
    TW_UINT32 FrameNumber;
};

// DAT_SETUPMEMXFER: the buffer sizes, in bytes, the source accepts for a
// memory transfer. TWON_DONTCARE32 as MaxBufSize: no upper limit.
struct TW_SETUPMEMXFER {
    TW_UINT32 MinBufSize;
    TW_UINT32 MaxBufSize;
    TW_UINT32 Preferred;
};

// A buffer of the application's; Flags is TWMF_APPOWNS with TWMF_POINTER
// (TheMem is the buffer) or TWMF_HANDLE (TheMem is a GlobalAlloc handle).
struct TW_MEMORY {
    TW_UINT32 Flags;
    TW_UINT32 Length;
    TW_MEMREF TheMem;
};

// One strip of a memory transfer: Rows rows of Columns pixels each, starting
// at XOffset, YOffset of the image, BytesPerRow apart in Memory.
struct TW_IMAGEMEMXFER {
    TW_UINT16 Compression;
    TW_UINT32 BytesPerRow;
    TW_UINT32 Columns;
    TW_UINT32 Rows;
    TW_UINT32 XOffset;
    TW_UINT32 YOffset;
    TW_UINT32 BytesWritten;
    TW_MEMORY Memory;
};

#pragma pack(pop)

// ---------------------------------------------------------------------------
// Entry points

// The manager's: DSM_Entry(origin, destination, group, dat, msg, data). The
// destination is null for the manager's own operations.
typedef TW_UINT16(TWAIN_CALL* DSMENTRYPROC)(TW_IDENTITY* origin, TW_IDENTITY* destination, TW_UINT32 group,
                                            TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
// A source's, called by the manager: DS_Entry(origin, group, dat, msg, data).
typedef TW_UINT16(TWAIN_CALL* DSENTRYPROC)(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg,
                                           TW_MEMREF data);

// ---------------------------------------------------------------------------
// Protocol version this header describes

inline constexpr TW_UINT16 TWON_PROTOCOLMAJOR = 1;
inline constexpr TW_UINT16 TWON_PROTOCOLMINOR = 9;

// ---------------------------------------------------------------------------
// Data groups (DG_), also the bits of TW_IDENTITY::SupportedGroups

inline constexpr TW_UINT32 DG_CONTROL = 0x0001;
inline constexpr TW_UINT32 DG_IMAGE = 0x0002;
inline constexpr TW_UINT32 DG_AUDIO = 0x0004;

// ---------------------------------------------------------------------------
// Data argument types (DAT_): what pData points to

inline constexpr TW_UINT16 DAT_NULL = 0x0000;
inline constexpr TW_UINT16 DAT_CUSTOMBASE = 0x8000;
// DG_CONTROL
inline constexpr TW_UINT16 DAT_CAPABILITY = 0x0001;    // TW_CAPABILITY
inline constexpr TW_UINT16 DAT_EVENT = 0x0002;         // TW_EVENT
inline constexpr TW_UINT16 DAT_IDENTITY = 0x0003;      // TW_IDENTITY
inline constexpr TW_UINT16 DAT_PARENT = 0x0004;        // the application's HWND
inline constexpr TW_UINT16 DAT_PENDINGXFERS = 0x0005;  // TW_PENDINGXFERS
inline constexpr TW_UINT16 DAT_SETUPMEMXFER = 0x0006;  // TW_SETUPMEMXFER
inline constexpr TW_UINT16 DAT_SETUPFILEXFER = 0x0007;
inline constexpr TW_UINT16 DAT_STATUS = 0x0008;         // TW_STATUS
inline constexpr TW_UINT16 DAT_USERINTERFACE = 0x0009;  // TW_USERINTERFACE
inline constexpr TW_UINT16 DAT_XFERGROUP = 0x000a;
inline constexpr TW_UINT16 DAT_TWUNKIDENTITY = 0x000b;
inline constexpr TW_UINT16 DAT_CUSTOMDSDATA = 0x000c;
inline constexpr TW_UINT16 DAT_DEVICEEVENT = 0x000d;
inline constexpr TW_UINT16 DAT_FILESYSTEM = 0x000e;
inline constexpr TW_UINT16 DAT_PASSTHRU = 0x000f;
// DG_IMAGE
inline constexpr TW_UINT16 DAT_IMAGEINFO = 0x0101;        // TW_IMAGEINFO
inline constexpr TW_UINT16 DAT_IMAGELAYOUT = 0x0102;      // TW_IMAGELAYOUT
inline constexpr TW_UINT16 DAT_IMAGEMEMXFER = 0x0103;     // TW_IMAGEMEMXFER
inline constexpr TW_UINT16 DAT_IMAGENATIVEXFER = 0x0104;  // TW_HANDLE, set to a packed DIB
inline constexpr TW_UINT16 DAT_IMAGEFILEXFER = 0x0105;
inline constexpr TW_UINT16 DAT_CIECOLOR = 0x0106;
inline constexpr TW_UINT16 DAT_GRAYRESPONSE = 0x0107;
inline constexpr TW_UINT16 DAT_RGBRESPONSE = 0x0108;
inline constexpr TW_UINT16 DAT_JPEGCOMPRESSION = 0x0109;
inline constexpr TW_UINT16 DAT_PALETTE8 = 0x010a;
inline constexpr TW_UINT16 DAT_EXTIMAGEINFO = 0x010b;

// ---------------------------------------------------------------------------
// Messages (MSG_): the operation

inline constexpr TW_UINT16 MSG_NULL = 0x0000;
inline constexpr TW_UINT16 MSG_CUSTOMBASE = 0x8000;
// Getting and setting
inline constexpr TW_UINT16 MSG_GET = 0x0001;
inline constexpr TW_UINT16 MSG_GETCURRENT = 0x0002;
inline constexpr TW_UINT16 MSG_GETDEFAULT = 0x0003;
inline constexpr TW_UINT16 MSG_GETFIRST = 0x0004;
inline constexpr TW_UINT16 MSG_GETNEXT = 0x0005;
inline constexpr TW_UINT16 MSG_SET = 0x0006;
inline constexpr TW_UINT16 MSG_RESET = 0x0007;
inline constexpr TW_UINT16 MSG_QUERYSUPPORT = 0x0008;
// Notifications from the source, in TW_EVENT::TWMessage
inline constexpr TW_UINT16 MSG_XFERREADY = 0x0101;
inline constexpr TW_UINT16 MSG_CLOSEDSREQ = 0x0102;
inline constexpr TW_UINT16 MSG_CLOSEDSOK = 0x0103;
inline constexpr TW_UINT16 MSG_DEVICEEVENT = 0x0104;
// DAT_STATUS
inline constexpr TW_UINT16 MSG_CHECKSTATUS = 0x0201;
// DAT_PARENT
inline constexpr TW_UINT16 MSG_OPENDSM = 0x0301;
inline constexpr TW_UINT16 MSG_CLOSEDSM = 0x0302;
// DAT_IDENTITY
inline constexpr TW_UINT16 MSG_OPENDS = 0x0401;
inline constexpr TW_UINT16 MSG_CLOSEDS = 0x0402;
inline constexpr TW_UINT16 MSG_USERSELECT = 0x0403;
// DAT_USERINTERFACE
inline constexpr TW_UINT16 MSG_DISABLEDS = 0x0501;
inline constexpr TW_UINT16 MSG_ENABLEDS = 0x0502;
inline constexpr TW_UINT16 MSG_ENABLEDSUIONLY = 0x0503;
// DAT_EVENT
inline constexpr TW_UINT16 MSG_PROCESSEVENT = 0x0601;
// DAT_PENDINGXFERS
inline constexpr TW_UINT16 MSG_ENDXFER = 0x0701;

// ---------------------------------------------------------------------------
// Return codes (TWRC_)

inline constexpr TW_UINT16 TWRC_SUCCESS = 0;
inline constexpr TW_UINT16 TWRC_FAILURE = 1;      // DAT_STATUS tells why
inline constexpr TW_UINT16 TWRC_CHECKSTATUS = 2;  // done, but not exactly as asked
inline constexpr TW_UINT16 TWRC_CANCEL = 3;
inline constexpr TW_UINT16 TWRC_DSEVENT = 4;
inline constexpr TW_UINT16 TWRC_NOTDSEVENT = 5;
inline constexpr TW_UINT16 TWRC_XFERDONE = 6;
inline constexpr TW_UINT16 TWRC_ENDOFLIST = 7;
inline constexpr TW_UINT16 TWRC_INFONOTSUPPORTED = 8;
inline constexpr TW_UINT16 TWRC_DATANOTAVAILABLE = 9;
inline constexpr TW_UINT16 TWRC_CUSTOMBASE = 0x8000;

// ---------------------------------------------------------------------------
// Condition codes (TWCC_), in TW_STATUS

inline constexpr TW_UINT16 TWCC_SUCCESS = 0;
inline constexpr TW_UINT16 TWCC_BUMMER = 1;  // failure of unknown cause
inline constexpr TW_UINT16 TWCC_LOWMEMORY = 2;
inline constexpr TW_UINT16 TWCC_NODS = 3;            // no source found
inline constexpr TW_UINT16 TWCC_MAXCONNECTIONS = 4;  // the source serves no more applications
inline constexpr TW_UINT16 TWCC_OPERATIONERROR = 5;  // the device failed; the source may have said why
inline constexpr TW_UINT16 TWCC_BADCAP = 6;
inline constexpr TW_UINT16 TWCC_BADPROTOCOL = 9;  // this DG/DAT/MSG is not supported
inline constexpr TW_UINT16 TWCC_BADVALUE = 10;
inline constexpr TW_UINT16 TWCC_SEQERROR = 11;  // not in this state
inline constexpr TW_UINT16 TWCC_BADDEST = 12;
inline constexpr TW_UINT16 TWCC_CAPUNSUPPORTED = 13;
inline constexpr TW_UINT16 TWCC_CAPBADOPERATION = 14;
inline constexpr TW_UINT16 TWCC_CAPSEQERROR = 15;
inline constexpr TW_UINT16 TWCC_DENIED = 16;
inline constexpr TW_UINT16 TWCC_FILEEXISTS = 17;
inline constexpr TW_UINT16 TWCC_FILENOTFOUND = 18;
inline constexpr TW_UINT16 TWCC_NOTEMPTY = 19;
inline constexpr TW_UINT16 TWCC_PAPERJAM = 20;
inline constexpr TW_UINT16 TWCC_PAPERDOUBLEFEED = 21;
inline constexpr TW_UINT16 TWCC_FILEWRITEERROR = 22;
inline constexpr TW_UINT16 TWCC_CHECKDEVICEONLINE = 23;
inline constexpr TW_UINT16 TWCC_CUSTOMBASE = 0x8000;

// ---------------------------------------------------------------------------
// Container types (TWON_) and their "don't care" items

inline constexpr TW_UINT16 TWON_ARRAY = 3;
inline constexpr TW_UINT16 TWON_ENUMERATION = 4;
inline constexpr TW_UINT16 TWON_ONEVALUE = 5;
inline constexpr TW_UINT16 TWON_RANGE = 6;
inline constexpr TW_UINT16 TWON_DONTCARE16 = 0xffff;
inline constexpr TW_UINT32 TWON_DONTCARE32 = 0xffffffff;

// Item types (TWTY_)
inline constexpr TW_UINT16 TWTY_INT8 = 0x0000;
inline constexpr TW_UINT16 TWTY_INT16 = 0x0001;
inline constexpr TW_UINT16 TWTY_INT32 = 0x0002;
inline constexpr TW_UINT16 TWTY_UINT8 = 0x0003;
inline constexpr TW_UINT16 TWTY_UINT16 = 0x0004;
inline constexpr TW_UINT16 TWTY_UINT32 = 0x0005;
inline constexpr TW_UINT16 TWTY_BOOL = 0x0006;
inline constexpr TW_UINT16 TWTY_FIX32 = 0x0007;
inline constexpr TW_UINT16 TWTY_FRAME = 0x0008;
inline constexpr TW_UINT16 TWTY_STR32 = 0x0009;
inline constexpr TW_UINT16 TWTY_STR64 = 0x000a;
inline constexpr TW_UINT16 TWTY_STR128 = 0x000b;
inline constexpr TW_UINT16 TWTY_STR255 = 0x000c;

// The bytes an item of a number type takes in a list (an ENUMERATION or an
// ARRAY); 0 for the types that are no number.
inline constexpr std::size_t TwainItemSize(TW_UINT16 itemType)
{
    switch (itemType) {
    case TWTY_INT8:
    case TWTY_UINT8:
        return 1;
    case TWTY_INT16:
    case TWTY_UINT16:
    case TWTY_BOOL:
        return 2;
    case TWTY_INT32:
    case TWTY_UINT32:
    case TWTY_FIX32:
        return 4;
    default:
        return 0;
    }
}

// What MSG_QUERYSUPPORT reports a capability allows (TWQC_ bits, a TWTY_INT32 ONEVALUE)
inline constexpr TW_INT32 TWQC_GET = 0x0001;
inline constexpr TW_INT32 TWQC_SET = 0x0002;
inline constexpr TW_INT32 TWQC_GETDEFAULT = 0x0004;
inline constexpr TW_INT32 TWQC_GETCURRENT = 0x0008;
inline constexpr TW_INT32 TWQC_RESET = 0x0010;

// ---------------------------------------------------------------------------
// Capabilities (CAP_ for every source, ICAP_ for image sources)

inline constexpr TW_UINT16 CAP_CUSTOMBASE = 0x8000;
inline constexpr TW_UINT16 CAP_XFERCOUNT = 0x0001;     // TWTY_INT16: pages wanted, -1 for all
inline constexpr TW_UINT16 ICAP_COMPRESSION = 0x0100;  // TWTY_UINT16, TWCP_*
inline constexpr TW_UINT16 ICAP_PIXELTYPE = 0x0101;    // TWTY_UINT16, TWPT_*
inline constexpr TW_UINT16 ICAP_UNITS = 0x0102;        // TWTY_UINT16, TWUN_*
inline constexpr TW_UINT16 ICAP_XFERMECH = 0x0103;     // TWTY_UINT16, TWSX_*
inline constexpr TW_UINT16 CAP_AUTHOR = 0x1000;
inline constexpr TW_UINT16 CAP_CAPTION = 0x1001;
inline constexpr TW_UINT16 CAP_FEEDERENABLED = 0x1002;  // TWTY_BOOL
inline constexpr TW_UINT16 CAP_FEEDERLOADED = 0x1003;   // TWTY_BOOL: paper in the feeder
inline constexpr TW_UINT16 CAP_TIMEDATE = 0x1004;
inline constexpr TW_UINT16 CAP_SUPPORTEDCAPS = 0x1005;  // TWTY_UINT16 array
inline constexpr TW_UINT16 CAP_EXTENDEDCAPS = 0x1006;
inline constexpr TW_UINT16 CAP_AUTOFEED = 0x1007;
inline constexpr TW_UINT16 CAP_CLEARPAGE = 0x1008;
inline constexpr TW_UINT16 CAP_FEEDPAGE = 0x1009;
inline constexpr TW_UINT16 CAP_REWINDPAGE = 0x100a;
inline constexpr TW_UINT16 CAP_INDICATORS = 0x100b;  // TWTY_BOOL: progress shown while scanning
inline constexpr TW_UINT16 CAP_SUPPORTEDCAPSEXT = 0x100c;
inline constexpr TW_UINT16 CAP_PAPERDETECTABLE = 0x100d;  // TWTY_BOOL
inline constexpr TW_UINT16 CAP_UICONTROLLABLE = 0x100e;   // TWTY_BOOL: ShowUI FALSE is honoured
inline constexpr TW_UINT16 CAP_DEVICEONLINE = 0x100f;     // TWTY_BOOL
inline constexpr TW_UINT16 CAP_AUTOSCAN = 0x1010;
inline constexpr TW_UINT16 CAP_THUMBNAILSENABLED = 0x1011;
inline constexpr TW_UINT16 CAP_DUPLEX = 0x1012;
inline constexpr TW_UINT16 CAP_DUPLEXENABLED = 0x1013;
inline constexpr TW_UINT16 CAP_ENABLEDSUIONLY = 0x1014;
inline constexpr TW_UINT16 CAP_CUSTOMDSDATA = 0x1015;
inline constexpr TW_UINT16 CAP_ENDORSER = 0x1016;
inline constexpr TW_UINT16 CAP_JOBCONTROL = 0x1017;
inline constexpr TW_UINT16 ICAP_AUTOBRIGHT = 0x1100;
inline constexpr TW_UINT16 ICAP_BRIGHTNESS = 0x1101;
inline constexpr TW_UINT16 ICAP_CONTRAST = 0x1103;
inline constexpr TW_UINT16 ICAP_CUSTHALFTONE = 0x1104;
inline constexpr TW_UINT16 ICAP_EXPOSURETIME = 0x1105;
inline constexpr TW_UINT16 ICAP_FILTER = 0x1106;
inline constexpr TW_UINT16 ICAP_FLASHUSED = 0x1107;
inline constexpr TW_UINT16 ICAP_GAMMA = 0x1108;
inline constexpr TW_UINT16 ICAP_HALFTONES = 0x1109;
inline constexpr TW_UINT16 ICAP_HIGHLIGHT = 0x110a;
inline constexpr TW_UINT16 ICAP_IMAGEFILEFORMAT = 0x110c;
inline constexpr TW_UINT16 ICAP_LAMPSTATE = 0x110d;
inline constexpr TW_UINT16 ICAP_LIGHTSOURCE = 0x110e;
inline constexpr TW_UINT16 ICAP_ORIENTATION = 0x1110;
inline constexpr TW_UINT16 ICAP_PHYSICALWIDTH = 0x1111;   // TWTY_FIX32, in ICAP_UNITS
inline constexpr TW_UINT16 ICAP_PHYSICALHEIGHT = 0x1112;  // TWTY_FIX32, in ICAP_UNITS
inline constexpr TW_UINT16 ICAP_SHADOW = 0x1113;
inline constexpr TW_UINT16 ICAP_FRAMES = 0x1114;
inline constexpr TW_UINT16 ICAP_XNATIVERESOLUTION = 0x1116;
inline constexpr TW_UINT16 ICAP_YNATIVERESOLUTION = 0x1117;
inline constexpr TW_UINT16 ICAP_XRESOLUTION = 0x1118;  // TWTY_FIX32, pixels per ICAP_UNITS
inline constexpr TW_UINT16 ICAP_YRESOLUTION = 0x1119;  // TWTY_FIX32, pixels per ICAP_UNITS
inline constexpr TW_UINT16 ICAP_MAXFRAMES = 0x111a;
inline constexpr TW_UINT16 ICAP_TILES = 0x111b;
inline constexpr TW_UINT16 ICAP_BITORDER = 0x111c;  // TWTY_UINT16, TWBO_*
inline constexpr TW_UINT16 ICAP_CCITTKFACTOR = 0x111d;
inline constexpr TW_UINT16 ICAP_LIGHTPATH = 0x111e;
inline constexpr TW_UINT16 ICAP_PIXELFLAVOR = 0x111f;  // TWTY_UINT16, TWPF_*
inline constexpr TW_UINT16 ICAP_PLANARCHUNKY = 0x1120;
inline constexpr TW_UINT16 ICAP_ROTATION = 0x1121;
inline constexpr TW_UINT16 ICAP_SUPPORTEDSIZES = 0x1122;
inline constexpr TW_UINT16 ICAP_THRESHOLD = 0x1123;
inline constexpr TW_UINT16 ICAP_XSCALING = 0x1124;
inline constexpr TW_UINT16 ICAP_YSCALING = 0x1125;
inline constexpr TW_UINT16 ICAP_BITORDERCODES = 0x1126;
inline constexpr TW_UINT16 ICAP_PIXELFLAVORCODES = 0x1127;
inline constexpr TW_UINT16 ICAP_JPEGPIXELTYPE = 0x1128;
inline constexpr TW_UINT16 ICAP_TIMEFILL = 0x112a;
inline constexpr TW_UINT16 ICAP_BITDEPTH = 0x112b;  // TWTY_UINT16: bits per sample
inline constexpr TW_UINT16 ICAP_BITDEPTHREDUCTION = 0x112c;
inline constexpr TW_UINT16 ICAP_UNDEFINEDIMAGESIZE = 0x112d;
inline constexpr TW_UINT16 ICAP_IMAGEDATASET = 0x112e;
inline constexpr TW_UINT16 ICAP_EXTIMAGEINFO = 0x112f;
inline constexpr TW_UINT16 ICAP_MINIMUMHEIGHT = 0x1130;
inline constexpr TW_UINT16 ICAP_MINIMUMWIDTH = 0x1131;

// ---------------------------------------------------------------------------
// Capability values

// ICAP_PIXELTYPE
inline constexpr TW_UINT16 TWPT_BW = 0;  // line art, one bit a pixel
inline constexpr TW_UINT16 TWPT_GRAY = 1;
inline constexpr TW_UINT16 TWPT_RGB = 2;
inline constexpr TW_UINT16 TWPT_PALETTE = 3;
inline constexpr TW_UINT16 TWPT_CMY = 4;
inline constexpr TW_UINT16 TWPT_CMYK = 5;
inline constexpr TW_UINT16 TWPT_YUV = 6;
inline constexpr TW_UINT16 TWPT_YUVK = 7;
inline constexpr TW_UINT16 TWPT_CIEXYZ = 8;

// ICAP_XFERMECH
inline constexpr TW_UINT16 TWSX_NATIVE = 0;  // one DIB in a GlobalAlloc handle
inline constexpr TW_UINT16 TWSX_FILE = 1;
inline constexpr TW_UINT16 TWSX_MEMORY = 2;  // strips into the application's buffers

// ICAP_UNITS
inline constexpr TW_UINT16 TWUN_INCHES = 0;
inline constexpr TW_UINT16 TWUN_CENTIMETERS = 1;
inline constexpr TW_UINT16 TWUN_PICAS = 2;
inline constexpr TW_UINT16 TWUN_POINTS = 3;
inline constexpr TW_UINT16 TWUN_TWIPS = 4;
inline constexpr TW_UINT16 TWUN_PIXELS = 5;

// ICAP_COMPRESSION, TW_IMAGEINFO::Compression
inline constexpr TW_UINT16 TWCP_NONE = 0;
inline constexpr TW_UINT16 TWCP_PACKBITS = 1;
inline constexpr TW_UINT16 TWCP_GROUP31D = 2;
inline constexpr TW_UINT16 TWCP_GROUP31DEOL = 3;
inline constexpr TW_UINT16 TWCP_GROUP32D = 4;
inline constexpr TW_UINT16 TWCP_GROUP4 = 5;
inline constexpr TW_UINT16 TWCP_JPEG = 6;
inline constexpr TW_UINT16 TWCP_LZW = 7;
inline constexpr TW_UINT16 TWCP_JBIG = 8;
inline constexpr TW_UINT16 TWCP_PNG = 9;

// ICAP_BITORDER: which bit of a byte holds the leftmost pixel
inline constexpr TW_UINT16 TWBO_LSBFIRST = 0;
inline constexpr TW_UINT16 TWBO_MSBFIRST = 1;

// ICAP_PIXELFLAVOR: what a sample of 0 means
inline constexpr TW_UINT16 TWPF_CHOCOLATE = 0;  // the darkest shade
inline constexpr TW_UINT16 TWPF_VANILLA = 1;    // the lightest shade

// TW_MEMORY::Flags
inline constexpr TW_UINT32 TWMF_APPOWNS = 0x0001;
inline constexpr TW_UINT32 TWMF_DSMOWNS = 0x0002;
inline constexpr TW_UINT32 TWMF_DSOWNS = 0x0004;
inline constexpr TW_UINT32 TWMF_POINTER = 0x0008;
inline constexpr TW_UINT32 TWMF_HANDLE = 0x0010;

// TW_VERSION::Language and ::Country
inline constexpr TW_UINT16 TWLG_ENGLISH = 2;
inline constexpr TW_UINT16 TWLG_USA = 13;
inline constexpr TW_UINT16 TWCY_USA = 1;
inline constexpr TW_UINT16 TWCY_CHINA = 86;

// ---------------------------------------------------------------------------
// Fixed-point conversions

inline constexpr TW_FIX32 ToFix32(double value)
{
    // Rounded to the nearest 1/65536; Frac is always the positive remainder.
    const auto scaled = static_cast<TW_INT32>(value * 65536.0 + (value < 0 ? -0.5 : 0.5));
    return TW_FIX32{static_cast<TW_INT16>(scaled >> 16), static_cast<TW_UINT16>(scaled & 0xffff)};
}

inline constexpr double FromFix32(TW_FIX32 value)
{
    return value.Whole + value.Frac / 65536.0;
}

// ---------------------------------------------------------------------------
// Layouts: the same on every compiler; handles make some differ by bitness.

namespace twain_layout {
inline constexpr std::size_t kPointer = sizeof(void*);
static_assert(kPointer == 4 || kPointer == 8);
inline constexpr bool k64 = kPointer == 8;

static_assert(sizeof(TW_FIX32) == 4);
static_assert(sizeof(TW_FRAME) == 16);
static_assert(sizeof(TW_VERSION) == 42);
static_assert(sizeof(TW_IDENTITY) == 156);
static_assert(sizeof(TW_ONEVALUE) == 6);
static_assert(sizeof(TW_RANGE) == 22);
static_assert(offsetof(TW_ENUMERATION, ItemList) == 14);
static_assert(offsetof(TW_ARRAY, ItemList) == 6);
static_assert(sizeof(TW_CAPABILITY) == (k64 ? 12 : 8));
static_assert(sizeof(TW_USERINTERFACE) == (k64 ? 12 : 8));
static_assert(sizeof(TW_EVENT) == (k64 ? 10 : 6));
static_assert(sizeof(TW_PENDINGXFERS) == 6);
static_assert(sizeof(TW_STATUS) == 4);
static_assert(sizeof(TW_IMAGEINFO) == 42);
static_assert(sizeof(TW_IMAGELAYOUT) == 28);
static_assert(sizeof(TW_SETUPMEMXFER) == 12);
static_assert(sizeof(TW_MEMORY) == (k64 ? 16 : 12));
static_assert(sizeof(TW_IMAGEMEMXFER) == (k64 ? 42 : 38));
}  // namespace twain_layout
