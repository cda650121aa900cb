/*
 * Reads a registry script and applies it to an IRegistryStore, either writing its keys or removing
 * them. Tokenize splits the text into words, quoted texts, braces and equals signs. Parser turns
 * those tokens into a tree of Node objects, one per key, and expands %NAME% replacements in names
 * and values as it reads them. Register and Unregister then walk each root's children depth first,
 * joining key paths with backslashes. RunRegistryScripts runs all scripts inside one store Update,
 * and the change returns false as soon as any script fails.
 */
#include "platform/com/registrar.h"

#include <memory>
#include <optional>

#include "platform/strings/ascii.h"

namespace platform {

namespace com {

namespace {

// One lexical unit. text holds the word, the unquoted content of a quoted text with doubled quotes
// already folded, or the single punctuation character.
struct Token {
    enum Kind { Word, Quoted, Open, Close, Equals } kind;
    std::string text;
};

// Scans left to right, with whitespace separating tokens. It returns false only when a quoted text
// has no closing quote.
bool Tokenize(std::string_view s, std::vector<Token>& out) {
    for (std::size_t i = 0; i < s.size();) {
        const char c = s[i];
        if (IsAsciiSpace(c)) {
            ++i;
        } else if (GUID g; c == '{' && GuidFromString(s.substr(i, 38), g)) {
            // A braced GUID is one name.
            out.push_back({Token::Word, std::string(s.substr(i, 38))});
            // The same 38 characters just accepted by GuidFromString are skipped, so the braces of
            // a GUID never produce Open or Close tokens.
            i += 38;
        } else if (c == '{') {
            out.push_back({Token::Open, "{"});
            ++i;
        } else if (c == '}') {
            out.push_back({Token::Close, "}"});
            ++i;
        } else if (c == '=') {
            out.push_back({Token::Equals, "="});
            ++i;
        } else if (c == '\'') {
            std::string text;
            ++i;
            for (;;) {
                // End of input inside a quote makes the whole script unreadable.
                if (i >= s.size()) return false;
                if (s[i] == '\'') {
                    // Two quotes in a row stand for one quote inside the text: 'it''s' yields
                    // it's.
                    if (i + 1 < s.size() && s[i + 1] == '\'') {
                        text += '\'';
                        i += 2;
                        continue;
                    }
                    ++i;
                    break;
                }
                text += s[i++];
            }
            out.push_back({Token::Quoted, text});
        } else {
            std::size_t end = i;
            // A bare word runs up to whitespace or any character that starts another token, so a=b
            // splits into Word, Equals, Word.
            while (end < s.size() && !IsAsciiSpace(s[end]) && s[end] != '{' && s[end] != '}' &&
                   s[end] != '=' && s[end] != '\'')
                ++end;
            out.push_back({Token::Word, std::string(s.substr(i, end - i))});
            i = end;
        }
    }
    return true;
}

// One key of the script. name is empty for the classes root, value is the key's default value from
// "name = s ...", values are the named val entries, and the three flags come from the prefixes
// read in Body.
struct Node {
    std::string name;
    bool noRemove = false, forceRemove = false, deleteKey = false;
    std::optional<std::string> value;
    std::vector<std::pair<std::string, std::string>> values;
    std::vector<Node> children;
};

// Recursive descent over the token list, with m_i as the cursor. Every method returns false at the
// first token that does not fit, and the parse then stops.
class Parser {
public:
    Parser(std::vector<Token> tokens, const Replacements& r) : m_t(std::move(tokens)), m_r(r) {}

