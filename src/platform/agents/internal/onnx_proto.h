// ONNX's protobuf classes (onnx::ModelProto, ...). Include this rather than <onnx/onnx-ml.pb.h>
// directly: that header needs ONNX_API, which <onnx/onnx_pb.h> defines. Only the engine's own
// files, its tests and benchmarks need it; game code includes onnx_model.h.
#pragma once

#ifndef ONNX_ML
#define ONNX_ML 1
#endif
#ifndef ONNX_NAMESPACE
#define ONNX_NAMESPACE onnx
#endif
#include <onnx/onnx_pb.h>
#include <onnx/onnx-ml.pb.h>
