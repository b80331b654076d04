#pragma once
// What the model check needs of an ONNX model file, its graph's inputs and
// outputs and its metadata, read straight from the file's protobuf encoding.
// The nodes and the weights are skipped unread: onnxruntime can tell the
// same only from a session, whose creation reads and prepares every weight
// and costs nearly as much as the recogniser's own loading.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "common/result.h"

namespace lectaro::asr {

// ONNX element types that the transducer uses.
constexpr int kFloat = 1;
constexpr int kInt64 = 7;

struct Tensor {
  int type = 0;                    // 0 when the value is not a tensor
  std::vector<std::int64_t> dims;  // -1 where the file leaves the size open
};

struct ModelInterface {
  // As onnxruntime lists them: inputs that an initializer fills are left out.
  std::vector<Tensor> inputs;
  std::vector<Tensor> outputs;
  std::map<std::string, std::string> metadata;
};

// Never waits on what is not a regular file; reads a bounded part of it.
Result<ModelInterface> read_model_interface(const std::string& path);

}  // namespace lectaro::asr
