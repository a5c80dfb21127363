// Texts across the libxml2 boundary: UTF-16 in, UTF-8 to libxml2 (a surrogate pair is one 4-byte
// sequence, as libxml2 requires), and back into BSTRs.
#pragma once

#include <libxml/xmlstring.h>

#include <string>

#include "win/com.h"
#include "win/text.h"
#include "win/types.h"

namespace zvlib {

inline std::string ToXmlUtf8(LPCWSTR text) {
  return text ? zvplatform::Utf16ToUtf8(std::u16string_view(text)) : std::string();
}

inline const xmlChar* XmlChars(const std::string& utf8) { return reinterpret_cast<const xmlChar*>(utf8.c_str()); }

inline wstring16 FromXmlUtf8(const xmlChar* text) {
  return text ? zvplatform::Utf8ToUtf16(reinterpret_cast<const char*>(text)) : wstring16();
}

inline BSTR NewBstr(const wstring16& text) { return SysAllocStringLen(text.data(), static_cast<UINT>(text.size())); }

// Makes libxml2 ready once per process. The library never calls xmlCleanupParser: that would pull
// libxml2's global state from under other live documents and the host's own use of libxml2.
void XmlLibraryInit();

}  // namespace zvlib