    // Reads root blocks until the tokens run out; an empty script yields no roots and succeeds.
    bool Roots(std::vector<Node>& roots) {
        while (m_i < m_t.size()) {
            Node root;
            if (!IsWord()) return false;
            const std::string name = m_t[m_i++].text;
            // The classes root maps to an empty path so that Join leaves child names unprefixed;
            // the machine root becomes a path prefix.
            if (EqualsNoCase(name, "HKCR") || EqualsNoCase(name, "HKEY_CLASSES_ROOT"))
                root.name.clear();
            else if (EqualsNoCase(name, "HKLM") || EqualsNoCase(name, "HKEY_LOCAL_MACHINE"))
                root.name = "HKEY_LOCAL_MACHINE";
            else
                return false;
            if (!Body(root)) return false;
            roots.push_back(std::move(root));
        }
        return true;
    }

private:
    bool Is(Token::Kind k) const { return m_i < m_t.size() && m_t[m_i].kind == k; }
    bool IsWord() const { return Is(Token::Word); }

    // Expands %NAME% by a case-insensitive lookup in the replacements, and %% gives one percent
    // sign. An unmatched percent sign is copied and scanning goes on from the next character.
    // Example: with MODULE=/lib/x.so, %MODULE% becomes /lib/x.so.
    std::string Replace(const std::string& s) const {
        std::string out;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if (s[i] == '%') {
                const std::size_t end = s.find('%', i + 1);
                if (end != std::string::npos) {
                    const std::string name = s.substr(i + 1, end - i - 1);
                    if (name.empty()) {
                        out += '%';
                        i = end;
                        continue;
                    }
                    for (const auto& [k, v] : m_r)
                        if (EqualsNoCase(k, name)) {
                            out += v;
                            i = end;
                            // Skips the copy of the percent sign below once a replacement has been
                            // appended.
                            goto next;
                        }
                }
            }
            out += s[i];
        next:;
        }
        return out;
    }

    // Accepts a bare or quoted token and expands it. An empty result is refused, and so is one
    // containing a backslash.
    bool Name(std::string& out) {
        if (!Is(Token::Word) && !Is(Token::Quoted)) return false;
        out = Replace(m_t[m_i++].text);
        // A name is one key: a separator would reach outside the script's own keys.
        return !out.empty() && out.find('\\') == std::string::npos;
    }

    // Expects a type word, s or d, followed by a quoted text. Both types are stored as the same
    // string; the type word is only checked.
    bool Value(std::string& out) {
        if (!IsWord() || !(EqualsNoCase(m_t[m_i].text, "s") || EqualsNoCase(m_t[m_i].text, "d")))
            return false;
        ++m_i;
        if (!Is(Token::Quoted)) return false;
        out = Replace(m_t[m_i++].text);
        return true;
    }

    // Reads a brace-delimited block into node. val lines become named values; anything else
    // becomes a child key with optional flags, a default value and a nested block. It stops just
    // past the matching close brace and fails if input ends before it.
    bool Body(Node& node) {
        if (!Is(Token::Open)) return false;
        ++m_i;
        while (!Is(Token::Close)) {
            if (m_i >= m_t.size()) return false;
            if (IsWord() && EqualsNoCase(m_t[m_i].text, "val")) {
                ++m_i;
                std::string name, value;
                if (!Name(name) || !Is(Token::Equals)) return false;
                ++m_i;
                if (!Value(value)) return false;
                node.values.emplace_back(name, value);
                continue;
            }
            Node child;
            // Flags may repeat and combine in any order; Delete sets deleteKey.
            while (IsWord() &&
                   (EqualsNoCase(m_t[m_i].text, "NoRemove") || EqualsNoCase(m_t[m_i].text, "ForceRemove") ||
                    EqualsNoCase(m_t[m_i].text, "Delete"))) {
                const std::string& f = m_t[m_i++].text;
                (EqualsNoCase(f, "NoRemove")      ? child.noRemove
                 : EqualsNoCase(f, "ForceRemove") ? child.forceRemove
                                                  : child.deleteKey) = true;
            }
            if (!Name(child.name)) return false;
            if (Is(Token::Equals)) {
                ++m_i;
                std::string v;
                if (!Value(v)) return false;
                child.value = v;
            }
            // A child without a block is a leaf key; with one, recursion fills its children.
            if (Is(Token::Open) && !Body(child)) return false;
            node.children.push_back(std::move(child));
        }
        ++m_i;
        return true;
    }

