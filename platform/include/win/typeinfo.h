// The type description of a COM server, written in code in place of a binary type library: one
// table per interface (DISPIDs, names, argument kinds and the call of each method), built from the
// same list of methods that declares the interface, so the two cannot drift apart:
//
//   #define ZV_IFOO_METHODS(M) M(1, Add, (LONG inStep, LONG* outCount), ZV_COM_RETVAL) M(2, Reset, (), ZV_COM_PLAIN)
//   struct IFoo : IDispatch { ZV_IFOO_METHODS(ZV_COM_DECLARE) };
//   static const InterfaceInfo info = ZV_COM_INTERFACE(IFoo, ZV_IFOO_METHODS, u"IFoo", &IID_IFoo, u"help");
//
// The C++ parameter types give the argument kinds; the declared parameter texts give the names
// that GetIDsOfNames answers. A library also lists its enumerations (ZV_COM_ENUM, from the list
// that declares the C++ enumeration) and its classes, in its own order. LoadRegTypeLib and
// LoadTypeLib hand the description out.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "win/com.h"

namespace zvplatform::com {

// The IID of an interface type: each interface that crosses a call names its own,
//   template <> inline constexpr const IID* kIidOf<IFoo> = &IID_IFoo;
template <class I>
inline constexpr const IID* kIidOf = nullptr;
template <>
inline constexpr const IID* kIidOf<IUnknown> = &IID_IUnknown;
template <>
inline constexpr const IID* kIidOf<IDispatch> = &IID_IDispatch;

enum class ParamDir : BYTE { In, Out, RetVal };

struct ParamInfo {
  VARTYPE vt;        // VT_I4, VT_UI4, VT_I8, VT_UI8, VT_UI2, VT_BOOL, VT_BSTR, VT_DISPATCH or VT_UNKNOWN
  ParamDir dir;
  const IID* iid;    // interfaces: what an incoming pointer is asked for
  std::u16string name;
};

// One argument of a call as the thunk reads it: the value of an in parameter, the address of an
// out parameter's storage.
union ArgValue {
  LONG i4;
  ULONG u4;
  LONGLONG i8;
  ULONGLONG u8;
  USHORT u2;
  VARIANT_BOOL b;
  BSTR bstr;
  IUnknown* unk;  // already the parameter's interface (asked for its IID)
  void* ref;
};

using CallThunk = HRESULT (*)(void* instance, ArgValue* args);

struct MethodInfo {
  DISPID id;
  std::u16string name;
  std::u16string helpString;
  std::vector<ParamInfo> params;  // in declaration order; a retval parameter is last
  CallThunk call;
};

struct InterfaceInfo {
  std::u16string name;
  const IID* iid;
  std::u16string helpString;
  std::vector<MethodInfo> methods;  // in vtable order

  const MethodInfo* FindMethod(DISPID id) const;
};

// An enumeration: named 32-bit constants, without a GUID.
struct EnumValue {
  std::u16string name;
  LONG value;
};
struct EnumInfo {
  std::u16string name;
  std::vector<EnumValue> values;  // in declaration order
};

// A creatable class and its default interface.
struct CoClassInfo {
  std::u16string name;
  const CLSID* clsid;
  std::u16string helpString;
  const InterfaceInfo* defaultInterface;
};

using TypeEntry = std::variant<const EnumInfo*, const InterfaceInfo*, const CoClassInfo*>;

struct TypeLibInfo {
  std::u16string name;
  GUID libid;
  WORD major;
  WORD minor;
  LCID lcid;
  std::u16string helpString;
  std::vector<TypeEntry> types;  // in the library's order; a class's interface is among them
};

// A module publishes its library while it is loaded (a static object of the module calls these);
// LoadTypeLib and LoadRegTypeLib find it by its module or by LIBID.
void PublishTypeLib(const TypeLibInfo* lib);
void WithdrawTypeLib(const TypeLibInfo* lib);

// What the methods of Invoke need beside the table; shared by every described interface.
HRESULT InvokeMethod(const MethodInfo& method, void* instance, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* excepInfo, UINT* argErr);

// "(ULONG inIndex, IFoo** outFoo)" -> {"inIndex", "outFoo"}.
std::vector<std::u16string> ParameterNames(const char* declared);

// ---- argument kinds of the C++ parameter types

template <class T, class = void>
struct ArgKind;  // a parameter type without a kind does not compile

template <class T, VARTYPE V, T ArgValue::*Field>
struct ScalarKind {
  static constexpr VARTYPE vt = V;
  static constexpr ParamDir dir = ParamDir::In;
  static const IID* Iid() { return nullptr; }
  static T Get(ArgValue& a) { return a.*Field; }
};

template <>
struct ArgKind<LONG> : ScalarKind<LONG, VT_I4, &ArgValue::i4> {};
template <>
struct ArgKind<ULONG> : ScalarKind<ULONG, VT_UI4, &ArgValue::u4> {};
template <>
struct ArgKind<LONGLONG> : ScalarKind<LONGLONG, VT_I8, &ArgValue::i8> {};
template <>
struct ArgKind<ULONGLONG> : ScalarKind<ULONGLONG, VT_UI8, &ArgValue::u8> {};
template <>
struct ArgKind<USHORT> : ScalarKind<USHORT, VT_UI2, &ArgValue::u2> {};
template <>
struct ArgKind<VARIANT_BOOL> : ScalarKind<VARIANT_BOOL, VT_BOOL, &ArgValue::b> {};
template <>
struct ArgKind<BSTR> : ScalarKind<BSTR, VT_BSTR, &ArgValue::bstr> {};

// Enumerations of a type library are 32-bit integers.
template <class E>
struct ArgKind<E, std::enable_if_t<std::is_enum_v<E>>> {
  static_assert(sizeof(E) == sizeof(LONG));
  static constexpr VARTYPE vt = VT_I4;
  static constexpr ParamDir dir = ParamDir::In;
  static const IID* Iid() { return nullptr; }
  static E Get(ArgValue& a) { return static_cast<E>(a.i4); }
};

// An incoming interface pointer.
template <class I>
struct ArgKind<I*, std::enable_if_t<std::is_base_of_v<IUnknown, I>>> {
  static constexpr VARTYPE vt = std::is_base_of_v<IDispatch, I> ? VT_DISPATCH : VT_UNKNOWN;
  static constexpr ParamDir dir = ParamDir::In;
  static const IID* Iid() { return kIidOf<I>; }  // null: asked as IUnknown
  static I* Get(ArgValue& a) { return static_cast<I*>(a.unk); }
};

// An out parameter: a pointer to the storage of any kind above.
template <class T>
struct ArgKind<T*, std::enable_if_t<!std::is_base_of_v<IUnknown, T>>> {
  static constexpr VARTYPE vt = ArgKind<T>::vt;
  static constexpr ParamDir dir = ParamDir::Out;
  static const IID* Iid() { return ArgKind<T>::Iid(); }
  static T* Get(ArgValue& a) { return static_cast<T*>(a.ref); }
};

template <auto Method>
struct Thunk;

template <class I, class... A, HRESULT (I::*Method)(A...)>
struct Thunk<Method> {
  static HRESULT Call(void* instance, ArgValue* args) { return CallWith(instance, args, std::index_sequence_for<A...>{}); }

