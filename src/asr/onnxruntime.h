/*
 * Gives typed access to onnxruntime's function table without its header: OrtGetApiBase yields
 * GetApi, which for kApiVersion returns the table, and get<S> reads slot S and casts it to
 * Signature<S>::type. The slot number and the signature of each function must describe the same
 * function, since nothing checks the cast at run time. The int constants are enumeration values
 * passed to or compared with those functions.
 */
#pragma once
// The few onnxruntime C functions the model check calls, declared here: the
// library that sherpa-onnx ships beside its own exports OrtGetApiBase but
// comes without a header. OrtApi is a table of function pointers that only
// ever grows at its end, so a slot keeps its number across versions.

#include <cstddef>
#include <cstdint>

extern "C" {

// Opaque types, only passed by pointer, so their layout never matters here.
struct OrtApi;
struct OrtEnv;
struct OrtStatus;
struct OrtSession;
struct OrtSessionOptions;
struct OrtTypeInfo;
struct OrtTensorTypeAndShapeInfo;
struct OrtModelMetadata;
struct OrtAllocator;

// GetApi gives null for a table version the loaded library does not provide.
struct OrtApiBase {
  const OrtApi* (*GetApi)(std::uint32_t version);
  const char* (*GetVersionString)();
};

// C linkage, so the name matches the library's unmangled export.
const OrtApiBase* OrtGetApiBase();

}  // extern "C"