    std::vector<Token> m_t;
    const Replacements& m_r;
    std::size_t m_i = 0;
};

// Example: Join("", "CLSID") is CLSID, and Join("CLSID", "{...}") is CLSID\{...}.
std::string Join(const std::string& parent, const std::string& name) {
    return parent.empty() ? name : parent + "\\" + name;
}

// Creates the key, then writes its default value, its named values and its children in that order,
// stopping at the first store refusal. A Delete key is only removed and its contents are ignored.
// A ForceRemove key is deleted first, so the script writes it afresh.
bool Register(IRegistryStore& store, const std::string& parent, const Node& n) {
    const std::string path = Join(parent, n.name);
    if (n.deleteKey) return store.DeleteKey(path);
    if (n.forceRemove && !store.DeleteKey(path)) return false;
    if (!store.CreateKey(path)) return false;
    if (n.value && !store.SetValue(path, "", *n.value)) return false;
    for (const auto& [name, value] : n.values)
        if (!store.SetValue(path, name, value)) return false;
    for (const Node& c : n.children)
        if (!Register(store, path, c)) return false;
    return true;
}

// Removes depth first, children before the key itself, so a key emptied by its children's removal
// can go too. A NoRemove key stays, but its children are still visited.
bool Unregister(IRegistryStore& store, const std::string& parent, const Node& n) {
    const std::string path = Join(parent, n.name);
    // ForceRemove and Delete keys are taken away whole, unless they are also NoRemove.
    if (n.forceRemove || n.deleteKey) return n.noRemove || store.DeleteKey(path);
    for (const Node& c : n.children)
        if (!Unregister(store, path, c)) return false;
    // A key that is already absent counts as removed.
    if (n.noRemove || !store.KeyExists(path)) return true;
    for (const auto& v : n.values)
        if (!store.DeleteValue(path, v.first)) return false;
    // A key that still holds keys of others stays; so does a key with values of others.
    if (!store.SubKeys(path).empty()) return true;
    // A non-empty value name keeps the key; the default value, whose name is empty, does not.
    for (const std::string& name : store.ValueNames(path))
        if (!name.empty()) return true;
    return store.DeleteKey(path);
}

}  // namespace

// Parses the whole script before touching the store, so a syntax error changes nothing. A store
// refusal partway returns E_FAIL, with the earlier writes of this call already made.
HRESULT ApplyRegistryScript(IRegistryStore& store, std::string_view script, const Replacements& replacements,
                            bool doRegister) {
    std::vector<Token> tokens;
    if (!Tokenize(script, tokens)) return E_INVALIDARG;
    std::vector<Node> roots;
    // The parser is a temporary and holds a reference to replacements only for this call.
    if (!Parser(std::move(tokens), replacements).Roots(roots)) return E_INVALIDARG;
    for (const Node& root : roots)
        for (const Node& n : root.children)
            if (!(doRegister ? Register(store, root.name, n) : Unregister(store, root.name, n)))
                return E_FAIL;
    return S_OK;
}

HRESULT RunRegistryScripts(IRegistryStore& store, const std::vector<std::string_view>& scripts,
                           const Replacements& replacements, bool doRegister, HRESULT failure) {
    HRESULT result = S_OK;
    const bool written = store.Update([&](IRegistryStore& s) {
        for (std::string_view script : scripts) {
            const HRESULT hr = ApplyRegistryScript(s, script, replacements, doRegister);
            if (Failed(hr)) {
                // E_INVALIDARG from a script that does not parse passes through; any store failure
                // is reported as the caller's failure code.
                result = hr == E_INVALIDARG ? hr : failure;
                return false;
            }
        }
        return true;
    });
    // Update may return false while result is still S_OK; that case is reported as failure too.
    if (!written && Succeeded(result)) result = failure;
    return result;
}

}  // namespace com

}  // namespace platform
