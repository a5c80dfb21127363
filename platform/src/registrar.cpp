// The registrar: registration scripts in ATL's syntax applied to the registry store.
// Sections: 1. replacement and tokens; 2. the parse into a tree; 3. register; 4. unregister.
//
//   HKCR
//   {
//     NoRemove CLSID
//     {
//       ForceRemove {…} = s 'Name'
//       {
//         InprocServer32 = s '%MODULE%'
//         {
//           val ThreadingModel = s 'Apartment'
//         }
//       }
//     }
//   }
#include <string>
#include <vector>

#include "host/host.h"
#include "host/hosterror.h"
#include "machine/machine.h"
#include "src/com_internal.h"
#include "win/comserver.h"
#include "win/registry.h"
#include "win/text.h"

namespace zvplatform::com {

namespace {

// ---- 1. replacement and tokens

// %name% -> its value, %% -> %. False for an unknown name or a lone %.
bool Replace(std::u16string_view script, const std::vector<Replacement>& replacements, std::u16string* out) {
  out->clear();
  for (std::size_t i = 0; i < script.size(); ++i) {
    if (script[i] != u'%') {
      out->push_back(script[i]);
      continue;
    }
    const std::size_t end = script.find(u'%', i + 1);
    if (end == std::u16string_view::npos) return false;
    const std::u16string_view name = script.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out->push_back(u'%');
    } else {
      const Replacement* found = nullptr;
      for (const Replacement& r : replacements)
        if (EqualsNoCase(r.name, name)) found = &r;
      if (!found) return false;
      out->append(found->value);
    }
    i = end;
  }
  return true;
}

struct Token {
  std::u16string text;
  bool quoted = false;
  bool Is(std::u16string_view word) const { return !quoted && EqualsNoCase(text, word); }
};

// Tokens are separated by white space, as the registrar reads them ("{" and "=" stand alone, a
// bare "{…}" is a name); a quoted token may hold anything, '' standing for one quote.
bool Tokenize(std::u16string_view text, std::vector<Token>* tokens) {
  auto space = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  std::size_t i = 0;
  while (i < text.size()) {
    if (space(text[i])) {
      ++i;
    } else if (text[i] == u'\'') {
      Token t{u"", true};
      for (++i;; ++i) {
        if (i >= text.size()) return false;  // unterminated
        if (text[i] == u'\'') {
          if (i + 1 < text.size() && text[i + 1] == u'\'') {
            t.text.push_back(u'\'');
            ++i;
            continue;
          }
          ++i;
          break;
        }
        t.text.push_back(text[i]);
      }
      tokens->push_back(std::move(t));
    } else {
      Token t;
      while (i < text.size() && !space(text[i])) t.text.push_back(text[i++]);
      tokens->push_back(std::move(t));
    }
  }
  return true;
}

// ---- 2. parse

struct Data {
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

struct Entry {
  bool isValue = false;  // "val name = …"
  bool noRemove = false;
  bool forceRemove = false;
  bool remove = false;   // "Delete"
  std::u16string name;
  bool hasData = false;
  Data data;
  std::vector<Entry> children;
};

struct Root {
  HKEY key;
  std::vector<Entry> entries;
};

constexpr std::size_t kMaxDepth = 64;

class Parser {
 public:
  explicit Parser(const std::vector<Token>& tokens) : t_(tokens) {}

  bool Script(std::vector<Root>* roots) {
    while (p_ < t_.size()) {
      Root root{nullptr, {}};
      if (!RootKey(Next(), &root.key) || !Expect(u"{") || !Entries(&root.entries, 1)) return false;
      roots->push_back(std::move(root));
    }
    return true;
  }

 private:
  const Token* Next() { return p_ < t_.size() ? &t_[p_++] : nullptr; }
  const Token* Peek() const { return p_ < t_.size() ? &t_[p_] : nullptr; }
  bool Expect(std::u16string_view s) {
    const Token* t = Next();
    return t && t->Is(s);
  }

  static bool RootKey(const Token* t, HKEY* key) {
    if (!t) return false;
    if (t->Is(u"HKCR") || t->Is(u"HKEY_CLASSES_ROOT")) *key = HKEY_CLASSES_ROOT;
    else if (t->Is(u"HKCU") || t->Is(u"HKEY_CURRENT_USER")) *key = HKEY_CURRENT_USER;
    else if (t->Is(u"HKLM") || t->Is(u"HKEY_LOCAL_MACHINE")) *key = HKEY_LOCAL_MACHINE;
    else return false;
    return true;
  }