namespace lectaro::asr::ort {

// The oldest table that holds every slot below.
constexpr std::uint32_t kApiVersion = 16;

// Slot numbers in the OrtApi table.
enum class Slot : std::size_t {
  // Each number is an index into the table, counted in pointers from its start.
  GetErrorMessage = 2,
  CreateEnv = 3,
  CreateSession = 7,
  CreateSessionOptions = 10,
  SetSessionGraphOptimizationLevel = 23,
  SetIntraOpNumThreads = 24,
  SetInterOpNumThreads = 25,
  SessionGetInputCount = 30,
  SessionGetOutputCount = 31,
  SessionGetInputTypeInfo = 33,
  SessionGetOutputTypeInfo = 34,
  CastTypeInfoToTensorInfo = 55,
  GetTensorElementType = 60,
  GetDimensionsCount = 61,
  GetDimensions = 62,
  AllocatorFree = 76,
  GetAllocatorWithDefaultOptions = 78,
  ReleaseEnv = 92,
  ReleaseStatus = 93,
  ReleaseSession = 95,
  ReleaseTypeInfo = 98,
  ReleaseSessionOptions = 100,
  SessionGetModelMetadata = 111,
  ModelMetadataLookupCustomMetadataMap = 116,
  ReleaseModelMetadata = 118,
};

// The C declaration of the function in each slot used.
template <Slot>
struct Signature;
// The primary template is left undefined, so get for a slot without a specialisation here does not
// compile.
template <>
struct Signature<Slot::GetErrorMessage> {
  using type = const char* (*)(const OrtStatus*);
};
// A null OrtStatus* means success; a non-null one carries the text GetErrorMessage returns and is
// freed with ReleaseStatus.
template <>
struct Signature<Slot::CreateEnv> {
  using type = OrtStatus* (*)(int level, const char* id, OrtEnv**);
};
template <>
struct Signature<Slot::CreateSession> {
  using type = OrtStatus* (*)(const OrtEnv*, const char* path, const OrtSessionOptions*,
                              OrtSession**);
};
template <>
struct Signature<Slot::CreateSessionOptions> {
  using type = OrtStatus* (*)(OrtSessionOptions**);
};
template <>
struct Signature<Slot::SetSessionGraphOptimizationLevel> {
  using type = OrtStatus* (*)(OrtSessionOptions*, int);
};
template <>
struct Signature<Slot::SetIntraOpNumThreads> {
  using type = OrtStatus* (*)(OrtSessionOptions*, int);
};
template <>
struct Signature<Slot::SetInterOpNumThreads> {
  using type = OrtStatus* (*)(OrtSessionOptions*, int);
};
template <>
struct Signature<Slot::SessionGetInputCount> {
  using type = OrtStatus* (*)(const OrtSession*, std::size_t*);
};
template <>
struct Signature<Slot::SessionGetOutputCount> {
  using type = OrtStatus* (*)(const OrtSession*, std::size_t*);
};
// The index runs from 0 to one less than the count from SessionGetInputCount; the OrtTypeInfo
// given is freed with ReleaseTypeInfo.
template <>
struct Signature<Slot::SessionGetInputTypeInfo> {
  using type = OrtStatus* (*)(const OrtSession*, std::size_t, OrtTypeInfo**);
};
template <>
struct Signature<Slot::SessionGetOutputTypeInfo> {
  using type = OrtStatus* (*)(const OrtSession*, std::size_t, OrtTypeInfo**);
};
// The tensor info is a view into the OrtTypeInfo, freed with it and not on its own.
template <>
struct Signature<Slot::CastTypeInfoToTensorInfo> {
  using type = OrtStatus* (*)(const OrtTypeInfo*, const OrtTensorTypeAndShapeInfo**);
};
template <>
struct Signature<Slot::GetTensorElementType> {
  using type = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, int*);
};
template <>
struct Signature<Slot::GetDimensionsCount> {
  using type = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::size_t*);
};
// Writes as many sizes as the count passed, taken from GetDimensionsCount, with -1 where the size
// is symbolic.
template <>
struct Signature<Slot::GetDimensions> {
  using type = OrtStatus* (*)(const OrtTensorTypeAndShapeInfo*, std::int64_t*, std::size_t);
};
template <>
struct Signature<Slot::AllocatorFree> {
  using type = OrtStatus* (*)(OrtAllocator*, void*);
};
// The default allocator belongs to onnxruntime and is not released.
template <>
struct Signature<Slot::GetAllocatorWithDefaultOptions> {
  using type = OrtStatus* (*)(OrtAllocator**);
};
// The Release functions free what the matching Create or Get call produced and report no status.
template <>
struct Signature<Slot::ReleaseEnv> {
  using type = void (*)(OrtEnv*);
};
template <>
struct Signature<Slot::ReleaseStatus> {
  using type = void (*)(OrtStatus*);
};
template <>
struct Signature<Slot::ReleaseSession> {
  using type = void (*)(OrtSession*);
};
template <>
struct Signature<Slot::ReleaseTypeInfo> {
  using type = void (*)(OrtTypeInfo*);
};
template <>
struct Signature<Slot::ReleaseSessionOptions> {
  using type = void (*)(OrtSessionOptions*);
};
template <>
struct Signature<Slot::SessionGetModelMetadata> {
  using type = OrtStatus* (*)(const OrtSession*, OrtModelMetadata**);
};
// value is set to null when the key is absent; otherwise it comes from the allocator passed and
// goes back through AllocatorFree.
template <>
struct Signature<Slot::ModelMetadataLookupCustomMetadataMap> {
  using type = OrtStatus* (*)(const OrtModelMetadata*, OrtAllocator*, const char* key,
                              char** value);
};
template <>
struct Signature<Slot::ReleaseModelMetadata> {
  using type = void (*)(OrtModelMetadata*);
};

// The function in slot S of the table.
template <Slot S>
typename Signature<S>::type get(const OrtApi* api) {
  // The table is read as an array of pointers, one per slot, and the one chosen is reinterpreted
  // as the function type Signature names.
  const auto* table = reinterpret_cast<void* const*>(api);
  return reinterpret_cast<typename Signature<S>::type>(table[static_cast<std::size_t>(S)]);
}

// Values of onnxruntime's enumerations that the check uses.
constexpr int kLogFatal = 4;
// Passed to SetSessionGraphOptimizationLevel; zero turns off every graph rewrite.
constexpr int kDisableAllOptimizations = 0;
// Element types as GetTensorElementType reports them, the same numbers as kFloat and kInt64 in
// onnx_file.h.
constexpr int kFloat = 1;
constexpr int kInt64 = 7;

}  // namespace lectaro::asr::ort
