// FCConfig: the configuration of one copy engine (target kinds, burning engines and failover,
// verification, simulation switches, database location, autoplay), and GenericParam, the value
// by which single fields are changed later.
#pragma once

#include "win/types.h"

namespace zvfilecopier {

// One parameter value, held as text.
class GenericParam {
 public:
  virtual ~GenericParam() = default;
  void SetString(const WCHAR* inText);
  void SetInt(int inValue);
  void SetInt64(LONGLONG inValue);
  // S_OK and the value when the whole text is a decimal number (optional sign) within 64 bits;
  // E_INVALIDARG otherwise, the out-value unchanged.
  HRESULT GetInt(LONGLONG& outValue) const;
  const wstring16& GetText() const { return m_Text; }
  int GetType() const { return m_Type; }

 private:
  wstring16 m_Text;
  int m_Type = 0;  // 1 set from a string, 0 from a number
};

// The six switches that make the targets simulate an operation; every target keeps a pointer to
// them, so they stay together.
struct FCFakeSwitches {
  int FakeBuild = 0;
  int FakeBurn = 0;
  int FakeVerify = 0;
  int FakeFailBuild = 0;
  int FakeFailBurn = 0;
  int FakeFailVerify = 0;
};

// Engine fields hold the engine factory's flags (FCUtils::ToEngineFlag); 0 none, -1 for the
// per-medium fields: keep the engine in use.
struct FCConfig : FCFakeSwitches {
  bool AllowODD = true;
  bool AllowHDD = true;
  bool AllowUSB = true;
  bool AllowNetwork = false;
  int SpanOnDemand = 0;  // not implemented by the engine: 1 makes Prepare answer E_NOTIMPL
  int FillingMode = 1;
  int CopyModeEnum = 0;
  int VerifMode = 1;
  int Primary = 0;
  int Secondary = 4;
  int Failover = 8;
  int Failover_count = 1;
  int CD_default = 16;
  int DVD_default = 16;
  int DVDDL_default = 16;
  int BD_default = 16;
  int Custom_default = 32;
  int RW_default = 16;
  bool DoFilesCheck = false;
  bool AddAskMediaFiles = false;
  bool CopyIsDestructive = false;
  wstring16 DatabaseLocation;
  UINT CustomMediaSize = 0;  // MB
  bool NumberVolumeNames = false;
  bool OpticalTargetSwitch = true;
  wstring16 TargetCopyText;
  bool DisableAutoplay = true;

  wstring16 GetDatabaseLocation() const { return DatabaseLocation; }

  // Reads <FCConfig><Copy_Settings>…</Copy_Settings></FCConfig> into the fields; keys that are
  // absent leave their fields. The document's load error unchanged; E_INVALIDARG for a root or
  // first child of another name (exact case). A "DisableAutoplay" text that is not a whole number
  // throws std::invalid_argument, the fields read before it keeping their new values.
  HRESULT LoadFromXml(const WCHAR* inXml);

  // The copy engine's SetConfigParameter: writes the field of `inIndex` (0 to 25, 21 excepted);
  // E_INVALIDARG for another index, a value outside the field's set or a text that is not a
  // number (index 25 takes any text), the configuration unchanged then.
  HRESULT SetParameter(ULONG inIndex, const GenericParam& inValue);
};

}  // namespace zvfilecopier