  // Entries up to and including the closing brace.
  bool Entries(std::vector<Entry>* entries, std::size_t depth) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      const Token* t = Next();
      if (!t) return false;
      if (t->Is(u"}")) return true;
      Entry e;
      if (t->Is(u"val")) {
        e.isValue = true;
        const Token* name = Next();
        if (!name || !IsName(*name) || !Expect(u"=") || !Value(&e.data)) return false;
        e.name = name->text;
        e.hasData = true;
        entries->push_back(std::move(e));
        continue;
      }
      for (;; t = Next()) {
        if (!t) return false;
        if (t->Is(u"NoRemove")) e.noRemove = true;
        else if (t->Is(u"ForceRemove")) e.forceRemove = true;
        else if (t->Is(u"Delete")) e.remove = true;
        else break;
      }
      if (!IsName(*t)) return false;
      e.name = t->text;
      if (const Token* n = Peek(); n && n->Is(u"=")) {
        ++p_;
        if (!Value(&e.data)) return false;
        e.hasData = true;
      }
      if (const Token* n = Peek(); n && n->Is(u"{")) {
        ++p_;
        if (!Entries(&e.children, depth + 1)) return false;
      }
      entries->push_back(std::move(e));
    }
  }

  static bool IsPunct(const Token& t) { return t.Is(u"{") || t.Is(u"}") || t.Is(u"="); }
  // The registry takes names up to their first NUL: a name holding one would name another key (the
  // empty name is the root itself).
  static bool IsName(const Token& t) {
    return !IsPunct(t) && !t.text.empty() && t.text.find(u'\0') == std::u16string::npos;
  }

  // s 'text' | e 'text' | d 'number' | b 'hex'
  bool Value(Data* d) {
    const Token* kind = Next();
    const Token* v = Next();
    if (!kind || !v || IsPunct(*kind) || IsPunct(*v)) return false;
    if (kind->Is(u"s") || kind->Is(u"e")) {
      d->type = kind->Is(u"s") ? REG_SZ : REG_EXPAND_SZ;
      const auto* bytes = reinterpret_cast<const BYTE*>(v->text.c_str());
      d->bytes.assign(bytes, bytes + (v->text.size() + 1) * sizeof(char16_t));
      return true;
    }
    if (kind->Is(u"d")) {
      ULONGLONG n = 0;
      std::size_t i = 0;
      int base = 10;
      if (v->text.size() > 2 && v->text[0] == u'0' && (v->text[1] == u'x' || v->text[1] == u'X')) base = 16, i = 2;
      if (i >= v->text.size()) return false;
      for (; i < v->text.size(); ++i) {
        const int digit = Digit(v->text[i]);
        if (digit < 0 || digit >= base) return false;
        n = n * base + digit;
        if (n > 0xFFFFFFFFull) return false;
      }
      const DWORD value = static_cast<DWORD>(n);
      d->type = REG_DWORD;
      d->bytes.assign(reinterpret_cast<const BYTE*>(&value), reinterpret_cast<const BYTE*>(&value) + sizeof value);
      return true;
    }
    if (kind->Is(u"b")) {
      if (v->text.size() % 2) return false;
      d->type = REG_BINARY;
      for (std::size_t i = 0; i < v->text.size(); i += 2) {
        const int hi = Digit(v->text[i]), lo = Digit(v->text[i + 1]);
        if (hi < 0 || hi > 15 || lo < 0 || lo > 15) return false;
        d->bytes.push_back(static_cast<BYTE>(hi << 4 | lo));
      }
      return true;
    }
    return false;
  }

  static int Digit(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'a' && c <= u'f') return c - u'a' + 10;
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;
  }

  const std::vector<Token>& t_;
  std::size_t p_ = 0;
};

// ---- 3. register

HRESULT FromWin32(LONG rc) { return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(static_cast<DWORD>(rc)); }

