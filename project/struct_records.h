// Stream readers of the element-structure dictionary's user structures. The dictionary classes
// live in the image; these wrap them for the object stream under their stream names.
#pragma once

#include <memory>
#include <vector>

#include "image/struct_dict.h"
#include "project/object_stream.h"

namespace project {

using image::CMember;
using image::CStruct;
using image::CStructHolder;

// "CMember"
class CMemberRecord : public CStreamObject {
    DECLARE_STREAM_CLASS(CMemberRecord)
public:
    void Serialize(CLoadArchive& ar) override;
    std::unique_ptr<CMember> m_member = std::make_unique<CMember>();
};

// "CStruct"
class CStructRecord : public CStreamObject {
    DECLARE_STREAM_CLASS(CStructRecord)
public:
    void Serialize(CLoadArchive& ar) override;
    std::unique_ptr<CStruct> m_struct = std::make_unique<CStruct>();
};

// "CStructHolder": the user-structure array only.
class CStructHolderRecord : public CStreamObject {
    DECLARE_STREAM_CLASS(CStructHolderRecord)
public:
    void Serialize(CLoadArchive& ar) override;
    // Hands every structure read to `dict` (which becomes its owner); returns how many it took.
    int MoveInto(CStructHolder& dict);
    std::vector<std::unique_ptr<CStruct>> m_structs;
};

// A GUID in its registry text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; false when the text
// is not of that form.
bool ParseGuidText(const std::string& text, uint8_t (&guid)[16]);
std::string FormatGuidText(const uint8_t* guid);

}  // namespace project
