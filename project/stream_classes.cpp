// The classes a class record in a project stream may name: every project class, listed once.
#include "project/io_records.h"
#include "project/object_stream.h"
#include "project/proc_records.h"
#include "project/rung_model.h"
#include "project/setup_records.h"
#include "project/struct_records.h"

namespace project {

namespace {

// FindStreamClass only finds classes listed here; if two entries shared one name, the earlier one
// would win.
const CStreamClass* const kStreamClasses[] = {
    STREAM_CLASS(CRungElem),      STREAM_CLASS(CIns),
    STREAM_CLASS(CBranchLeg),     STREAM_CLASS(CBranch),
    STREAM_CLASS(CRung),          STREAM_CLASS(CProgFile),
    STREAM_CLASS(CLadFile),       STREAM_CLASS(CProgHolder),
    STREAM_CLASS(CProc),          STREAM_CLASS(CDataFile),
    STREAM_CLASS(CDataHolder),    STREAM_CLASS(CompilerInterface),
    STREAM_CLASS(CIOInfo),        STREAM_CLASS(C740IOInfo),
    STREAM_CLASS(C2700IOInfo),    STREAM_CLASS(C2800IOInfo),
    STREAM_CLASS(C3000IOInfo),    STREAM_CLASS(C3100IOInfo),
    STREAM_CLASS(CChannelConfig), STREAM_CLASS(CBraxMsgInit),
    STREAM_CLASS(CBraxCEMInit),   STREAM_CLASS(CBraxDEMInit),
    STREAM_CLASS(CBraxEEMInit),   STREAM_CLASS(CWynConnection),
    STREAM_CLASS(CWynPathHop),    STREAM_CLASS(CEEMWynConnection),
    STREAM_CLASS(CEEMWynPathHop), STREAM_CLASS(CMemberRecord),
    STREAM_CLASS(CStructRecord),  STREAM_CLASS(CStructHolderRecord),
};

}  // namespace

// Scans the table in order and returns the first class whose m_name equals `name` exactly,
// compared character by character. A null result means the stream named a class this table does
// not hold.
const CStreamClass* FindStreamClass(std::string_view name) {
    for (const CStreamClass* c : kStreamClasses) {
        if (name == c->m_name) return c;
    }
    return nullptr;
}

}  // namespace project