bool SameData(HKEY key, const std::u16string* name, const Data& d) {
  DWORD type = 0, size = 0;
  if (RegQueryValueExW(key, name ? name->c_str() : nullptr, nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != d.type || size != d.bytes.size())
    return false;
  std::vector<BYTE> bytes(size);
  return RegQueryValueExW(key, name ? name->c_str() : nullptr, nullptr, &type, bytes.data(), &size) == ERROR_SUCCESS &&
         bytes == d.bytes;
}

// Data already in place is left alone: a registration repeated while another process uses the
// classes changes nothing under it.
HRESULT SetData(HKEY key, const std::u16string* name, const Data& d) {
  if (SameData(key, name, d)) return S_OK;
  return FromWin32(RegSetValueExW(key, name ? name->c_str() : nullptr, 0, d.type, d.bytes.data(),
                                  static_cast<DWORD>(d.bytes.size())));
}

// In a ForceRemove key, the keys and values the script does not name are removed; what it names
// stays, so that the key is never gone, not even for a moment, once it is registered.
HRESULT Prune(HKEY root, const std::u16string& keyPath, HKEY key, const Entry& e) {
  auto named = [&](std::u16string_view name, bool isValue) {
    for (const Entry& c : e.children)
      if (c.isValue == isValue && !c.remove && EqualsNoCase(c.name, name)) return true;
    return false;
  };
  std::vector<std::u16string> keys, values;
  WCHAR name[16384];
  for (DWORD i = 0;; ++i) {
    DWORD length = 256;
    if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (!named({name, length}, false)) keys.emplace_back(name, length);
  }
  for (DWORD i = 0;; ++i) {
    DWORD length = 16384;
    if (RegEnumValueW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    const std::u16string_view value(name, length);
    if (value.empty() ? !e.hasData : !named(value, true)) values.emplace_back(value);
  }
  for (const std::u16string& k : keys)
    if (LONG rc = DeleteKeyTree(root, keyPath + u"\\" + k); rc != ERROR_SUCCESS) return FromWin32(rc);
  for (const std::u16string& v : values)
    if (LONG rc = RegDeleteValueW(key, v.empty() ? nullptr : v.c_str()); rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND)
      return FromWin32(rc);
  return S_OK;
}

// `exact`: inside a ForceRemove key, whose tree must end up holding only what the script names.
HRESULT Register(HKEY root, const std::u16string& path, const std::vector<Entry>& entries, bool exact) {
  for (const Entry& e : entries) {
    if (e.isValue) continue;
    const std::u16string keyPath = path.empty() ? e.name : path + u"\\" + e.name;
    if (e.remove) {
      if (LONG rc = DeleteKeyTree(root, keyPath); rc != ERROR_SUCCESS) return FromWin32(rc);
      continue;
    }
    const bool exactHere = exact || e.forceRemove;
    HKEY key = nullptr;
    if (LONG rc = RegCreateKeyExW(root, keyPath.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr);
        rc != ERROR_SUCCESS)
      return FromWin32(rc);
    HRESULT hr = exactHere ? Prune(root, keyPath, key, e) : S_OK;
    if (SUCCEEDED(hr) && e.hasData) hr = SetData(key, nullptr, e.data);
    for (const Entry& v : e.children)
      if (SUCCEEDED(hr) && v.isValue) hr = SetData(key, &v.name, v.data);
    RegCloseKey(key);
    if (FAILED(hr)) return hr;
    if (HRESULT sub = Register(root, keyPath, e.children, exactHere); FAILED(sub)) return sub;
  }
  return S_OK;
}

// ---- 4. unregister

HRESULT Unregister(HKEY root, const std::u16string& path, const std::vector<Entry>& entries) {
  for (const Entry& e : entries) {
    if (e.isValue || e.remove) continue;
    const std::u16string keyPath = path.empty() ? e.name : path + u"\\" + e.name;
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, keyPath.c_str(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) continue;
    for (const Entry& v : e.children)
      if (v.isValue) RegDeleteValueW(key, v.name.c_str());
    RegCloseKey(key);
    if (HRESULT hr = Unregister(root, keyPath, e.children); FAILED(hr)) return hr;
    if (!e.noRemove && !HasSubKeys(root, keyPath))
      if (LONG rc = DeleteKeyTree(root, keyPath); rc != ERROR_SUCCESS) return FromWin32(rc);
  }
  return S_OK;
}

// The machine-wide lock of the registrar: an exclusive flock on a file of the machine's state,
// held for the whole script. error(): 0 when held, else a Win32 error.
class RegistrarLock {
 public:
  RegistrarLock() {
    auto m = zvplatform::machine::Current();
    if (!m) {
      error_ = ERROR_BAD_ENVIRONMENT;
      return;
    }
    // Through the state folder's descriptor: never where a link put in its place leads.
    const std::string file = "registrar.lock";
    const int folder = m->OpenStateFolder();
    fd_ = folder < 0 ? folder
                     : zvplatform::host::Calls().openAt(folder, file.c_str(),
                                                         zvplatform::host::kRead | zvplatform::host::kCreate |
                                                             zvplatform::host::kNoFollow,
                                                         0644);
    if (folder >= 0) zvplatform::host::Calls().close(folder);
    int rc = fd_;
    if (fd_ >= 0 && (rc = zvplatform::host::Calls().flock(fd_, true)) < 0) {
      zvplatform::host::Calls().close(fd_);
      fd_ = -1;
    }
    if (rc < 0) error_ = zvplatform::host::HostError(rc, "flock", file);
  }
  ~RegistrarLock() {
    if (fd_ < 0) return;
    zvplatform::host::Calls().funlock(fd_);
    zvplatform::host::Calls().close(fd_);
  }
  RegistrarLock(const RegistrarLock&) = delete;
  RegistrarLock& operator=(const RegistrarLock&) = delete;
  DWORD error() const { return error_; }

 private:
  int fd_ = -1;
  DWORD error_ = 0;
};

}  // namespace

HRESULT RunRegistrarScript(std::u16string_view script, const std::vector<Replacement>& replacements, bool doRegister) {
  std::u16string text;
  std::vector<Token> tokens;
  std::vector<Root> roots;
  if (!Replace(script, replacements, &text) || !Tokenize(text, &tokens) || !Parser(tokens).Script(&roots))
    return DISP_E_EXCEPTION;
  // One script at a time on the machine: processes registering the same server at once would
  // otherwise remove each other's keys between a create and a write.
  RegistrarLock lock;
  if (lock.error()) return HRESULT_FROM_WIN32(static_cast<DWORD>(lock.error()));
  for (const Root& r : roots)
    if (HRESULT hr = doRegister ? Register(r.key, u"", r.entries, false) : Unregister(r.key, u"", r.entries);
        FAILED(hr))
      return hr;
  return S_OK;
}

}  // namespace zvplatform::com
