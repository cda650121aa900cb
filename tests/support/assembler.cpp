/*
 * Turns instruction lines into compiled program code for tests. Each line is split into words at
 * whitespace; the first is looked up in the opcode table, and the rest are encoded by that
 * opcode's form: address texts through CAddress and COperand, a single byte as a number, or
 * nothing at all. A rung starts at the first instruction of the program or after an EndOfRung, and
 * its byte offset is recorded; a last rung left open is closed. Each failure throws AssembleError
 * naming the line or operand.
 */
#include "support/assembler.h"

#include <memory>
#include <sstream>

#include "engine/opcode_info.h"
#include "image/address.h"
#include "image/operand.h"
#include "image/struct_dict.h"
#include "platform/strings/ascii.h"

using namespace image;

namespace olvtest {
namespace {

using engine::kOpcodeInfo;
using engine::kOpEndOfRung;
using engine::OpcodeInfo;
using engine::OpForm;

// Linear search without regard to case; the first entry whose name matches is used.
const OpcodeInfo& FindMnemonic(std::string_view name) {
    for (const OpcodeInfo& info : kOpcodeInfo)
        if (platform::EqualsNoCase(info.name, name)) return info;
    throw AssembleError("unknown mnemonic: " + std::string(name));
}

// The parser needs a dictionary; a test that has none gets one for the call.
class DictionaryScope {
public:
    // Makes a holder of its own only when none is current for addresses and drops it when the
    // scope ends; a current one is left alone.
    DictionaryScope() {
        if (!CStructHolder::CurrentForAddresses()) m_own = std::make_unique<CStructHolder>();
    }

private:
    std::unique_ptr<CStructHolder> m_own;
};

void AppendOperand(std::vector<uint8_t>& out, std::string_view text) {
    COperand op;
    // "-" keeps the default operand, the empty one that stands for the parameter stack.
    if (text != "-") {
        CAddress a;
        if (!a.Parse(text)) throw AssembleError("bad operand '" + std::string(text) + "': " + a.ErrorText());
        std::string err;
        std::unique_ptr<COperand> built = a.CreateOperand(err);
        if (!built) throw AssembleError("operand '" + std::string(text) + "' builds nothing: " + err);
        op = *built;
    }
    uint8_t buf[kMaxOperandBytes];
    // Encode returns the number of bytes written; 0 means the operand has no compiled form.
    const size_t n = op.Encode(buf, sizeof buf);
    if (n == 0) throw AssembleError("operand '" + std::string(text) + "' has no compiled form");
    out.insert(out.end(), buf, buf + n);
}

template <typename Lines>
AssembledFile AssembleLines(const Lines& lines) {
    DictionaryScope dict;
    AssembledFile f;
    bool rungOpen = false;
    for (std::string_view line : lines) {
        std::istringstream in{std::string(line)};
        std::string mnemonic;
        // A blank or whitespace-only line is skipped and opens no rung.
        if (!(in >> mnemonic)) continue;
        std::vector<std::string> args;
        for (std::string a; in >> a;) args.push_back(a);
        const OpcodeInfo& info = FindMnemonic(mnemonic);
        if (!rungOpen) {
            // The first instruction is at offset 0, so the first rung offset is 0.
            f.rungs.push_back(static_cast<uint32_t>(f.code.size()));
            rungOpen = true;
        }
        f.code.push_back(info.code);
        switch (info.form) {
            case OpForm::Plain:
                if (args.size() != info.operands)
                    throw AssembleError(std::string(info.name) + " takes " + std::to_string(info.operands) +
                                        " operands: " + std::string(line));
                for (const std::string& a : args) AppendOperand(f.code, a);
                break;
            case OpForm::ByteArg:
                if (args.size() != 1)
                    throw AssembleError(std::string(info.name) + " takes one byte: " + std::string(line));
                // Base 0 reads "0x10" as 16 and "010" as 8; the cast keeps the low byte, so 256
                // becomes 0. A text that is no number throws from std::stoi rather than as
                // AssembleError.
                f.code.push_back(static_cast<uint8_t>(std::stoi(args[0], nullptr, 0)));
                break;
            case OpForm::Block:
            case OpForm::Invalid:
                if (!args.empty())
                    throw AssembleError(std::string(info.name) + " takes no operands: " + std::string(line));
                break;
        }
        // Closing the rung here makes the next instruction start a new rung; an EndOfRung on its
        // own still opens and closes a rung.
        if (info.code == kOpEndOfRung) rungOpen = false;
    }
    // Added only when the last instruction was not EndOfRung; a program with no instructions gets
    // no code and no rungs.
    if (rungOpen) f.code.push_back(kOpEndOfRung);
    return f;
}

}  // namespace

AssembledFile AssembleFile(std::initializer_list<std::string_view> lines) { return AssembleLines(lines); }
AssembledFile AssembleFile(const std::vector<std::string>& lines) { return AssembleLines(lines); }
// Gives the code alone, without the rung offsets.
std::vector<uint8_t> Assemble(std::initializer_list<std::string_view> lines) {
    return AssembleLines(lines).code;
}

// One operand text, "-" included, in its compiled form, with the same dictionary handling as a
// whole program.
std::vector<uint8_t> AssembleOperand(std::string_view text) {
    DictionaryScope dict;
    std::vector<uint8_t> out;
    AppendOperand(out, text);
    return out;
}

}  // namespace olvtest