  static std::vector<ParamInfo> Params(const char* declared, bool lastIsRetVal) {
    std::vector<std::u16string> names = ParameterNames(declared);
    names.resize(sizeof...(A));
    std::vector<ParamInfo> params{ParamInfo{ArgKind<A>::vt, ArgKind<A>::dir, ArgKind<A>::Iid(), {}}...};
    for (std::size_t i = 0; i < params.size(); ++i) params[i].name = std::move(names[i]);
    if (lastIsRetVal && !params.empty() && params.back().dir == ParamDir::Out) params.back().dir = ParamDir::RetVal;
    return params;
  }

 private:
  template <std::size_t... N>
  static HRESULT CallWith(void* instance, [[maybe_unused]] ArgValue* args, std::index_sequence<N...>) {
    return (static_cast<I*>(instance)->*Method)(ArgKind<A>::Get(args[N])...);
  }
};

template <auto Method>
MethodInfo Describe(DISPID id, const char16_t* name, const char* declared, bool lastIsRetVal,
                    std::u16string_view helpPrefix) {
  return MethodInfo{id, name, std::u16string(helpPrefix) + name, Thunk<Method>::Params(declared, lastIsRetVal),
                    &Thunk<Method>::Call};
}

}  // namespace zvplatform::com

// Second-to-last argument of a method line: whether its last pointer parameter is the return value
// of a late-bound call ([out, retval]) or a plain [out] like the others.
#define ZV_COM_RETVAL true
#define ZV_COM_PLAIN false

// Expands an enumeration line V(name, value) into its constant, and into its description.
#define ZV_ENUM_CONSTANT(name, value) name = value,
#define ZV_ENUM_DESCRIBE(name, value) ::zvplatform::com::EnumValue{u"" #name, static_cast<LONG>(value)},
// The EnumInfo of an enumeration from its list of constants.
#define ZV_COM_ENUM(Enum, VALUES) (::zvplatform::com::EnumInfo{u"" #Enum, {VALUES(ZV_ENUM_DESCRIBE)}})

// Expands a method line into its pure virtual declaration.
#define ZV_COM_DECLARE(id, name, params, retval) virtual HRESULT name params = 0;
// Expands a method line into the declaration of its implementation.
#define ZV_COM_OVERRIDE(id, name, params, retval) HRESULT name params override;

// Expands a method line into its description; `Self` names the interface where it is expanded.
#define ZV_COM_DESCRIBE(id, name, params, retval) \
  ::zvplatform::com::Describe<&Self::name>(id, u"" #name, #params, retval, helpPrefix),

// The InterfaceInfo of `Iface` from its method list, each method's help string "method <name>".
#define ZV_COM_INTERFACE(Iface, METHODS, nameText, iidPtr, helpText)                                  \
  ([]() {                                                                                             \
    using Self = Iface;                                                                               \
    const std::u16string_view helpPrefix = u"method ";                                                \
    return ::zvplatform::com::InterfaceInfo{nameText, iidPtr, helpText, {METHODS(ZV_COM_DESCRIBE)}}; \
  }())
