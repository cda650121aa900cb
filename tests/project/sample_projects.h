// Small projects for the loader tests, built with the project writer: a data table with every
// common file type, a compiled image laid out for the processor's group, an I/O record of the
// family and a ladder file.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "image/plc_type.h"
#include "tools/projwriter/project_writer.h"

using image::CPlcType;

namespace samples {

namespace pw = projwriter;

inline bool IsPikovandra(uint8_t code) {
    CPlcType t;
    t.proctype = code;
    return t.Is3100() || t.Is2800() || t.Is2700() || t.Is3000();
}

inline pw::DataFileSpec File(uint32_t number, int32_t type, uint16_t elements,
                             std::vector<uint16_t> data = {}) {
    pw::DataFileSpec f;
    f.number = number;
    f.type = type;
    f.elements = elements;
    f.data = std::move(data);
    return f;
}

inline pw::InsSpec Ins(std::vector<uint8_t> code) {
    pw::InsSpec i;
    i.opcode = code.empty() ? 0 : code[0];
    i.code = std::move(code);
    return i;
}

// A rung of instructions given as code bytes, ended with the end-of-rung byte.
inline pw::RungSpec Rung(std::vector<std::vector<uint8_t>> instructions) {
    pw::RungSpec r;
    for (auto& code : instructions) r.elements.push_back(Ins(std::move(code)));
    r.elements.push_back(Ins({0x01}));
    return r;
}

constexpr uint16_t kProgramId = 0x2468;
constexpr size_t kDataFiles = 10;

// Offsets the compiled image gives the data files and force tables.
inline int32_t ImageOffset(size_t file) { return static_cast<int32_t>(1000 + 40 * file); }
constexpr int32_t kOutForceOffset = 3001;
constexpr int32_t kInForceOffset = 3002;

inline pw::ProjectSpec Project(uint8_t typecode, bool shortEntries = true) {
    pw::ProjectSpec p;
    p.proc.typecode = typecode;
    p.proc.prgid = kProgramId;

    // Data files 0-9; 8 is missing.
    auto out = File(0, 0, 2, {0x0011, 0x0022});
    out.forces = {0x0001, 0x0003, 0, 0xFFFF, 0, 0, 0, 0};
    p.data.files = {out,
                    File(1, 1, 2, {0x0100, 0x0200}),
                    File(2, 2, 5, {0, 0, 0, 0, 7}),
                    File(3, 3, 2, {0x0005, 0}),
                    File(4, 4, 2),
                    File(5, 5, 1),
                    File(6, 6, 1),
                    File(7, 7, 4, {1, 2, 3, 4}),
                    std::nullopt,
                    File(9, 8, 1, {0, 0x3F80})};
    if (IsPikovandra(typecode)) {
        p.data.functions = {File(0, 28, 3, {9, 8, 7}), File(0, 17, 1, {42})};
        if (typecode == 62) p.data.functions.push_back(File(2, 28, 2, {5, 5}));
        if (typecode == 62) p.data.functions.push_back(File(1, 39, 2, {6, 6}));
    }

    pw::ImageLayout layout;
    layout.typecode = typecode;
    layout.prgid = kProgramId;
    for (size_t i = 0; i < kDataFiles; ++i) layout.imofs.push_back(ImageOffset(i));
    layout.outForceOffset = kOutForceOffset;
    layout.inForceOffset = kInForceOffset;
    layout.shortEntries = shortEntries;
    layout.ioSlotCount = 0x23;  // 3 slots; the upper bits must not reach the image
    layout.ioBlock.assign(186, 0);
    for (size_t s = 0; s < 31; ++s) {
        layout.ioBlock[6 * s + 4] = 0xFF;
        layout.ioBlock[6 * s + 5] = 0xFF;
    }
    layout.ioBlock[4] = 0xE0;  // slot 0's module id, upper bits kept
    layout.ioBlock[5] = 0x00;
    layout.ioBlock[6 + 1] = 4;
    p.compiler.image = pw::BuildCompiledImage(layout);

    p.io.typecode = typecode;
    if (IsPikovandra(typecode)) {
        pw::IoPikovandraSpec io;
        io.inpoints = 10;
        io.outpoints = 6;
        io.entries.resize(2);
        io.entries[1].inwords = 1;
        io.entries[1].firstin = 1;
        p.io.family = io;
    } else {
        pw::Io740Spec io;
        io.slots[0].record[1] = 0;
        io.slots[0].record[4] = 0x05;
        io.slots[0].record[5] = 0x00;
        io.slots[1].record[1] = 1;
        io.slots[1].record[3] = 1;
        io.slots[1].record[4] = 0x13;
        io.slots[1].record[5] = 0x00;
        p.io.family = io;
    }

    // Program files: 1 the system file, 2 the main ladder, 3 without code.
    pw::ProgFileSpec sys;
    sys.number = 1;
    sys.name = "SYS";
    sys.rungs = {Rung({})};
    pw::ProgFileSpec main;
    main.number = 2;
    main.rungs = {Rung({{0x08}}), Rung({}), Rung({{0x08}, {0x08}})};
    pw::ProgFileSpec none;
    none.number = 3;
    none.typeword = 3;
    none.rungs = {Rung({})};
    p.programs.files = {std::nullopt, sys, main, none};

    p.channels.typecode = typecode;
    p.channels.large = IsPikovandra(typecode);
    const std::vector<uint16_t> ch = {0, 0, 0, 0, 0x0A0D, 0x2B2A};
    p.channels.channels = {ch, ch};
    if (!p.channels.large) p.channels.channels = {ch, ch, {}, {}};
    return p;
}

// The project of `typecode` as a file whose program-file stream is packed with `packing` and then
// changed by `damage`; every other object is stored unpacked.
inline std::vector<uint8_t> WithDamagedProgramStream(
    uint8_t typecode, pw::Packing packing, const std::function<void(std::vector<uint8_t>&)>& damage) {
    auto objects = pw::SerializeObjects(Project(typecode));
    auto stream = pw::PackObject(objects["PROGRAM FILES"], packing);
    damage(stream);
    pw::CompoundSpec file;
    file.rootStreams["Contents"] = {126, 0, 0, 0};
    for (const auto& [name, object] : objects)
        file.storages[name]["ObjectData"] = pw::PackObject(object, pw::Packing::Stored);
    file.storages["PROGRAM FILES"]["ObjectData"] = stream;
    return pw::BuildCompoundFile(file);
}

}  // namespace samples
