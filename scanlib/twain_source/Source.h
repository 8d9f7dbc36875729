#pragma once
// The test source's state machine behind DS_Entry: a TWAIN 1.x sheet-fed
// scanner without a dialog of its own, whose one page is the Pattern
// (Pattern.h), for tests and demonstrations. ProductName "Quilmet Test
// Source". Its failure modes are Failure.h's.
//
// States, as TWAIN numbers them from the source's side: 3 closed, 4 open (the
// application negotiates), 5 enabled (scanning), 6 a page is ready, 7 the page
// is being transferred. Operations outside their states fail with
// TWCC_SEQERROR; unknown triplets with TWCC_BADPROTOCOL; a missing data
// pointer with TWCC_BADVALUE. DAT_STATUS answers the condition code of the
// last operation, which every other operation sets (TWCC_SUCCESS when it
// succeeds).
//
//   DAT_IDENTITY     MSG_GET in any state; MSG_OPENDS in any state: it starts
//                    afresh, whatever an earlier session left, since Wine's
//                    manager keeps a source loaded for the life of the
//                    process, with the failure mode, the pixel type and
//                    resolution and the sample form the environment names
//                    then (Failure.h, Capabilities.h, SampleForm.h; unknown
//                    values fail it with TWCC_BADVALUE); MSG_CLOSEDS in
//                    state 4.
//   DAT_CAPABILITY   the queries (MSG_GET, GETCURRENT, GETDEFAULT, QUERYSUPPORT)
//                    in states 4 to 7, MSG_SET and MSG_RESET in state 4, of the
//                    capabilities Capabilities.h lists; MSG_SET takes a
//                    ONEVALUE of the capability's own item type holding one of
//                    its allowed values, else TWCC_BADVALUE; an unsupported
//                    capability gives TWCC_CAPUNSUPPORTED, setting a read-only
//                    one TWCC_CAPBADOPERATION. MSG_RESET answers the new value.
//   DAT_USERINTERFACE MSG_ENABLEDS in state 4, with ShowUI FALSE only (there is
//                    no dialog: ShowUI TRUE gives TWCC_BADVALUE): posts the
//                    signal of SignalWindow.h, which MSG_PROCESSEVENT turns
//                    into MSG_XFERREADY; MSG_DISABLEDS in state 5.
//   DAT_EVENT        MSG_PROCESSEVENT: TWRC_DSEVENT for the source's own
//                    signal, TWRC_NOTDSEVENT for every other message.
//   DAT_PENDINGXFERS MSG_GET (one page pending in states 6 and 7, 0xFFFF when
//                    CAP_XFERCOUNT is -1, as a feeder that cannot count its
//                    sheets says; 0 otherwise), MSG_ENDXFER in states 6 and 7,
//                    MSG_RESET in state 6: both leave 0 pages and state 5.
//   DAT_SETUPMEMXFER MSG_GET in states 4 to 6: at least one row, 64 preferred,
//                    no maximum.
//   DAT_XFERGROUP    MSG_GET: DG_IMAGE.
//   DAT_IMAGEINFO    MSG_GET in states 6 and 7.
//   DAT_IMAGELAYOUT  MSG_GET, GETCURRENT, GETDEFAULT in states 4 to 6: the whole
//                    A4 page, in inches. It cannot be set.
//   DAT_IMAGENATIVEXFER, DAT_IMAGEMEMXFER: Transfers.h; the transfer must be the
//                    negotiated ICAP_XFERMECH. Native: state 6, TWRC_XFERDONE
//                    (TWCC_BADVALUE for a 16-bit page).
//                    Memory: states 6 and 7, TWRC_SUCCESS for each strip and
//                    TWRC_XFERDONE with the last; the buffer is TWMF_POINTER or
//                    TWMF_HANDLE memory of at least one row.
//
// All calls come on the application's thread, through the manager.

#include <memory>
#include <optional>

#include "Capabilities.h"
#include "Failure.h"
#include "Pattern.h"
#include "SignalWindow.h"
#include "Twain.h"

namespace twain_source {

class Source {
public:
    TW_UINT16 Entry(TW_IDENTITY* origin, TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);

private:
    enum class State {
        Closed = 3,
        Open = 4,
        Enabled = 5,
        Ready = 6,
        Transferring = 7,
    };

    // Everything one session of an application changes.
    struct Session {
        State state = State::Closed;
        Failure failure = Failure::None;
        Settings settings;
        std::unique_ptr<SignalWindow> signal;  // from MSG_ENABLEDS to MSG_DISABLEDS
        std::optional<Pattern> page;           // what the enabled source scans
        int nextRow = 0;                       // of a memory transfer
    };

    TW_UINT16 Dispatch(TW_UINT32 group, TW_UINT16 dat, TW_UINT16 msg, TW_MEMREF data);
    TW_UINT16 Identity(TW_UINT16 msg, TW_IDENTITY& identity);
    TW_UINT16 Open(TW_IDENTITY& identity);
    TW_UINT16 Close();
    TW_UINT16 Capability(TW_UINT16 msg, TW_CAPABILITY& capability);
    TW_UINT16 SetCapability(TW_UINT16 msg, TW_CAPABILITY& capability, const CapabilityState& state);
    TW_UINT16 UserInterface(TW_UINT16 msg, const TW_USERINTERFACE& ui);
    TW_UINT16 Enable(const TW_USERINTERFACE& ui);
    TW_UINT16 Event(TW_UINT16 msg, TW_EVENT& event);
    TW_UINT16 PendingTransfers(TW_UINT16 msg, TW_PENDINGXFERS& pending);
    TW_UINT16 SetupMemoryTransfer(TW_UINT16 msg, TW_SETUPMEMXFER& setup);
    TW_UINT16 TransferGroup(TW_UINT16 msg, TW_UINT32& group);
    TW_UINT16 ImageInfo(TW_UINT16 msg, TW_IMAGEINFO& info);
    TW_UINT16 ImageLayout(TW_UINT16 msg, TW_IMAGELAYOUT& layout);
    TW_UINT16 NativeTransfer(TW_UINT16 msg, TW_HANDLE& image);
    TW_UINT16 MemoryTransfer(TW_UINT16 msg, TW_IMAGEMEMXFER& strip);
    TW_UINT16 Status(TW_UINT16 msg, TW_STATUS& status);

    bool In(State first, State last) const { return session_.state >= first && session_.state <= last; }
    Pattern CurrentPage() const;
    TW_UINT16 Fail(TW_UINT16 condition);

    Session session_;
    TW_UINT16 condition_ = TWCC_SUCCESS;
};

}  // namespace twain_source
